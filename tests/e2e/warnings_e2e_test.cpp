// The surprises the program now says on standard error: each warning beside
// the run it belongs to, whose standard output, exit code and written bytes
// stay those of the run as it always was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/crw_builder.h"
#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

#ifndef _WIN32

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::run_kelvane;

// Runs the program in a temporary folder of sample inputs and checks the exact text it puts on
// standard error when an option or input is used in a surprising way. The fixture writes the
// inputs once, and its folder serves the whole table of cases. Each case makes two runs, a
// baseline and the surprising one, with the folder cleared of outputs before both. The baseline
// supplies the expected standard output, exit code and files, while the expected warning is
// spelled out in the table.
struct folder {
  test::temp_dir dir;
  // Initialised after dir, which it reads, so the two members must stay in this order. Symbolic
  // links are resolved because the "-pef" case builds its expected message from this text.
  std::string cwd = fs::canonical(dir.path()).string();
  // The argument 1 must match small_mosaic(1) in the test, from which the expected counts for
  // a.NEF are worked out.
  test::nef_file nef = test::build_small_nef(1);
  // 8 x 6 samples of 12 bits fill 48 * 12 / 8 = 72 bytes.
  std::vector<std::uint8_t> pef = test::build_pef(true, 8, 6, std::vector<std::uint8_t>(72, 0x5a));
  folder() {
    test::write_file(cwd + "/a.NEF", nef.bytes);
    test::write_file(cwd + "/b.NEF", test::build_small_nef(2).bytes);
    test::write_file(cwd + "/p.PEF", pef);
    test::crw_file_plan plan;
    plan.width = 64;
    plan.height = 24;
    plan.samples.assign(64 * 24, 300);
    test::write_file(cwd + "/eos.CRW", test::build_crw_file(plan).bytes);
  }
  // Keeps just the inputs the constructor wrote; an input added there must be named here too, or
  // the first reset deletes it.
  void reset() const { test::remove_entries_not_in(cwd, {"a.NEF", "b.NEF", "p.PEF", "eos.CRW"}); }
  // What a run wrote: each output's bytes by name.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> written() const {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (const std::string& name : test::folder_names(cwd))
      if (name.ends_with(".TIF")) files.emplace_back(name, test::read_file(cwd + "/" + name));
    return files;
  }
};

TEST(warnings_e2e, each_surprise_is_said_and_the_run_is_the_same) {
  folder f;
  // The small NEF's largest sample, for the count of those a gain holds.
  const std::vector<std::uint16_t> mosaic = test::small_mosaic(1);
  const auto held_by = [&](double gain) {
    std::size_t n = 0;
    const test::expected_plane plane = test::select_nef_plane(mosaic, 16, 8, 10);
    // The product is compared as a double, before any narrowing: with gain 30 a sample of 2184
    // gives 65520 and is not counted, while 2185 gives 65550 and is. A zero sample never counts,
    // even at 1e300, which stands in for infinity.
    for (const std::uint16_t v : plane.pixels) n += v * gain >= 65535.0;
    return std::to_string(n);
  };
  const struct {
    std::vector<std::string> args;  // the run with the surprise
    // Equal to args where the table has no quieter equivalent; such a row then rests mainly on
    // err. The baseline's own standard error is not compared, so it may warn as well.
    std::vector<std::string> same;  // the run without it: the same output and bytes
    // The whole of standard error, so the order of messages and the final newline count.
    std::string err;
  } cases[] = {
      {{"-a", "p.PEF"}, {"-b", "p.PEF"}, "kelvane: -a on a PEF file writes its -b plane\n"},
      {{"-a", "a.NEF", "p.PEF"}, {"-a", "a.NEF", "p.PEF"}, "kelvane: -a on a PEF file writes its -b plane\n"},
      {{"eos.CRW"}, {"eos.CRW"}, "kelvane: eos.CRW: measured only, nothing written: -crw converts a CRW file's image\n"},
      {{"-gain", "0", "-a", "a.NEF"}, {"-gain", "1", "-a", "a.NEF"}, "kelvane: -gain \"0\" is zero, read as 1\n"},
      {{"-gain", "-1", "-a", "a.NEF"}, {"-gain", "-5", "-a", "a.NEF"},
       "kelvane: -gain \"-1\" is negative: every sample is written as 0\n"},
      {{"-gain", "1e400", "-a", "a.NEF"}, {"-gain", "70000", "-a", "a.NEF"},
       "kelvane: -gain \"1e400\" is not finite: every sample above 0 is written as 65535\n"
       "kelvane: a.NEF: " + held_by(1e300) + " samples reached 65535 with -gain inf and were held there\n"},
      {{"-gain", "70000", "-a", "a.NEF"}, {"-gain", "1e400", "-a", "a.NEF"},
       "kelvane: -gain \"70000\" is past 65535: every sample above 0 is written as 65535\n"
       "kelvane: a.NEF: " + held_by(70000) + " samples reached 65535 with -gain 70000 and were held there\n"},
      {{"-gain", "30", "-a", "a.NEF"}, {"-gain", "30", "-a", "a.NEF"},
       "kelvane: a.NEF: " + held_by(30) + " samples reached 65535 with -gain 30 and were held there\n"},
      {{"a.NEF", "b.NEF", "-r"}, {"a.NEF", "b.NEF"},
       "kelvane: \"-r\" comes after the inputs, passed over: options go before the input\n"},
      {{"a.NEF", "b.NEF", "-gain", "2"}, {"-gain", "2", "a.NEF", "b.NEF"},
       "kelvane: \"2\" is the value of -gain, read although it comes after the inputs: options go before the input\n"},
      {{"a.NEF", "b.NEF", "-j", "1"}, {"a.NEF", "b.NEF"},
       "kelvane: \"1\" is the value of -j, read although it comes after the inputs: options go before the input\n"},
      {{"a.NEF", "b.NEF", "-o", "x.TIF"}, {"a.NEF", "b.NEF"},
       "kelvane: \"x.TIF\" is the value of -o, passed over: options go before the input\n"},
      {{"eos.CRW", "-crw"}, {"eos.CRW", "-crw"},
       "kelvane: \"-crw\" comes after the inputs and is taken as a file's name: options go before the input\n"
       "kelvane: \"eos.CRW\" passed over: CRW images are converted with -crw\n"},
      {{"a.NEF", "-pef"}, {"a.NEF", "-pef"},
       "kelvane: \"-pef\" comes after the inputs and is taken as a file's name: options go before the input\n" +
           f.cwd + "/-pef: false No.1\nkelvane: " + f.cwd +
           "/-pef: the input cannot be opened, or is not a file: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    f.reset();
    const test::program_result without = run_kelvane(c.same, f.cwd);
    // Held in memory, since the next reset deletes these files.
    const auto written_without = f.written();
    // Without this, a second run that wrote nothing would pass on the baseline's leftover files.
    f.reset();
    const test::program_result r = run_kelvane(c.args, f.cwd);
    EXPECT_EQ(r.out, without.out);
    // Compared with the baseline rather than with 0, so a failing run can be a case too.
    EXPECT_EQ(r.exit_code, without.exit_code);
    EXPECT_EQ(f.written(), written_without);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace kelvane

#endif
