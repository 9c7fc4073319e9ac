// The program's answers about itself: "--help", "-h" and "--version".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

namespace kelvane {
namespace {

using test::run_kelvane;

// The usage text as it has always read, line by line.
const std::string first_fourteen_lines =
    "KELVANE version 1.3.0\n"
    "Copyright (C) 2026 the KELVANE developers. Free to use, copy and share.\n"
    "https://kelvane.example.org/\n"
    "\n"
    "Options:\n"
    "     -odd    reference odd - field.\n"
    "     -gain   Gain(float value).\n"
    "     -gr     reference Gr filter.\n"
    "     -gb     reference Gb filter.\n"
    "     -b      reference B filter.\n"
    "     -r      reference R filter.\n"
    "     -a      reference All filter.\n"
    "     -pef    for PENTAX ist*DS.\n"
    "     -o      Specify name for output file.\n";

// Five option lines here and nine above make the fourteen that option_lines_keep_one_layout
// counts; adding or dropping an option changes that number too.
const std::string added_lines =
    "     -483    reference Gr filter (as -gr).\n"
    "     -dir    Convert every NEF and PEF file of a folder.\n"
    "     -j      Files converted at once by -dir (default: one per core).\n"
    "     -crw    Convert a CRW file's image like a NEF (else only measured).\n"
    "     --info  Describe each input in one line of JSON; nothing is converted.\n"
    "\n"
    "Usage:\n"
    "     kelvane [options] INPUT\n"
    "     kelvane [options] INPUT INPUT...\n"
    "     kelvane [options] -dir FOLDER\n";

TEST(help_e2e, usage_text_for_no_arguments_help_and_h) {
  test::temp_dir dir;
  // The last "\n" is a blank line closing the printed text, on top of the newline that ends the
  // last usage line.
  const std::string usage = first_fourteen_lines + added_lines + "\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    const test::program_result r = run_kelvane(args, dir.path().string());
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
  // The program ran with this folder as its current one, so a file left behind by a request for
  // help would show here.
  EXPECT_TRUE(test::folder_names(dir.path()).empty());
}

// Every option line of the usage text the program prints: five blanks, the
// name padded to eight characters, the description.
TEST(help_e2e, option_lines_keep_one_layout) {
  test::temp_dir dir;
  const test::program_result r = run_kelvane({"--help"}, dir.path().string());
  ASSERT_EQ(r.exit_code, 0) << r;
  const std::string& text = r.out;
  const std::string options_from = "Options:\n";
  const std::size_t options_at = text.find(options_from);
  ASSERT_NE(options_at, std::string::npos) << text;
  std::size_t at = options_at + options_from.size();
  int option_lines = 0;
  // The length test keeps text[at + 5] inside the string. The walk ends at the blank line after
  // "--info"; the lines under "Usage:" also start with five blanks, but have no '-' after them.
  while (at + 5 < text.size() && text.compare(at, 5, "     ") == 0 && text[at + 5] == '-') {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    SCOPED_TRACE(line);
    // The search starts at the '-' in column 5. For "--info" the name ends at 11, two blanks
    // follow, and the description has to start at 13.
    const std::size_t name_end = line.find(' ', 5);
    ASSERT_LE(name_end, 5u + 8u);
    EXPECT_EQ(line.find_first_not_of(' ', name_end), 13u);
    ++option_lines;
    // If the last line has no newline, this lands one past the text and the loop condition ends
    // the walk.
    at = end + 1;
  }
  // A line with a wrong indent ends the walk early without failing a check above; the count is
  // what reveals it.
  EXPECT_EQ(option_lines, 14) << text;
}

// The version text stands here and in first_fourteen_lines, so both change together.
TEST(help_e2e, version_prints_the_first_line) {
  test::temp_dir dir;
  const test::program_result r = run_kelvane({"--version"}, dir.path().string());
  EXPECT_EQ(r.out, "KELVANE version 1.3.0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// Anywhere but alone these are no requests for help: the input is still the
// last argument.
TEST(help_e2e, help_words_elsewhere_are_passed_over) {
  test::temp_dir dir;
  // 16777201 answers a last argument whose name no reader takes, so "x.NEF" followed by "-h" fails
  // on "-h". The 101 for "missing.NEF" shows that the run got as far as that input. "-H" fails
  // because the option is matched by case.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-h", "x.TIF"}, "false No.16777201\n"},
      {{"--help", "x.TIF"}, "false No.16777201\n"},
      {{"--version", "missing.NEF"}, "false No.101\n"},
      {{"x.NEF", "-h"}, "false No.16777201\n"},
      {{"-H"}, "false No.16777201\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const test::program_result r = run_kelvane(c.args, dir.path().string());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, 1);
  }
}

// A file really named "-h.NEF" converts, alone and at the end of a longer line.
TEST(help_e2e, file_named_like_the_help_option_converts) {
  const test::nef_file nef = test::build_small_nef(0);
  std::string report;
  for (const std::string& line : test::small_nef_report(nef)) report += line + "\n";
  const std::vector<std::vector<std::string>> lines = {{"-h.NEF"}, {"-gr", "-h.NEF"}, {"-h", "-h.NEF"}};
  for (const std::vector<std::string>& args : lines) {
    SCOPED_TRACE(args.size());
    // Each command line gets a new folder, so the TIFF read below comes from this run and not from
    // an earlier one.
    test::temp_dir dir;
    test::write_file(dir.file("-h.NEF"), nef.bytes);
    const test::program_result r = run_kelvane(args, dir.path().string());
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.exit_code, 0);
    // With the 162-byte header, 32 samples of two bytes give 162 + 64 = 226 bytes.
    EXPECT_EQ(test::read_file(dir.file("-h.NEF.TIF")).size(), 162u + 8 * 4 * 2);  // one plane of 8 x 4
  }
}

}  // namespace
}  // namespace kelvane
