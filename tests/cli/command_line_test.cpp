#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/convert.h"
#include "cli/report.h"

namespace kelvane {
namespace {

using mode = command_line::run_mode;

struct cli_case {
  std::vector<const char*> args;  // after the program's name
  mode run_mode;
  std::uint32_t selector;
  double gain;
  const char* output_name;
  const char* input_or_folder;
};

command_line parse(const std::vector<const char*>& args, path_style style, const char* cwd) {
  std::vector<const char*> argv = {"kelvane"};
  argv.insert(argv.end(), args.begin(), args.end());
  command_line cl;
  parse_command_line(static_cast<int>(argv.size()), argv.data(), cwd, style, &cl);
  return cl;
}

// The arguments as one line, for a case's trace.
std::string joined(const std::vector<const char*>& args) {
  std::string line;
  for (const char* a : args) line += std::string(a) + " ";
  return line;
}

TEST(command_line, options_gain_names_and_order) {
  const cli_case cases[] = {
      {{}, mode::usage, 0, 1.0, "", nullptr},
      {{"DSC_0001.NEF"}, mode::single, 0, 1.0, "", "DSC_0001.NEF"},
      {{"-a"}, mode::single, 0, 1.0, "", "-a"},  // a single argument is always the input
      {{"-gr", "DSC_0001.NEF"}, mode::single, 3, 1.0, "", "DSC_0001.NEF"},
      {{"-odd", "x.NEF"}, mode::single, 1, 1.0, "", "x.NEF"},
      {{"-r", "x.NEF"}, mode::single, 1, 1.0, "", "x.NEF"},
      {{"-b", "x.NEF"}, mode::single, 2, 1.0, "", "x.NEF"},
      {{"-483", "x.NEF"}, mode::single, 5, 1.0, "", "x.NEF"},
      {{"-a", "x.NEF"}, mode::single, 10, 1.0, "", "x.NEF"},
      {{"-r", "-gb", "x.NEF"}, mode::single, 0, 1.0, "", "x.NEF"},  // the last one wins
      {{"-pef", "-A", "--a", "x.NEF"}, mode::single, 0, 1.0, "", "x.NEF"},
      {{"-gain", "2.5", "x.NEF"}, mode::single, 0, 2.5, "", "x.NEF"},
      {{"-gain", "0", "x.NEF"}, mode::single, 0, 1.0, "", "x.NEF"},
      {{"-gain", "abc", "x.NEF"}, mode::single, 0, 1.0, "", "x.NEF"},
      {{"-gain", "nan", "x.NEF"}, mode::single, 0, 1.0, "", "x.NEF"},
      {{"-gain", "-1.5", "x.NEF"}, mode::single, 0, -1.5, "", "x.NEF"},
      {{"-gain", "3x", "x.NEF"}, mode::single, 0, 3.0, "", "x.NEF"},
      {{"-gain", "x.NEF"}, mode::single, 0, 1.0, "", "x.NEF"},  // takes the input's name as its value
      {{"-gain", "-a", "x.NEF"}, mode::single, 10, 1.0, "", "x.NEF"},  // the value is looked at too
      {{"-gain", "2", "-gain", "4", "x.NEF"}, mode::single, 0, 4.0, "", "x.NEF"},
      {{"-o", "out", "x.NEF"}, mode::single, 0, 1.0, "C:\\work\\out.TIF", "x.NEF"},
      {{"-o", "D:\\res\\a.tif", "x.NEF"}, mode::single, 0, 1.0, "D:\\res\\a.tif", "x.NEF"},
      {{"-o", "a.Tif", "x.NEF"}, mode::single, 0, 1.0, "C:\\work\\a.Tif.TIF", "x.NEF"},
      {{"-o", "x.TIFF", "x.NEF"}, mode::single, 0, 1.0, "C:\\work\\x.TIFF.TIF", "x.NEF"},
      {{"-o", "b.TIF", "x.NEF"}, mode::single, 0, 1.0, "C:\\work\\b.TIF", "x.NEF"},
      {{"-o", "\\r\\b", "x.NEF"}, mode::single, 0, 1.0, "C:\\r\\b.TIF", "x.NEF"},  // rooted: on the drive
      {{"-o", "x.NEF"}, mode::single, 0, 1.0, "", "x.NEF"},           // before the input: passed over
      {{"-o", "one", "-o", "x.NEF"}, mode::single, 0, 1.0, "C:\\work\\one.TIF", "x.NEF"},
      {{"-o", "-a", "x.NEF"}, mode::single, 10, 1.0, "", "x.NEF"},    // value begins with "-"
      {{"-o", "one", "-o", "two", "x.NEF"}, mode::single, 0, 1.0, "C:\\work\\two.TIF", "x.NEF"},
      {{"-dir", "shots"}, mode::batch, 0, 1.0, "", "shots"},
      {{"-gr", "-gain", "2", "-dir", "shots", "-a", "x.NEF"}, mode::batch, 3, 2.0, "", "shots"},
      {{"-dir", "-a", "x.NEF"}, mode::single, 10, 1.0, "", "x.NEF"},  // "-dir" passed over
      {{"x.NEF", "-dir"}, mode::single, 0, 1.0, "", "-dir"},           // last argument is the input
  };
  for (const cli_case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const command_line cl = parse(c.args, path_style::windows, "C:\\work");
    EXPECT_EQ(cl.mode, c.run_mode);
    EXPECT_EQ(cl.options.plane_selector, c.selector);
    EXPECT_EQ(cl.gain, c.gain);
    EXPECT_STREQ(cl.options.output_name, c.output_name);
    EXPECT_FALSE(cl.output_name_too_long);
    if (c.run_mode == mode::single) {
      EXPECT_STREQ(cl.input, c.input_or_folder);
    }
    if (c.run_mode == mode::batch) {
      EXPECT_STREQ(cl.folder, c.input_or_folder);
    }
  }
}

// "--help", "-h" and "--version" ask about the program only when alone;
// anywhere else they are unknown options or, last, the input's name.
TEST(command_line, help_and_version_only_as_the_only_argument) {
  const struct {
    std::vector<const char*> args;
    mode run_mode;
    const char* input;
  } cases[] = {
      {{"--help"}, mode::help, nullptr},
      {{"-h"}, mode::help, nullptr},
      {{"--version"}, mode::version, nullptr},
      {{"-h.NEF"}, mode::single, "-h.NEF"},
      {{"--help.pef"}, mode::single, "--help.pef"},
      {{"-H"}, mode::single, "-H"},
      {{"-help"}, mode::single, "-help"},
      {{"-v"}, mode::single, "-v"},
      {{"-gr", "-h.NEF"}, mode::single, "-h.NEF"},
      {{"-h", "-h.NEF"}, mode::single, "-h.NEF"},
      {{"--help", "x.NEF"}, mode::single, "x.NEF"},
      {{"--version", "x.NEF"}, mode::single, "x.NEF"},
      {{"x.NEF", "-h"}, mode::single, "-h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const command_line cl = parse(c.args, path_style::posix, "/home/u");
    EXPECT_EQ(cl.mode, c.run_mode);
    if (c.input != nullptr) {
      EXPECT_STREQ(cl.input, c.input);
    }
  }
}

TEST(command_line, jobs_value) {
  const struct {
    const char* text;
    unsigned jobs;
  } values[] = {
      {"1", 1},     {"8", 8},     {"08", 8},  {"64", 64}, {"65", 64},  {"1000", 64},
      {"99999999999999999999", 64}, {"0", 0},   {"", 0},    {"-2", 0},  {"+4", 0},   {"abc", 0},
      {"4x", 0},    {" 4", 0},    {"4.0", 0}, {"x.NEF", 0},
  };
  for (const auto& v : values) EXPECT_EQ(parse_batch_jobs(v.text), v.jobs) << '"' << v.text << '"';

  // "-j" takes the next argument as "-gain" does; the value is looked at too.
  const struct {
    std::vector<const char*> args;
    mode run_mode;
    unsigned jobs;
    std::uint32_t selector;
  } lines[] = {
      {{"-j", "4", "-dir", "shots"}, mode::batch, 4, 0},
      {{"-j", "4", "-j", "2", "-dir", "shots"}, mode::batch, 2, 0},
      {{"-j", "4", "-j", "zero", "-dir", "shots"}, mode::batch, 0, 0},  // the last one wins, even a bad one
      {{"-dir", "shots", "-j", "4"}, mode::batch, 0, 0},                // after the folder: not looked at
      {{"-j", "-a", "-dir", "shots"}, mode::batch, 0, 10},
      {{"-j", "-dir", "shots"}, mode::batch, 0, 0},
      {{"-j", "3", "x.NEF"}, mode::single, 3, 0},
      {{"-j", "x.NEF"}, mode::single, 0, 0},
      {{"x.NEF", "-j"}, mode::single, 0, 0},
  };
  for (const auto& c : lines) {
    SCOPED_TRACE(joined(c.args));
    const command_line cl = parse(c.args, path_style::posix, "/home/u");
    EXPECT_EQ(cl.mode, c.run_mode);
    EXPECT_EQ(cl.batch_jobs, c.jobs);
    EXPECT_EQ(cl.options.plane_selector, c.selector);
  }
}

TEST(command_line, output_name_by_posix_rule_and_overlong_names) {
  command_line cl = parse({"-o", "res/out", "x.NEF"}, path_style::posix, "/home/u");
  EXPECT_STREQ(cl.options.output_name, "/home/u/res/out.TIF");
  cl = parse({"-o", "/data/a.tif", "x.NEF"}, path_style::posix, "/home/u");
  EXPECT_STREQ(cl.options.output_name, "/data/a.tif");

  // A name that fits the path limit after "/home/u/" only without ".TIF".
  const std::string long_name(max_path_length - 8 - 3, 'n');
  cl = parse({"-o", long_name.c_str(), "x.NEF"}, path_style::posix, "/home/u");
  EXPECT_TRUE(cl.output_name_too_long);
  EXPECT_STREQ(cl.options.output_name, "");
  // A later "-o" that fits wins.
  cl = parse({"-o", long_name.c_str(), "-o", "ok", "x.NEF"}, path_style::posix, "/home/u");
  EXPECT_FALSE(cl.output_name_too_long);
  EXPECT_STREQ(cl.options.output_name, "/home/u/ok.TIF");
  // No current directory to resolve a relative name against.
  cl = parse({"-o", "ok", "x.NEF"}, path_style::posix, nullptr);
  EXPECT_TRUE(cl.output_name_too_long);
}

TEST(choose_road, by_the_last_three_characters) {
  const struct {
    const char* name;
    raw_road road;
  } cases[] = {
      {"a.NEF", raw_road::nef}, {"a.nef", raw_road::nef},  {"fileNEF", raw_road::nef}, {"a.Nef", raw_road::none},
      {"a.PEF", raw_road::pef}, {"a.pef", raw_road::pef},  {"a.CRW", raw_road::crw},   {"a.crw", raw_road::crw},
      {"a.cRW", raw_road::none}, {"EF", raw_road::none},   {"", raw_road::none},       {"a.TIF", raw_road::none},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_road(c.name), c.road) << c.name;
}

std::string report(int status, const raw_image_info& info) {
  std::FILE* f = std::tmpfile();
  print_final_report(f, status, info);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  std::fclose(f);
  return s;
}

TEST(final_report, printable_line_shows_control_bytes_as_question_marks) {
  EXPECT_EQ(printable_line("/a/b.NEF"), "/a/b.NEF");
  EXPECT_EQ(printable_line(std::string("new\nline\r\t\x1b[2J\x7f\x01.NEF")), "new?line???[2J??.NEF");
  EXPECT_EQ(printable_line("\xC3\xA9t\xC3\xA9.nef"), "\xC3\xA9t\xC3\xA9.nef");  // bytes beyond ASCII pass
  EXPECT_EQ(printable_line(std::string("\0x", 2)), std::string("?x"));
}

TEST(final_report, success_failure_and_control_bytes) {
  raw_image_info info;
  info.width = 3008;
  info.height = 2000;
  info.data_offset = 0x1A2B;
  std::strcpy(info.model, "NIKON D70");
  EXPECT_EQ(report(0, info), "model=NIKON D70\nwidth=3008 px ,height=2000 px ,offset=0x1a2b\ncomplete.\n");
  EXPECT_EQ(report(116, info), "false No.116\n");
  EXPECT_EQ(report(16777201, info), "false No.16777201\n");

  std::strcpy(info.model, "A\x1b[2J\x7f\tB\xc3\xa9");
  info.width = 0x80000000u;  // shown as a signed number
  info.data_offset = 0;
  EXPECT_EQ(report(0, info), "model=A?[2J??B\xc3\xa9\nwidth=-2147483648 px ,height=2000 px ,offset=0x0\ncomplete.\n");
}

}  // namespace
}  // namespace kelvane
