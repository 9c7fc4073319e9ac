// The output's names through the built program: leftovers of killed runs
// never block a conversion, a name the file system cannot hold fails the
// write and leaves nothing, and on Windows an output another program keeps
// open is one that cannot be created.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#endif

namespace kelvane {
namespace {

using test::run_kelvane;

std::vector<std::uint8_t> small_pef() {
  std::vector<std::uint16_t> samples(8 * 6);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 83 % 4096);
  return test::build_pef(true, 8, 6, test::pack_12bit(samples));
}

std::string report_of(const test::nef_file& nef) {
  std::string report;
  for (const std::string& line : test::small_nef_report(nef)) report += line + "\n";
  return report;
}

// A thousand leftovers of runs killed outright, in the names earlier versions
// gave (process ids and counts: a program that always runs as process 1 in
// a container left "~kv1-0.part" to "~kv1-99.part" and more) and in random
// names of the present form: single runs and a folder run convert beside
// them, and none is touched.
TEST(output_names_e2e, leftover_temporary_files_never_block_a_conversion) {
  test::temp_dir dir;
  std::vector<std::string> stale;
  for (int process = 1; process <= 4; ++process)
    for (int n = 0; n < 200; ++n) stale.push_back("~kv" + std::to_string(process) + "-" + std::to_string(n) + ".part");
  constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (std::uint64_t n = 1; n <= 200; ++n) {
    std::string name = "~kv";
    for (std::uint64_t x = n * 0x9e3779b97f4a7c15u, i = 0; i < 12; ++i, x /= 36) name += digits[x % 36];
    stale.push_back(name + ".part");
  }
  std::sort(stale.begin(), stale.end());
  stale.erase(std::unique(stale.begin(), stale.end()), stale.end());
  ASSERT_EQ(stale.size(), 1000u);
  for (const std::string& name : stale) test::write_file(dir.file(name), {'o', 'l', 'd'});

  const test::nef_file a = test::build_small_nef(1);
  const test::nef_file b = test::build_small_nef(2);
  test::write_file(dir.file("a.NEF"), a.bytes);
  test::write_file(dir.file("b.nef"), b.bytes);
  test::write_file(dir.file("p.PEF"), small_pef());

  test::program_result r = run_kelvane({"a.NEF"}, dir.path().string());
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, report_of(a));
  EXPECT_EQ(test::read_file(dir.file("a.NEF.TIF")), test::small_nef_output(1));

  r = run_kelvane({"p.PEF"}, dir.path().string());
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(test::read_file(dir.file("p.PEF.TIF")).size(), 162u + 2 * 4 * 3);

  std::filesystem::remove(dir.file("a.NEF.TIF"));
  std::filesystem::remove(dir.file("p.PEF.TIF"));
  r = run_kelvane({"-j", "2", "-dir", "."}, dir.path().string());
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(test::read_file(dir.file("a.NEF.TIF")), test::small_nef_output(1));
  EXPECT_EQ(test::read_file(dir.file("b.nef.TIF")), test::small_nef_output(2));
  EXPECT_EQ(test::read_file(dir.file("p.PEF.TIF")).size(), 162u + 2 * 4 * 3);

  std::vector<std::string> expected = stale;
  for (const char* name : {"a.NEF", "a.NEF.TIF", "b.nef", "b.nef.TIF", "p.PEF", "p.PEF.TIF"}) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::folder_names(dir.path()), expected);
  for (std::size_t i = 0; i < stale.size(); i += 50)
    EXPECT_EQ(test::read_file(dir.file(stale[i])), (std::vector<std::uint8_t>{'o', 'l', 'd'})) << stale[i];
}

#ifndef _WIN32
// An output name whose last part is longer than the file system takes a name
// (255 bytes on most), in a path that is itself short enough: the output
// cannot be created (NEF 301, PEF 101) and nothing is left behind.
TEST(output_names_e2e, name_longer_than_the_file_system_takes_fails_and_leaves_nothing) {
  test::temp_dir dir;
  // Inputs whose own names fit (255 bytes) but not with ".TIF" appended.
  const std::string long_nef = std::string(252, 'n') + "NEF";
  const std::string long_pef = std::string(252, 'p') + "PEF";
  test::write_file(dir.file("a.NEF"), test::build_small_nef(0).bytes);
  test::write_file(dir.file(long_nef), test::build_small_nef(0).bytes);
  test::write_file(dir.file(long_pef), small_pef());
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* report;
  } cases[] = {
      {"-o with a long last part", {"-o", std::string(300, 'o') + ".tif", "a.NEF"}, "false No.301\n"},
      {"-o of a long name in a folder", {"-o", "./" + std::string(256, 'o'), "a.NEF"}, "false No.301\n"},
      {"NEF of a long name", {long_nef}, "false No.301\n"},
      {"PEF of a long name", {long_pef}, "false No.101\n"},
  };
  const std::vector<std::string> before = test::folder_names(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test::program_result r = run_kelvane(c.args, dir.path().string());
    EXPECT_EQ(r.out, c.report) << r;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(test::folder_names(dir.path()), before);
  }
}
#endif

#ifdef _WIN32
// A viewer that keeps the earlier output open, sharing it with no one: after
// the retries the run fails as one whose output cannot be created (301, PEF
// 101), the earlier file as it was, nothing left behind.
TEST(output_names_e2e, output_another_program_keeps_open_cannot_be_created) {
  test::temp_dir dir;
  test::write_file(dir.file("a.NEF"), test::build_small_nef(0).bytes);
  test::write_file(dir.file("p.PEF"), small_pef());
  const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const struct {
    const char* input;
    const char* report;
  } cases[] = {{"a.NEF", "false No.301\n"}, {"p.PEF", "false No.101\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string out = dir.file(std::string(c.input) + ".TIF");
    test::write_file(out, earlier);
    const std::vector<std::string> before = test::folder_names(dir.path());
    std::u16string units;
    ASSERT_TRUE(utf8_to_utf16(out, &units));
    const std::wstring wide(units.begin(), units.end());
    const HANDLE viewer =
        CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    const test::program_result r = run_kelvane({c.input}, dir.path().string());
    CloseHandle(viewer);
    EXPECT_EQ(r.out, c.report) << r;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(test::read_file(out), earlier);
    EXPECT_EQ(test::folder_names(dir.path()), before);
  }
}
#endif

}  // namespace
}  // namespace kelvane
