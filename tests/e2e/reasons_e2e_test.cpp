// Why a run failed, on standard error: for every kind of failure one line
// "kelvane: PATH: WORDS", with the output's name where the output failed and
// the system's own reason where the system refused; standard output keeps
// its "false No.N" and the exit code its 1.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::run_kelvane;

std::string reason(int error) { return std::strerror(error); }

// A NEF whose directories name a JPEG preview only (no kind the program reads).
std::vector<std::uint8_t> refused_nef() {
  test::nef_layout layout;
  layout.compression = 6;
  layout.data = std::vector<std::uint8_t>(64, 0x55);
  return test::build_nef(layout).bytes;
}

TEST(reasons_e2e, each_failure_says_what_failed_and_the_system_reason) {
  test::temp_dir dir;
  const std::string cwd = fs::canonical(dir.path()).string();
  test::write_file(cwd + "/good.NEF", test::build_small_nef(1).bytes);
  test::write_file(cwd + "/good.PEF", test::build_pef(true, 8, 6, std::vector<std::uint8_t>(72, 0x21)));
  test::write_file(cwd + "/wide0.PEF", test::build_pef(true, 0, 6, std::vector<std::uint8_t>(72, 0x21)));
  test::write_file(cwd + "/short.PEF", test::build_pef(true, 8, 6, std::vector<std::uint8_t>(20, 0x21)));
  test::write_file(cwd + "/preview.NEF", refused_nef());
  std::vector<std::uint8_t> cut = test::build_small_nef(2).bytes;
  cut.resize(20);  // inside the first directory
  test::write_file(cwd + "/cut.NEF", cut);
  test::write_file(cwd + "/tall.NEF", [] {
    test::nef_layout layout;
    layout.width = 1;
    layout.height = 8;
    layout.data = test::pack_12bit(std::vector<std::uint16_t>(8, 7));
    return test::build_nef(layout).bytes;
  }());
  test::write_file(cwd + "/text.CRW", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!'});
  fs::create_directory(cwd + "/folder.NEF");
  fs::create_directory(cwd + "/good.NEF.TIF");  // folders in the outputs' places
  fs::create_directory(cwd + "/good.PEF.TIF");
  const std::vector<std::string> before = test::folder_names(cwd);

  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      // The input, which the system refuses.
      {{"gone.NEF"}, "false No.101\n",
       "kelvane: gone.NEF: the input cannot be opened, or is not a file: " + reason(ENOENT) + "\n"},
      {{"folder.NEF"}, "false No.101\n",
       "kelvane: folder.NEF: the input cannot be opened, or is not a file: " + reason(EISDIR) + "\n"},
      {{"gone.PEF"}, "false No.1\n",
       "kelvane: gone.PEF: the input cannot be opened, or is not a file: " + reason(ENOENT) + "\n"},
      {{"-crw", "gone.CRW"}, "false No.1\n",
       "kelvane: gone.CRW: the input cannot be opened, or is not a file: " + reason(ENOENT) + "\n"},
      // What the file holds: the program's own words, no system reason.
      {{"cut.NEF"}, "false No.104\n", "kelvane: cut.NEF: a directory entry is cut short\n"},
      {{"preview.NEF"}, "false No.208\n", "kelvane: preview.NEF: the raw data is of a kind this program does not read\n"},
      {{"wide0.PEF"}, "false No.1\n", "kelvane: wide0.PEF: the raw image has no width or no height\n"},
      {{"short.PEF"}, "false No.4\n", "kelvane: short.PEF: the file ends before its image data\n"},
      {{"-gr", "tall.NEF"}, "false No.303\n", "kelvane: tall.NEF: the chosen plane has no pixels\n"},
      {{"text.CRW"}, "false No.2\n", "kelvane: text.CRW: the file's byte-order mark is neither \"II\" nor \"MM\"\n"},
      // The output, which the system refuses: its name and the reason.
      {{"good.NEF"}, "false No.301\n",
       "kelvane: good.NEF: the output cannot be created (" + cwd + "/good.NEF.TIF): " + reason(EISDIR) + "\n"},
      {{"good.PEF"}, "false No.101\n",
       "kelvane: good.PEF: the output cannot be created (" + cwd + "/good.PEF.TIF): " + reason(EISDIR) + "\n"},
      {{"-o", "no/such/x", "-gr", "tall.NEF"}, "false No.303\n",  // the plane is looked at first
       "kelvane: tall.NEF: the chosen plane has no pixels\n"},
      {{"-o", "no/such/x", "good.NEF"}, "false No.301\n",
       "kelvane: good.NEF: the output cannot be created (" + cwd + "/no/such/x.TIF): " + reason(ENOENT) + "\n"},
      // The name and the path, which no reader is asked about.
      {{"photos"}, "false No.16777201\n", "kelvane: photos: the name ends in none of NEF, nef, PEF, pef, CRW, crw\n"},
      {{"-help"}, "false No.16777201\n", "kelvane: -help: the name ends in none of NEF, nef, PEF, pef, CRW, crw\n"},
      {{"good.NEF "}, "false No.16777201\n",
       "kelvane: good.NEF : the name ends in none of NEF, nef, PEF, pef, CRW, crw\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const test::program_result r = run_kelvane(c.args, cwd);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(test::folder_names(cwd), before);
  }
}

// The system's reason for an output that fails while it is written: a
// file-size limit (the shell's ulimit -f, in blocks of 512 bytes).
TEST(reasons_e2e, a_write_that_fails_gives_the_system_reason) {
  test::temp_dir dir;
  const std::string cwd = fs::canonical(dir.path()).string();
  test::write_file(cwd + "/big.NEF", [] {
    test::nef_layout layout;
    layout.width = 256;
    layout.height = 64;
    layout.data = test::pack_12bit(std::vector<std::uint16_t>(256 * 64, 1000));
    return test::build_nef(layout).bytes;
  }());
  const test::program_result r =
      test::run_program("/bin/sh", {"-c", "ulimit -f 40; exec \"$0\" -a big.NEF", test::kelvane_binary()}, cwd);
  EXPECT_EQ(r.out, "false No.302\n");
  EXPECT_EQ(r.err, "kelvane: big.NEF: writing the output failed (" + cwd + "/big.NEF.TIF): " + reason(EFBIG) + "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(test::folder_names(cwd), std::vector<std::string>{"big.NEF"});
}

// What the user may not write: as root every file and folder may be, so
// these run only for an ordinary user.
TEST(reasons_e2e, permission_denied_for_an_ordinary_user) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write every file and folder";
  test::temp_dir dir;
  const std::string cwd = fs::canonical(dir.path()).string();
  fs::create_directory(cwd + "/card");
  test::write_file(cwd + "/card/a.NEF", test::build_small_nef(1).bytes);
  test::write_file(cwd + "/b.NEF", test::build_small_nef(2).bytes);
  test::write_file(cwd + "/b.NEF.TIF", {1, 2, 3});
  chmod((cwd + "/b.NEF.TIF").c_str(), 0444);
  chmod((cwd + "/card").c_str(), 0555);
  const test::program_result in_card = run_kelvane({"card/a.NEF"}, cwd);
  const test::program_result over_read_only = run_kelvane({"b.NEF"}, cwd);
  chmod((cwd + "/card").c_str(), 0755);
  EXPECT_EQ(in_card.out, "false No.301\n");
  EXPECT_EQ(in_card.err, "kelvane: card/a.NEF: the output cannot be created (" + cwd +
                             "/card/a.NEF.TIF): " + reason(EACCES) + "\n");
  EXPECT_EQ(over_read_only.out, "false No.301\n");
  EXPECT_EQ(over_read_only.err, "kelvane: b.NEF: the output cannot be created (" + cwd +
                                    "/b.NEF.TIF): " + reason(EACCES) + "\n");
}

// In a folder run and with several inputs the reason stands right after
// the "PATH: false No.N" line, with the path as that line shows it.
TEST(reasons_e2e, folder_runs_give_the_reason_beside_each_failure_line) {
  test::temp_dir dir;
  const std::string cwd = fs::canonical(dir.path()).string();
  const std::string shots = cwd + "/shots";
  fs::create_directory(shots);
  test::write_file(shots + "/a.NEF", test::build_small_nef(1).bytes);
  test::write_file(shots + "/b.NEF", {'M', 'M'});
  test::write_file(shots + "/c.PEF", test::build_pef(false, 8, 6, std::vector<std::uint8_t>(20, 1)));
  test::write_file(shots + "/d.NEF", test::build_small_nef(3).bytes);
  const std::string expected_err = shots + "/b.NEF: false No.102\nkelvane: " + shots +
                                   "/b.NEF: the file is shorter than its 8-byte TIFF header\n" + shots +
                                   "/c.PEF: false No.4\nkelvane: " + shots + "/c.PEF: the file ends before its image data\n";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    test::remove_entries_not_in(shots, {"a.NEF", "b.NEF", "c.PEF", "d.NEF"});
    const test::program_result folder = run_kelvane({"-j", jobs, "-dir", "shots"}, cwd);
    EXPECT_EQ(folder.out, shots + "/a.NEF\n" + shots + "/b.NEF\n" + shots + "/c.PEF\n" + shots + "/d.NEF\n");
    EXPECT_EQ(folder.err, expected_err);
    EXPECT_EQ(folder.exit_code, 1);
    test::remove_entries_not_in(shots, {"a.NEF", "b.NEF", "c.PEF", "d.NEF"});
    const test::program_result several =
        run_kelvane({"-j", jobs, "shots/a.NEF", "shots/b.NEF", "shots/c.PEF", "shots/d.NEF", "shots/e.NEF"}, cwd);
    EXPECT_EQ(several.err, expected_err + shots + "/e.NEF: false No.101\nkelvane: " + shots +
                               "/e.NEF: the input cannot be opened, or is not a file: " + reason(ENOENT) + "\n");
    EXPECT_EQ(several.exit_code, 1);
  }
}

// A folder that cannot be opened says so in the line it always printed and
// in a reason line; an empty folder name is such a folder, not the current
// one.
TEST(reasons_e2e, folders_that_cannot_be_opened_and_the_empty_name) {
  test::temp_dir dir;
  const std::string cwd = fs::canonical(dir.path()).string();
  test::write_file(cwd + "/here.NEF", test::build_small_nef(1).bytes);
  const struct {
    std::string folder;
    int error;
  } cases[] = {{"", ENOENT}, {"missing", ENOENT}, {"here.NEF", ENOTDIR}};
  for (const auto& c : cases) {
    for (const bool info : {false, true}) {
      SCOPED_TRACE(c.folder + (info ? " --info" : ""));
      std::vector<std::string> args = {"-gr", "-dir", c.folder};
      if (info) args.insert(args.begin(), "--info");
      const test::program_result r = run_kelvane(args, cwd);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "open directry error.: " + reason(c.error) + "\nkelvane: -dir \"" + c.folder +
                           "\": the folder cannot be opened: " + reason(c.error) + "\n");
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(test::folder_names(cwd), std::vector<std::string>{"here.NEF"});  // nothing converted
    }
  }
}

// A folder given with its separator: one separator before each name.
TEST(reasons_e2e, folder_with_a_trailing_separator_prints_one_separator) {
  test::temp_dir dir;
  const std::string cwd = fs::canonical(dir.path()).string();
  fs::create_directory(cwd + "/shots");
  test::write_file(cwd + "/shots/a.NEF", test::build_small_nef(1).bytes);
  test::write_file(cwd + "/shots/b.NEF", {'M', 'M'});
  for (const std::string& folder : {std::string("shots/"), cwd + "/shots/", std::string("shots")}) {
    SCOPED_TRACE(folder);
    test::remove_entries_not_in(cwd + "/shots", {"a.NEF", "b.NEF"});
    const test::program_result r = run_kelvane({"-dir", folder}, cwd);
    EXPECT_EQ(r.out, cwd + "/shots/a.NEF\n" + cwd + "/shots/b.NEF\n");
    EXPECT_EQ(test::without_failure_reasons(r.err), cwd + "/shots/b.NEF: false No.102\n");
    EXPECT_TRUE(test::file_exists(cwd + "/shots/a.NEF.TIF"));
    const test::program_result info = run_kelvane({"--info", "-dir", folder}, cwd);
    EXPECT_EQ(info.out.find("//"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"path\":\"" + cwd + "/shots/a.NEF\""), std::string::npos) << info.out;
  }
}

}  // namespace
}  // namespace kelvane

#endif
