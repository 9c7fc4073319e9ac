// "-o DIR/" with a folder run or several inputs: every output goes into DIR
// under its default name, byte for byte the output of the file's own run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

#ifndef _WIN32

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::run_kelvane;

// Sets up a temporary tree for each test: a folder of shots with a NEF, a PEF, a CRW and one
// broken NEF, a second folder with another a.NEF, and an empty output folder. The tests run the
// program from the top of that tree and check its messages, its exit code and what each folder
// holds. Expected outputs come from single_output, which converts a copy of one input by itself.
struct card {
  test::temp_dir dir;
  // Canonical because the expected messages are built from this path, and a temporary folder may
  // be reached through a symbolic link. The members below derive from one another, so their order
  // of declaration matters.
  std::string cwd = fs::canonical(dir.path()).string();
  std::string shots = cwd + "/shots";
  std::string out = cwd + "/out";
  card() {
    fs::create_directories(shots);
    fs::create_directories(cwd + "/other");
    fs::create_directories(out);
    test::write_file(shots + "/a.NEF", test::build_small_nef(1).bytes);
    // 8 x 6 samples of 12 bits fill exactly 72 bytes.
    test::write_file(shots + "/b.PEF", test::build_pef(false, 8, 6, std::vector<std::uint8_t>(72, 0x33)));
    // Two bytes cannot hold the 8-byte header, so this file fails in every folder run while its
    // neighbours convert.
    test::write_file(shots + "/c.NEF", {'M', 'M'});
    test::crw_file_plan plan;
    plan.width = 64;
    plan.height = 24;
    for (std::uint32_t i = 0; i < 64 * 24; ++i) plan.samples.push_back(static_cast<std::uint16_t>(i % 1000));
    test::write_file(shots + "/d.CRW", test::build_crw_file(plan).bytes);
    // Built from another number than shots/a.NEF, so the content tells which of the two an output
    // came from.
    test::write_file(cwd + "/other/a.NEF", test::build_small_nef(2).bytes);
  }
  // The output a file's own run writes beside it, with the options given.
  std::vector<std::uint8_t> single_output(const std::string& input, std::vector<std::string> options) const {
    // Works on a copy in a folder of its own, so the shots folder gains no output. The copy is
    // named "x" plus the input's last four characters ("x.PEF" for b.PEF), so inputs need a
    // three-letter extension.
    test::temp_dir alone;
    std::string copy = alone.file("x");
    copy.append(input, input.size() - 4, 4);
    test::write_file(copy, test::read_file(input));
    options.push_back(copy);
    const test::program_result r = run_kelvane(options, alone.path().string());
    EXPECT_EQ(r.exit_code, 0) << r;
    return test::read_file(copy + ".TIF");
  }
};

TEST(output_folder_e2e, a_folder_run_writes_every_output_into_the_folder) {
  card c;
  // Taken before any run, as the list of what may stay in the folder.
  const std::vector<std::string> originals = test::folder_names(c.shots);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    test::remove_entries_not_in(c.out, {});
    const test::program_result plain = run_kelvane({"-crw", "-gr", "-j", jobs, "-dir", "shots"}, c.cwd);
    // The plain run wrote its outputs beside the inputs. They must go before the next run, or the
    // check that nothing was added there would fail.
    test::remove_entries_not_in(c.shots, originals);
    // The folder is given once relative to the working directory and once as an absolute path.
    for (const std::string& o : {std::string("out/"), c.out + "/"}) {
      SCOPED_TRACE(o);
      test::remove_entries_not_in(c.out, {});
      const test::program_result r = run_kelvane({"-crw", "-gr", "-o", o, "-j", jobs, "-dir", "shots"}, c.cwd);
      EXPECT_EQ(r.out, plain.out);  // the input paths, as always
      EXPECT_EQ(r.err, c.shots + "/c.NEF: false No.102\nkelvane: " + c.shots +
                           "/c.NEF: the file is shorter than its 8-byte TIFF header\n");
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(test::folder_names(c.shots), originals);  // nothing beside the inputs
      EXPECT_EQ(test::folder_names(c.out), (std::vector<std::string>{"a.NEF.TIF", "b.PEF.TIF", "d.CRW.TIF"}));
      EXPECT_EQ(test::read_file(c.out + "/a.NEF.TIF"), c.single_output(c.shots + "/a.NEF", {"-gr"}));
      EXPECT_EQ(test::read_file(c.out + "/b.PEF.TIF"), c.single_output(c.shots + "/b.PEF", {"-gr"}));
      // Only the CRW needs -crw when run by itself; the other two are compared with runs that
      // leave it out.
      EXPECT_EQ(test::read_file(c.out + "/d.CRW.TIF"), c.single_output(c.shots + "/d.CRW", {"-crw", "-gr"}));
    }
  }
}

// Several inputs into one folder; two of the same name are converted in
// order, and the later one is what the folder holds.
TEST(output_folder_e2e, several_inputs_and_the_later_of_one_name_wins) {
  card c;
  // With 4 jobs the two a.NEF inputs could overlap, yet the later argument must still win.
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    test::remove_entries_not_in(c.out, {});
    const test::program_result r =
        run_kelvane({"-a", "-gain", "2", "-o", "out/", "-j", jobs, "shots/a.NEF", "shots/b.PEF", "other/a.NEF"}, c.cwd);
    EXPECT_EQ(r.out, c.shots + "/a.NEF\n" + c.shots + "/b.PEF\n" + c.cwd + "/other/a.NEF\n");
    EXPECT_EQ(r.err, "kelvane: -a on a PEF file writes its -b plane\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(test::folder_names(c.out), (std::vector<std::string>{"a.NEF.TIF", "b.PEF.TIF"}));
    EXPECT_EQ(test::read_file(c.out + "/a.NEF.TIF"), c.single_output(c.cwd + "/other/a.NEF", {"-a", "-gain", "2"}));
    // Shows that the two a.NEF outputs really differ; without this the check above could pass
    // whichever input won.
    EXPECT_NE(test::read_file(c.out + "/a.NEF.TIF"), c.single_output(c.shots + "/a.NEF", {"-a", "-gain", "2"}));
    // -a falls back to the -b plane for a PEF, so the file to compare with is made with -b.
    EXPECT_EQ(test::read_file(c.out + "/b.PEF.TIF"), c.single_output(c.shots + "/b.PEF", {"-b", "-gain", "2"}));
    EXPECT_FALSE(test::file_exists(c.shots + "/a.NEF.TIF"));
  }
}

// A folder that is not there: each input's own "cannot be created" number,
// once, with the system's reason; nothing is written anywhere.
TEST(output_folder_e2e, a_missing_output_folder_gives_each_input_its_status) {
  card c;
  const std::vector<std::string> originals = test::folder_names(c.shots);
  const std::string missing = c.cwd + "/missing/";
  // Asked of the C library, as the wording of the reason differs between systems.
  const std::string why = std::strerror(ENOENT);
  const test::program_result r = run_kelvane({"-crw", "-o", "missing/", "-dir", "shots"}, c.cwd);
  EXPECT_EQ(r.out, c.shots + "/a.NEF\n" + c.shots + "/b.PEF\n" + c.shots + "/c.NEF\n" + c.shots + "/d.CRW\n");
  // The number depends on the kind of input: 301 for the NEF, 101 for the PEF and the CRW. c.NEF
  // keeps its own 102, because its header is the failure reported, not the output folder.
  EXPECT_EQ(r.err, c.shots + "/a.NEF: false No.301\nkelvane: " + c.shots + "/a.NEF: the output cannot be created (" +
                       missing + "a.NEF.TIF): " + why + "\n" + c.shots + "/b.PEF: false No.101\nkelvane: " + c.shots +
                       "/b.PEF: the output cannot be created (" + missing + "b.PEF.TIF): " + why + "\n" + c.shots +
                       "/c.NEF: false No.102\nkelvane: " + c.shots +
                       "/c.NEF: the file is shorter than its 8-byte TIFF header\n" + c.shots +
                       "/d.CRW: false No.101\nkelvane: " + c.shots + "/d.CRW: the output cannot be created (" + missing +
                       "d.CRW.TIF): " + why + "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(test::folder_names(c.shots), originals);
  // The program must not create the folder on its own.
  EXPECT_FALSE(fs::exists(c.cwd + "/missing"));
}

// An "-o" that is not a folder is ignored there, as it always was.
TEST(output_folder_e2e, a_name_that_is_not_a_folder_is_still_ignored) {
  card c;
  // The folder "out" exists, but without the trailing slash the argument does not count as a
  // folder, so both outputs land beside their inputs.
  const test::program_result r = run_kelvane({"-o", "out", "shots/a.NEF", "other/a.NEF"}, c.cwd);
  EXPECT_EQ(r.err, "kelvane: -o is ignored with several inputs\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(test::file_exists(c.shots + "/a.NEF.TIF"));
  EXPECT_TRUE(test::file_exists(c.cwd + "/other/a.NEF.TIF"));
  EXPECT_TRUE(test::folder_names(c.out).empty());
}

}  // namespace
}  // namespace kelvane

#endif
