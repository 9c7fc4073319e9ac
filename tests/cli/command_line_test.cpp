/*
 * Checks how an argument list becomes a command_line: run mode, options, gain, jobs, inputs,
 * output name and warnings, and also how a file name picks its road and how the final report is
 * printed. The command line cases are tables of arguments and expected results that go through
 * parse(), which puts the program's name in front and passes on a path style and a current
 * directory. Both are given by the test, so Windows and POSIX naming rules are checked on whatever
 * system runs it. The report tests print into a temporary file and compare the text read back.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/convert.h"
#include "cli/report.h"

namespace kelvane {
namespace {

using mode = command_line::run_mode;

// One row of the option table. input_or_folder is compared with cl.input in a single run and with
// cl.folder in a batch run; for the usage row it is null and not looked at.
struct cli_case {
  std::vector<const char*> args;  // after the program's name
  mode run_mode;
  std::uint32_t selector;
  double gain;
  const char* output_name;
  const char* input_or_folder;
};

// The parser gets argc and argv as main would, so empty args still mean an argc of 1. The argv
// array ends with this call, but the strings belong to the caller and must outlive any use of
// pointers in the result. A null cwd stands for having no current directory.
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

// Options are read from left to right, a later one overriding an earlier one, and the last
// argument is the input even if it looks like an option. The value of "-gain" is also read as an
// argument of its own: in "-gain -a x.NEF", "-a" is no number, so the gain stays 1, and then it
// sets selector 10. A gain of zero or without a leading number counts as 1, while "3x" gives 3.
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
    // The fixed directory explains the expected names: "out" becomes C:\work\out.TIF, while "\r\b"
    // has a root but no drive and takes only "C:". An ending of ".tif" or ".TIF" is kept; any
    // other spelling, such as "a.Tif", gets ".TIF" added.
    const command_line cl = parse(c.args, path_style::windows, "C:\\work");
    EXPECT_EQ(cl.mode, c.run_mode);
    EXPECT_EQ(cl.options.plane_selector, c.selector);
    // Exact comparison works here because values such as 2.5 and -1.5 have exact binary forms.
    EXPECT_EQ(cl.gain, c.gain);
    EXPECT_STREQ(cl.options.output_name, c.output_name);
    // A dropped "-o" leaves an empty name as well, so this flag tells it apart from a name that
    // did not fit.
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
  // The match is on the whole text and on case: "-H", "-help" and "-h.NEF" alone are input names.
  // A null input marks the rows that end in help or version and have no input to compare.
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

// parse_batch_jobs takes digits alone, without sign, space or point. Larger numbers stop at 64,
// and a digit string too long for 64 bits does so too instead of wrapping round. The result 0
// covers both "0" and unusable text, and stands for the default number of jobs.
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
  // In "-j -a -dir shots", "-a" is no number, so jobs is 0, and it is then read as an option,
  // giving selector 10. In the same way the "-dir" after "-j" still opens a folder run. Reading
  // stops at the folder, so a "-j" behind it changes nothing.
  for (const auto& c : lines) {
    SCOPED_TRACE(joined(c.args));
    const command_line cl = parse(c.args, path_style::posix, "/home/u");
    EXPECT_EQ(cl.mode, c.run_mode);
    EXPECT_EQ(cl.batch_jobs, c.jobs);
    EXPECT_EQ(cl.options.plane_selector, c.selector);
  }
}

TEST(command_line, output_name_by_posix_rule_and_overlong_names) {
  // A relative name is joined to the current directory and given ".TIF"; the absolute one below is
  // taken as it stands, its lower-case ending included.
  command_line cl = parse({"-o", "res/out", "x.NEF"}, path_style::posix, "/home/u");
  EXPECT_STREQ(cl.options.output_name, "/home/u/res/out.TIF");
  cl = parse({"-o", "/data/a.tif", "x.NEF"}, path_style::posix, "/home/u");
  EXPECT_STREQ(cl.options.output_name, "/data/a.tif");

  // A name that fits the path limit after "/home/u/" only without ".TIF".
  const std::string long_name(max_path_length - 8 - 3, 'n');
  // "/home/u/" has 8 characters, so the joined name is 3 short of max_path_length and ".TIF" takes
  // it 1 past. This catches a length check made before the ending is added.
  cl = parse({"-o", long_name.c_str(), "x.NEF"}, path_style::posix, "/home/u");
  EXPECT_TRUE(cl.output_name_too_long);
  // The name is left empty, not cut short, so that no output can land under a shortened name.
  EXPECT_STREQ(cl.options.output_name, "");
  // A later "-o" that fits wins.
  cl = parse({"-o", long_name.c_str(), "-o", "ok", "x.NEF"}, path_style::posix, "/home/u");
  // The flag belongs to the last "-o", so one that fits must clear what the earlier one set.
  EXPECT_FALSE(cl.output_name_too_long);
  EXPECT_STREQ(cl.options.output_name, "/home/u/ok.TIF");
  // No current directory to resolve a relative name against.
  cl = parse({"-o", "ok", "x.NEF"}, path_style::posix, nullptr);
  // The same flag reports a relative name that cannot be resolved, though the name itself is
  // short.
  EXPECT_TRUE(cl.output_name_too_long);
}

// More than one input name converts each; one keeps the single-file run,
// whatever the last argument is.
TEST(command_line, several_inputs) {
  // An argument before the last counts as an input if it has a raw file's ending and is not an
  // option's value. In "-gain -o o.NEF a.NEF", "-o" is first the gain's text and then an option
  // that takes o.NEF, which leaves a.NEF as the one input. One raw name before a last argument
  // such as "-gr" is not enough for several inputs: "-gr" is then the input of a single run.
  const struct {
    std::vector<const char*> args;
    mode run_mode;
    std::vector<std::string> inputs;  // several
    const char* input;                // single
    std::uint32_t selector;
  } cases[] = {
      {{"-gr", "a.NEF", "b.NEF", "c.NEF"}, mode::several, {"a.NEF", "b.NEF", "c.NEF"}, nullptr, 3},
      {{"a.NEF", "-b", "b.pef"}, mode::several, {"a.NEF", "b.pef"}, nullptr, 2},
      {{"a.NEF", "b.CRW"}, mode::several, {"a.NEF", "b.CRW"}, nullptr, 0},
      {{"a.NEF", "b.NEF", "-gr"}, mode::several, {"a.NEF", "b.NEF"}, nullptr, 0},  // the last is not looked at
      {{"a.NEF", "note.txt", "b.NEF"}, mode::several, {"a.NEF", "b.NEF"}, nullptr, 0},
      // Values of "-o", "-gain", "-j" and "-dir" are no inputs.
      {{"-o", "o.NEF", "a.NEF"}, mode::single, {}, "a.NEF", 0},
      {{"-gain", "g.NEF", "a.NEF"}, mode::single, {}, "a.NEF", 0},
      {{"-j", "j.NEF", "a.NEF"}, mode::single, {}, "a.NEF", 0},
      {{"-gain", "-o", "o.NEF", "a.NEF"}, mode::single, {}, "a.NEF", 0},
      {{"x.NEF", "-gr"}, mode::single, {}, "-gr", 0},
      {{"a.NEF"}, mode::single, {}, "a.NEF", 0},
      {{"-a", "a.nef"}, mode::single, {}, "a.nef", 10},
      {{"a.NEF", "b.NEF", "-dir", "shots"}, mode::batch, {}, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const command_line cl = parse(c.args, path_style::posix, "/home/u");
    EXPECT_EQ(cl.mode, c.run_mode);
    EXPECT_EQ(cl.options.plane_selector, c.selector);
    if (c.run_mode == mode::several) {
      // Building strings compares the text of the names, and their order, with the expected list.
      EXPECT_EQ(std::vector<std::string>(cl.inputs.begin(), cl.inputs.end()), c.inputs);
    } else {
      // The list stays empty outside a run of several inputs, even where two raw names come before
      // "-dir".
      EXPECT_TRUE(cl.inputs.empty());
    }
    if (c.run_mode == mode::single) {
      EXPECT_STREQ(cl.input, c.input);
    }
  }
  // This field keeps a raw name that was displaced by a last argument which is not one. It stays
  // null when the raw name itself comes last, and for "x.TIF", whose ending is not a raw one.
  EXPECT_STREQ(parse({"x.NEF", "-gr"}, path_style::posix, "/home/u").raw_name_before_input, "x.NEF");
  EXPECT_EQ(parse({"-gr", "x.NEF"}, path_style::posix, "/home/u").raw_name_before_input, nullptr);
  EXPECT_EQ(parse({"x.TIF", "-gr"}, path_style::posix, "/home/u").raw_name_before_input, nullptr);
  // With several inputs "-o" is dropped.
  const command_line several = parse({"-o", "out", "a.NEF", "b.NEF"}, path_style::posix, "/home/u");
  EXPECT_STREQ(several.options.output_name, "");
}

// Each warning is one line on standard error; the options read are those of
// the run without it.
TEST(command_line, warnings_for_what_is_passed_over_or_read_otherwise) {
  // Each row lists the complete warnings in the order they are given, so an empty list demands
  // silence. For a gain, text that is not a number as a whole is reported first, then what the
  // value does. The sign goes before the size: "-1e400" is reported as negative, not as infinite.
  // 65535 passes without a word, while 65536 would lift even a sample of 1 past the 16-bit limit.
  // An option's doubtful value gets the option's warning and not a second one as a stray argument.
  const struct {
    std::vector<const char*> args;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"-gr", "x.NEF"}, {}},
      {{"-gain", "2.5", "-j", "4", "-o", "out", "x.NEF"}, {}},
      {{"-gain", "-1.5e2", "x.NEF"}, {"kelvane: -gain \"-1.5e2\" is negative: every sample is written as 0"}},
      {{"-gain", "0", "x.NEF"}, {"kelvane: -gain \"0\" is zero, read as 1"}},
      {{"-gain", "-0.0", "x.NEF"}, {"kelvane: -gain \"-0.0\" is zero, read as 1"}},
      {{"-gain", "1e400", "x.NEF"},
       {"kelvane: -gain \"1e400\" is not finite: every sample above 0 is written as 65535"}},
      {{"-gain", "-1e400", "x.NEF"}, {"kelvane: -gain \"-1e400\" is negative: every sample is written as 0"}},
      {{"-gain", "65536", "x.NEF"},
       {"kelvane: -gain \"65536\" is past 65535: every sample above 0 is written as 65535"}},
      {{"-gain", "65535", "x.NEF"}, {}},
      {{"-gain", "inf", "x.NEF"},
       {"kelvane: -gain \"inf\" is not a number as a whole, read as inf",
        "kelvane: -gain \"inf\" is not finite: every sample above 0 is written as 65535"}},
      {{"-gain", "-3x", "x.NEF"},
       {"kelvane: -gain \"-3x\" is not a number as a whole, read as -3",
        "kelvane: -gain \"-3x\" is negative: every sample is written as 0"}},
      {{"-gain", ".5", "x.NEF"}, {}},
      {{"-G", "x.NEF"}, {"kelvane: \"-G\" is not an option, passed over"}},
      {{"--gr", "x.NEF"}, {"kelvane: \"--gr\" is not an option, passed over"}},
      {{"photo", "x.NEF"}, {"kelvane: \"photo\" is neither an option nor a raw file's name, passed over"}},
      {{"a\x1b[2J", "x.NEF"}, {"kelvane: \"a?[2J\" is neither an option nor a raw file's name, passed over"}},
      {{"-gain", "2,5", "x.NEF"}, {"kelvane: -gain \"2,5\" is not a number as a whole, read as 2"}},
      {{"-gain", "2x", "x.NEF"}, {"kelvane: -gain \"2x\" is not a number as a whole, read as 2"}},
      {{"-gain", "abc", "x.NEF"}, {"kelvane: -gain \"abc\" is not a number as a whole, read as 1"}},
      {{"-gain", "x.NEF"}, {"kelvane: -gain \"x.NEF\" is not a number as a whole, read as 1"}},
      {{"-gain", "", "x.NEF"}, {"kelvane: -gain \"\" is not a number as a whole, read as 1"}},
      {{"-j", "2x", "-dir", "s"},
       {"kelvane: -j \"2x\" is not a whole number, read as the default (one file per processor)"}},
      {{"-j", "-3", "x.NEF"},
       {"kelvane: -j \"-3\" is not a whole number, read as the default (one file per processor)"}},  // a value
      {{"-o", "x.NEF"}, {"kelvane: -o without a name, passed over"}},
      {{"-o", "", "x.NEF"}, {"kelvane: -o without a name, passed over"}},
      {{"-o", "-a", "x.NEF"}, {"kelvane: -o without a name, passed over"}},
      {{"-dir", "-a", "x.NEF"}, {"kelvane: -dir without a folder, passed over"}},
      {{"-o", "out", "x.PEF"}, {"kelvane: -o is ignored for a PEF file"}},
      {{"-o", "out", "a.NEF", "b.NEF"}, {"kelvane: -o is ignored with several inputs"}},
      {{"-o", "out", "-dir", "s"}, {"kelvane: -o is ignored in a folder run"}},
      {{"a.NEF", "-dir", "s"}, {"kelvane: \"a.NEF\" passed over: -dir converts its folder's files"}},
      {{"a.NEF", "b.NEF", "-x"}, {"kelvane: \"-x\" is not an option, passed over"}},
      // Options after the inputs: the last argument is passed over, or is
      // the value of the option before it.
      {{"a.NEF", "b.NEF", "-r"}, {"kelvane: \"-r\" comes after the inputs, passed over: options go before the input"}},
      {{"a.NEF", "b.NEF", "--info"},
       {"kelvane: \"--info\" comes after the inputs, passed over: options go before the input"}},
      {{"a.NEF", "b.NEF", "-gain", "2"},
       {"kelvane: \"2\" is the value of -gain, read although it comes after the inputs: options go before the input"}},
      {{"a.NEF", "b.NEF", "-j", "3"},
       {"kelvane: \"3\" is the value of -j, read although it comes after the inputs: options go before the input"}},
      {{"a.NEF", "b.NEF", "-o", "out"},
       {"kelvane: \"out\" is the value of -o, passed over: options go before the input"}},
      {{"x.NEF", "-o", "out"}, {"kelvane: -o without a name, passed over"}},  // one input: "out" is the input
      {{"eos.CRW", "-crw"},
       {"kelvane: \"-crw\" comes after the inputs and is taken as a file's name: options go before the input",
        "kelvane: \"eos.CRW\" passed over: CRW images are converted with -crw"}},
      {{"a.NEF", "-pef"},
       {"kelvane: \"-pef\" comes after the inputs and is taken as a file's name: options go before the input"}},
      {{"a.NEF", "-nef"},
       {"kelvane: \"-nef\" comes after the inputs and is taken as a file's name: options go before the input"}},
      {{"-crw"}, {}},  // the only argument: the input, whatever it is
      // An output folder is kept for several inputs and a folder run.
      {{"-o", "out/", "a.NEF", "b.NEF"}, {}},
      {{"-o", "out/", "-dir", "s"}, {}},
      {{"a.NEF", "b.CRW", "c.crw"},
       {"kelvane: \"b.CRW\" passed over: CRW images are converted with -crw",
        "kelvane: \"c.crw\" passed over: CRW images are converted with -crw"}},
      {{"a.NEF", "b.CRW", "-crw", "c.crw"}, {}},  // -crw anywhere before the last
      {{"b.CRW"}, {}},                            // one CRW input is measured, as always
      {{"x.NEF", "-gr"}, {}},  // said once the run has ended, see input_goes_last_warning
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // The warnings quote arguments with control bytes replaced, so the escape byte in the
    // "a...[2J" row must come back as '?'.
    const command_line cl = parse(c.args, path_style::posix, "/home/u");
    EXPECT_EQ(cl.warnings, c.warnings);
  }
  // Parsing "x.NEF -gr" gives no warning of its own; this separate function builds the text from
  // the raw name that came before the input.
  EXPECT_EQ(input_goes_last_warning("x.NEF"),
            "kelvane: \"x.NEF\" names a raw file, but the input goes last: kelvane [options] INPUT");
}

// With several inputs and in a folder run, "-o" ending in a separator is the
// output folder of every input; any other "-o" is dropped there.
TEST(command_line, output_folder_for_several_inputs_and_folder_runs) {
  // output_in_folder tells a folder from a finished file name. With one input the folder is joined
  // with the input's name at once, so the flag stays false. In "-o out/ -o x" the last value is no
  // folder and is dropped, without going back to "out/".
  const struct {
    std::vector<const char*> args;
    path_style style;
    const char* output_name;
    bool in_folder;
  } cases[] = {
      {{"-o", "out/", "a.NEF", "b.NEF"}, path_style::posix, "/home/u/out/", true},
      {{"-o", "/tmp/o/", "-dir", "s"}, path_style::posix, "/tmp/o/", true},
      {{"-o", "out", "a.NEF", "b.NEF"}, path_style::posix, "", false},
      {{"-o", "out", "-dir", "s"}, path_style::posix, "", false},
      {{"-o", "out/", "-o", "x", "a.NEF", "b.NEF"}, path_style::posix, "", false},  // the last -o holds
      {{"-o", "out\\", "-dir", "s"}, path_style::windows, "C:\\u\\out\\", true},
      {{"-o", "out/", "a.NEF"}, path_style::posix, "/home/u/out/a.NEF.TIF", false},  // one input: its name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // The current directory has to suit the style, since relative folders are joined to it.
    const command_line cl = parse(c.args, c.style, c.style == path_style::posix ? "/home/u" : "C:\\u");
    EXPECT_STREQ(cl.options.output_name, c.output_name);
    EXPECT_EQ(cl.options.output_in_folder, c.in_folder);
  }
}

// The flag works in single, several and folder runs, and the inputs are gathered as they are
// without it. It is read only in a place where options are read, so as the sole argument it is the
// input's name.
TEST(command_line, info_is_a_flag_before_the_inputs) {
  EXPECT_TRUE(parse({"--info", "x.NEF"}, path_style::posix, "/home/u").info);
  EXPECT_TRUE(parse({"--info", "-dir", "s"}, path_style::posix, "/home/u").info);
  const command_line several = parse({"--info", "a.NEF", "b.PEF"}, path_style::posix, "/home/u");
  EXPECT_TRUE(several.info);
  EXPECT_EQ(several.inputs.size(), 2u);
  EXPECT_FALSE(parse({"x.NEF"}, path_style::posix, "/home/u").info);
  // Alone it is the input, as any last argument is.
  const command_line alone = parse({"--info"}, path_style::posix, "/home/u");
  EXPECT_FALSE(alone.info);
  EXPECT_STREQ(alone.input, "--info");
}

// The whole text must be an optional sign, digits with an optional point, and an optional exponent
// that has digits of its own. One digit on either side of the point is enough, so "2." and ".5"
// pass and "." does not. The refused list includes forms that strtod accepts, such as " 2",
// "0x10", "inf" and "nan", so a strtod call alone could not stand in for this check.
TEST(command_line, decimal_numbers) {
  for (const char* yes : {"0", "2", "-1.5", "+3", "2.", ".5", "1e3", "1E-3", "-0.25e+2", "007"})
    EXPECT_TRUE(is_decimal_number(yes)) << yes;
  for (const char* no : {"", "-", ".", "e3", "2,5", "2x", " 2", "2 ", "0x10", "inf", "nan", "1e", "1e+", "--1"})
    EXPECT_FALSE(is_decimal_number(no)) << no;
}

// "-o" ending in a separator names a folder: the output goes into it under
// the input's name and ".TIF".
TEST(command_line, output_name_naming_a_folder) {
  // Just the last part of the input's name is used: "shots/DSC_1.nef" gives DSC_1.nef.TIF, and the
  // drive in "D:x.NEF" is dropped. Windows style takes both slashes as separators and keeps them
  // as typed, hence "outdir/x.NEF.TIF" after backslashes. A name that begins with two backslashes
  // is already absolute and is not joined to the current directory.
  const struct {
    path_style style;
    std::vector<const char*> args;
    const char* cwd;
    const char* output_name;
  } cases[] = {
      {path_style::posix, {"-o", "outdir/", "x.NEF"}, "/home/u", "/home/u/outdir/x.NEF.TIF"},
      {path_style::posix, {"-o", "/data/out/", "shots/DSC_1.nef"}, "/home/u", "/data/out/DSC_1.nef.TIF"},
      {path_style::posix, {"-o", "/", "/a/b/x.NEF"}, "/home/u", "/x.NEF.TIF"},
      {path_style::posix, {"-o", "out\\", "x.NEF"}, "/home/u", "/home/u/out\\.TIF"},  // a backslash is a name's byte
      {path_style::windows, {"-o", "outdir\\", "x.NEF"}, "C:\\work", "C:\\work\\outdir\\x.NEF.TIF"},
      {path_style::windows, {"-o", "outdir/", "C:\\in\\x.NEF"}, "C:\\work", "C:\\work\\outdir/x.NEF.TIF"},
      {path_style::windows, {"-o", "D:\\res\\", "D:x.NEF"}, "C:\\work", "D:\\res\\x.NEF.TIF"},
      {path_style::windows, {"-o", "\\\\nas\\out\\", "s/y.NEF"}, "C:\\work", "\\\\nas\\out\\y.NEF.TIF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const command_line cl = parse(c.args, c.style, c.cwd);
    EXPECT_STREQ(cl.options.output_name, c.output_name);
    EXPECT_FALSE(cl.output_name_too_long);
  }
}

// Repeating the option does no harm. It has no effect as the last argument, where it is the input,
// or after the folder, where reading has stopped; "--crw" is a different, unknown text.
TEST(command_line, crw_option) {
  EXPECT_FALSE(parse({"x.CRW"}, path_style::posix, "/home/u").options.crw_images);
  EXPECT_TRUE(parse({"-crw", "x.CRW"}, path_style::posix, "/home/u").options.crw_images);
  EXPECT_TRUE(parse({"-crw", "-gr", "-crw", "-dir", "s"}, path_style::posix, "/home/u").options.crw_images);
  EXPECT_FALSE(parse({"x.CRW", "-crw"}, path_style::posix, "/home/u").options.crw_images);  // the input
  EXPECT_FALSE(parse({"-dir", "s", "-crw", "x"}, path_style::posix, "/home/u").options.crw_images);
  EXPECT_FALSE(parse({"--crw", "x.CRW"}, path_style::posix, "/home/u").options.crw_images);
}

// No dot is needed, so "fileNEF" counts as a NEF. The ending must be all capitals or all small
// letters, and a name shorter than three characters has no road.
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

// Returns what print_final_report writes, by rewinding a temporary file and reading it back. The
// file vanishes when it is closed.
std::string report(int status, const raw_image_info& info) {
  std::FILE* f = std::tmpfile();
  print_final_report(f, status, info);
  std::rewind(f);
  std::string s;
  // c is an int so that EOF stays distinct from a byte of 0xFF.
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  std::fclose(f);
  return s;
}

TEST(final_report, printable_line_shows_control_bytes_as_question_marks) {
  EXPECT_EQ(printable_line("/a/b.NEF"), "/a/b.NEF");
  EXPECT_EQ(printable_line(std::string("new\nline\r\t\x1b[2J\x7f\x01.NEF")), "new?line???[2J??.NEF");
  EXPECT_EQ(printable_line("\xC3\xA9t\xC3\xA9.nef"), "\xC3\xA9t\xC3\xA9.nef");  // bytes beyond ASCII pass
  // The length is passed because a string built from the bare literal would end at its first byte,
  // the zero.
  EXPECT_EQ(printable_line(std::string("\0x", 2)), std::string("?x"));
}

// C1 controls (U+0080 to U+009F, which a terminal may take as a line end)
// and bytes that are not UTF-8 are one '?' each.
TEST(final_report, printable_line_shows_c1_controls_and_stray_bytes_as_question_marks) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"a\xC2\x85" "b.NEF", "a?b.NEF"},                // U+0085, next line
      {"a\xC2\x9F\xC2\xA0.NEF", "a?\xC2\xA0.NEF"},   // the last C1 control; no-break space is shown
      {"a\xFF.NEF", "a?.NEF"},                         // a byte UTF-8 never has
      {"\xC3.NEF", "?.NEF"},                           // a lead byte without its continuation
      {"\x80\x80.NEF", "??.NEF"},                      // continuation bytes alone
      {"\xC0\xAF", "??"},                              // an over-long '/'
      {"\xED\xA0\x80", "???"},                         // a surrogate
      {"\xF4\x90\x80\x80", "????"},                     // past U+10FFFF
      {"\xF0\x9F\x93\xB7\xE5\x86\x99", "\xF0\x9F\x93\xB7\xE5\x86\x99"},  // beyond the basic plane, CJK
  };
  for (const auto& c : cases) EXPECT_EQ(printable_line(c.text), c.shown) << c.shown;
}

// With status 0 the report has the model, the sizes with the offset in small hex digits, and the
// closing line. Any other status prints that number alone, although info is filled in.
TEST(final_report, success_failure_and_control_bytes) {
  raw_image_info info;
  info.width = 3008;
  info.height = 2000;
  info.data_offset = 0x1A2B;
  std::strcpy(info.model, "NIKON D70");
  EXPECT_EQ(report(0, info), "model=NIKON D70\nwidth=3008 px ,height=2000 px ,offset=0x1a2b\ncomplete.\n");
  EXPECT_EQ(report(116, info), "false No.116\n");
  EXPECT_EQ(report(16777201, info), "false No.16777201\n");

  // The model comes from the file, so its control bytes must be masked as in file names, while the
  // two-byte character at its end passes unchanged.
  std::strcpy(info.model, "A\x1b[2J\x7f\tB\xc3\xa9");
  info.width = 0x80000000u;  // shown as a signed number
  info.data_offset = 0;
  EXPECT_EQ(report(0, info), "model=A?[2J??B\xc3\xa9\nwidth=-2147483648 px ,height=2000 px ,offset=0x0\ncomplete.\n");
}

}  // namespace
}  // namespace kelvane
