// Paths as long as the host allows: on POSIX up to PATH_MAX less one (a
// 300-character path converts, as input, as "-o" and in a folder run); on
// every host one unit more is refused with 16777202 before anything is
// opened. A name with one part longer than the file system takes cannot
// be created.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/path.h"
#include "tests/support/console_text.h"
#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/long_paths.h"
#include "tests/support/run_program.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

const std::string sep(1, path_separator(host_path_style()));

#ifndef _WIN32
TEST(long_paths, a_300_character_posix_path_converts) {
  temp_dir dir;
  const std::string cwd = fs::canonical(dir.path()).string();
  const std::string folder = make_folder_of_length(cwd, 290);
  const std::string input = folder + "/abcd.NEF";  // 299 characters
  const std::string output = folder + "/" + std::string(300 - folder.size() - 1 - 4, 'o') + ".TIF";
  ASSERT_EQ(input.size(), 299u);
  ASSERT_EQ(output.size(), 300u);
  const nef_file f = build_small_nef(0);
  write_file(input, f.bytes);
  const std::string relative_folder = folder.substr(cwd.size() + 1);

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string written;
  } cases[] = {
      {"full input path", {input}, input + ".TIF"},
      {"relative input path", {relative_folder + "/abcd.NEF"}, input + ".TIF"},
      {"-o of 300 characters", {"-o", output, input}, output},
      {"relative -o without .TIF", {"-o", output.substr(cwd.size() + 1, output.size() - cwd.size() - 5), input}, output},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const program_result r = run_kelvane(c.args, cwd);
    EXPECT_EQ(output_lines(r.out), small_nef_report(f));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(c.written), small_nef_output(0));
    fs::remove(c.written);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"abcd.NEF"});
  }

  // A folder run of a 290-character folder.
  const program_result r = run_kelvane({"-dir", relative_folder}, cwd);
  EXPECT_EQ(r.out, input + "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(input + ".TIF"), small_nef_output(0));
}

// A name one part of which is longer than the file system takes a name
// (the whole path well inside the limit) cannot be created: NEF 301, PEF
// 101, as input beside its output, as "-o" and in a folder run; nothing is
// left behind.
TEST(long_paths, a_name_part_longer_than_the_file_system_takes_cannot_be_created) {
  temp_dir dir;
  const std::string cwd = fs::canonical(dir.path()).string();
  const long name_max = pathconf(cwd.c_str(), _PC_NAME_MAX);
  if (name_max <= 8 || name_max > 1000) GTEST_SKIP() << "no name limit to reach here: " << name_max;
  const std::size_t longest = static_cast<std::size_t>(name_max);
  // Inputs whose names are as long as a name may be: their outputs' are
  // four characters longer.
  const std::string nef = std::string(longest - 4, 'n') + ".NEF";
  const std::string pef = std::string(longest - 4, 'p') + ".PEF";
  write_file(cwd + "/" + nef, build_small_nef(0).bytes);
  write_file(cwd + "/" + pef, build_pef(true, 8, 2, std::vector<std::uint8_t>(24, 0x11)));
  write_file(cwd + "/a.NEF", build_small_nef(1).bytes);
  fs::create_directory(cwd + "/shots");
  write_file(cwd + "/shots/" + nef, build_small_nef(2).bytes);
  const std::vector<std::string> before = folder_names(cwd);

  const std::string over = std::string(longest + 1, 'o');
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {"NEF beside its input", {nef}, "false No.301\n", ""},
      {"PEF beside its input", {"-gr", pef}, "false No.101\n", ""},
      {"-o of one long part", {"-o", over, "a.NEF"}, "false No.301\n", ""},
      {"-o of one long part ending in TIF", {"-o", over + ".TIF", "a.NEF"}, "false No.301\n", ""},
      {"-o with a long folder part", {"-o", over + "/x", "a.NEF"}, "false No.301\n", ""},
      {"full -o", {"-a", "-o", cwd + "/" + over, cwd + "/a.NEF"}, "false No.301\n", ""},
      {"folder run", {"-dir", "shots"}, cwd + "/shots/" + nef + "\n", cwd + "/shots/" + nef + ": false No.301\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const program_result r = run_kelvane(c.args, cwd);
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty())
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // the reason alone
    else
      EXPECT_EQ(test::without_failure_reasons(r.err), c.err);
    // The reason: the output, and the system's own words for a name too long.
    EXPECT_NE(r.err.find(": the output cannot be created ("), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("): " + std::string(std::strerror(ENAMETOOLONG)) + "\n")) << r.err;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(folder_names(cwd), before);
    EXPECT_EQ(folder_names(cwd + "/shots"), std::vector<std::string>{nef});
  }
}
#endif

// The limit itself: an input whose output name ends exactly at it converts;
// an input, an "-o" name or the current folder with the input one unit
// over it are refused with 16777202.
TEST(long_paths, at_the_limit_and_one_over) {
  temp_dir dir;
  const std::string cwd = utf8_string(fs::canonical(dir.path()));
  const std::string folder = make_folder_of_length(cwd, max_path_length - 20);
  const std::string name = std::string(max_path_length - folder.size() - 1 - 8, 'n') + ".NEF";  // output at the limit
  const std::string input = folder + sep + name;
  ASSERT_EQ(input.size() + 4, max_path_length);
  const nef_file f = build_small_nef(0);
  write_file(input, f.bytes);

  program_result r = run_kelvane({input}, cwd);
  EXPECT_EQ(output_lines(r.out), small_nef_report(f));
  EXPECT_EQ(read_file(input + ".TIF"), small_nef_output(0));

  const std::string over_input = relative_path_of_length(cwd, max_path_length + 1, "x.NEF");
  const std::string over_output = relative_path_of_length(cwd, max_path_length + 1 - 4, "o");
  const struct {
    const char* name;
    std::vector<std::string> args;
  } refused[] = {
      {"relative input", {over_input}},
      {"full input", {cwd + sep + over_input}},
      {"-o", {"-o", over_output, input}},
      {"full -o", {"-o", cwd + sep + over_output + ".TIF", input}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    r = run_kelvane(c.args, cwd);
    EXPECT_EQ(output_lines(r.out), std::vector<std::string>{"false No.16777202"});
    EXPECT_EQ(r.exit_code, 1);
  }
  EXPECT_EQ(folder_names(utf8_path(folder)), (std::vector<std::string>{name, name + ".TIF"}));
}

}  // namespace
}  // namespace kelvane::test
