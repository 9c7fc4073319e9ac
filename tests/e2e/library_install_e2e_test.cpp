// The library as another project finds it: installed with cmake --install
// into a fresh prefix, found with find_package(kelvane), the example
// examples/plane_stats built against it as a project of its own and run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "container/byte_order.h"
#include "tests/support/camera_nef.h"
#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/run_program.h"

namespace kelvane {
namespace {

#if defined(KELVANE_CMAKE_COMMAND) && !defined(_WIN32)

namespace fs = std::filesystem;

// What plane_stats prints for a file whose -gr plane the program writes as
// output (the TIFF's samples after its 162-byte header).
std::string expected_stats(const std::string& model, const std::string& tif) {
  // The file must hold at least one sample: the mean divides by their number, and the minimum and
  // maximum are dereferenced. The caller therefore asserts that the conversion succeeded first.
  const std::vector<std::uint8_t> bytes = test::read_file(tif);
  std::vector<std::uint16_t> samples;
  // Two bytes make a sample, and the bound i + 1 leaves out a lone last byte. For the 30 x 22
  // plane used here that is 660 samples, from a file of 162 + 1320 = 1482 bytes.
  for (std::size_t i = 162; i + 1 < bytes.size(); i += 2) samples.push_back(load_u16(bytes.data() + i, true));
  std::uint64_t sum = 0;
  for (std::uint16_t v : samples) sum += v;
  const double mean = static_cast<double>(sum) / static_cast<double>(samples.size());
  char line[128];
  std::snprintf(line, sizeof line, "mean=%.3f min=%u max=%u\n", mean,
                static_cast<unsigned>(*std::min_element(samples.begin(), samples.end())),
                static_cast<unsigned>(*std::max_element(samples.begin(), samples.end())));
  // The size is fixed to half of the 60 x 44 file built by the calling test, one sample from each
  // 2 x 2 cell; changing the size there means changing it here.
  return "model=" + model + "\nplane=" + std::to_string(60 / 2) + "x" + std::to_string(44 / 2) + " colour=green\n" +
         line;
}

// Files under folder, as paths relative to it, sorted.
std::vector<std::string> files_under(const fs::path& folder) {
  // generic_string gives '/' as the separator, which the callers' "include/" and "/cmake/kelvane/"
  // rely on. The iterator promises no order, hence the sort.
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// The steps depend on each other: install, configure, build, convert, run. Each of the first four
// is asserted, so a failure stops the test where it arises, with that program's output.
TEST(library_install, the_example_builds_against_the_installed_package_and_runs) {
  const std::string cmake = KELVANE_CMAKE_COMMAND;
  if (!fs::exists(cmake)) GTEST_SKIP() << "cmake not found at " << cmake << ": the installed package is not tried";
  test::temp_dir dir;
  // Prefix and build folder both lie in the temporary folder, so the run neither finds an older
  // installation there nor leaves one behind.
  const std::string prefix = dir.file("prefix");
  const std::string build = dir.file("build");
  const std::string cwd = dir.path().string();

  const test::program_result installed =
      test::run_program(cmake, {"--install", KELVANE_BUILD_DIR, "--prefix", prefix}, cwd);
  ASSERT_EQ(installed.exit_code, 0) << installed;

  // The package: the library, its one header, the package files.
  const std::vector<std::string> files = files_under(prefix);
  const auto has = [&](const std::string& name) { return std::find(files.begin(), files.end(), name) != files.end(); };
  EXPECT_TRUE(has("include/kelvane/kelvane.h"));
  // Counts the files under include/, so a second header that slips into the install rules fails
  // here even though the example would still build.
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.starts_with("include/"); }),
            1)
      << "only the public header is installed";
  // Matches the end of the path only, because the library folder in front of it can differ between
  // systems, such as lib or lib64.
  const auto in_package = [&](const std::string& leaf) {
    return std::any_of(files.begin(), files.end(),
                       [&](const std::string& f) { return f.ends_with("/cmake/kelvane/" + leaf); });
  };
  EXPECT_TRUE(in_package("kelvaneConfig.cmake"));
  EXPECT_TRUE(in_package("kelvaneConfigVersion.cmake"));
  EXPECT_TRUE(in_package("kelvaneTargets.cmake"));
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".a"); }));

  // The example as a project of its own: nothing of the source tree but its
  // own folder, the rest from the prefix.
  const test::program_result configured = test::run_program(
      cmake,
      {"-S", std::string(KELVANE_SOURCE_DIR) + "/examples/plane_stats", "-B", build, "-G", KELVANE_CMAKE_GENERATOR,
       "-DCMAKE_CXX_COMPILER=" KELVANE_CXX_COMPILER, "-DCMAKE_BUILD_TYPE=" KELVANE_BUILD_TYPE,
       "-DCMAKE_PREFIX_PATH=" + prefix},
      cwd);
  ASSERT_EQ(configured.exit_code, 0) << configured;
  // The configure step above was given the generator, compiler and build type of the main build,
  // so the example links to the installed library with a matching toolchain.
  const test::program_result built = test::run_program(cmake, {"--build", build, "-j", "2"}, cwd);
  ASSERT_EQ(built.exit_code, 0) << built;
  const std::string plane_stats = build + "/plane_stats";
  ASSERT_TRUE(fs::exists(plane_stats));

  // A compressed NEF: the example's numbers are those of the program's output.
  test::compressed_nef_plan plan;
  plan.width = 60;
  plan.height = 44;
  plan.samples = test::make_camera_scene(plan.width, plan.height, 77, 40);
  // Takes the first sample of the scene, so the samples have to be filled in before this.
  plan.start_value = plan.samples[0];
  plan.curve = test::camera_curve();
  plan.model = "NIKON D3";
  test::write_file(dir.file("DSC_0077.NEF"), test::build_compressed_nef(plan).bytes);
  // Writes DSC_0077.NEF.TIF beside the input. expected_stats reads that file, so this has to run
  // before the comparison; "-gr" picks the plane the example is expected to describe as green.
  const test::program_result converted = test::run_kelvane({"-gr", "DSC_0077.NEF"}, cwd);
  ASSERT_EQ(converted.exit_code, 0) << converted;
  const test::program_result stats = test::run_program(plane_stats, {"DSC_0077.NEF"}, cwd);
  EXPECT_EQ(stats.exit_code, 0) << stats;
  EXPECT_EQ(stats.out, expected_stats("NIKON D3", dir.file("DSC_0077.NEF.TIF")));

  // A failure is the program's number.
  const test::program_result missing = test::run_program(plane_stats, {"missing.NEF"}, cwd);
  // The example and the program are held to the same text for the same missing file, so a change
  // to one of them alone shows up here.
  EXPECT_EQ(missing.exit_code, 1) << missing;
  EXPECT_EQ(missing.out, "false No.101\n");
  EXPECT_EQ(test::run_kelvane({"missing.NEF"}, cwd).out, "false No.101\n");
}

// The fenced blocks of a Markdown text whose info string is lang, in order.
std::vector<std::string> fenced_blocks(const std::string& text, const std::string& lang) {
  std::vector<std::string> blocks;
  // The newline belongs to the search, so a fence with more words after the language is not
  // matched.
  const std::string open = "```" + lang + "\n";
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const std::size_t begin = at + open.size();
    // Starting at the newline that ends the opening line lets an empty block be closed by the very
    // next line: end is then begin - 1 and the block is an empty string.
    const std::size_t end = text.find("\n```", begin - 1);
    // A block that is not closed is dropped and ends the search.
    if (end == std::string::npos) break;
    // The + 1 keeps the newline of the block's last line.
    blocks.push_back(text.substr(begin, end + 1 - begin));
    // Skips the newline and the three backticks of the closing fence, so that the fence cannot be
    // taken for an opening one.
    at = end + 4;
  }
  return blocks;
}

// The program of docs/library.md, its two files as the page shows them,
// builds against the installed package and runs.
TEST(library_install, the_documented_program_builds_as_shown_and_runs) {
  const std::string cmake = KELVANE_CMAKE_COMMAND;
  if (!fs::exists(cmake)) GTEST_SKIP() << "cmake not found at " << cmake << ": the installed package is not tried";
  const std::string page = test::read_text(std::string(KELVANE_SOURCE_DIR) + "/docs/library.md");
  const std::vector<std::string> cmake_blocks = fenced_blocks(page, "cmake");
  const std::vector<std::string> cpp_blocks = fenced_blocks(page, "cpp");
  // Exactly one block of each language is allowed, since the first is taken as the whole file; a
  // further cmake or cpp example on the page fails here.
  ASSERT_EQ(cmake_blocks.size(), 1u);
  ASSERT_EQ(cpp_blocks.size(), 1u);
  test::temp_dir dir;
  const std::string cwd = dir.path().string();
  const std::string prefix = dir.file("prefix");
  ASSERT_EQ(test::run_program(cmake, {"--install", KELVANE_BUILD_DIR, "--prefix", prefix}, cwd).exit_code, 0);
  // The folder has to exist before the two files of the page are written into it.
  fs::create_directory(dir.file("green_plane"));
  test::write_file(dir.file("green_plane/CMakeLists.txt"),
                   std::vector<std::uint8_t>(cmake_blocks[0].begin(), cmake_blocks[0].end()));
  test::write_file(dir.file("green_plane/green_plane.cpp"),
                   std::vector<std::uint8_t>(cpp_blocks[0].begin(), cpp_blocks[0].end()));
  const test::program_result configured = test::run_program(
      cmake,
      {"-S", dir.file("green_plane"), "-B", dir.file("green_plane/build"), "-G", KELVANE_CMAKE_GENERATOR,
       "-DCMAKE_CXX_COMPILER=" KELVANE_CXX_COMPILER, "-DCMAKE_BUILD_TYPE=" KELVANE_BUILD_TYPE,
       "-DCMAKE_PREFIX_PATH=" + prefix},
      cwd);
  ASSERT_EQ(configured.exit_code, 0) << configured;
  const test::program_result built = test::run_program(cmake, {"--build", dir.file("green_plane/build"), "-j", "2"}, cwd);
  ASSERT_EQ(built.exit_code, 0) << built;
  test::write_file(dir.file("DSC_0001.NEF"), test::read_file(std::string(KELVANE_SOURCE_DIR) + "/examples/DSC_0001.NEF"));
  const test::program_result ran = test::run_program(dir.file("green_plane/build/green_plane"), {"DSC_0001.NEF"}, cwd);
  EXPECT_EQ(ran.exit_code, 0) << ran;
  // rfind with position 0 tests only the beginning, which leaves the value of the first sample
  // open. 160 x 120 is half the 320 x 240 of the sample file.
  EXPECT_EQ(ran.out.rfind("NIKON D70: 160 x 120, first sample ", 0), 0u) << ran.out;
  const test::program_result missing = test::run_program(dir.file("green_plane/build/green_plane"), {"gone.NEF"}, cwd);
  EXPECT_EQ(missing.out, "false No.101\n");
}

// A request for another major version is not met by this package.
TEST(library_install, another_major_version_is_not_found) {
  const std::string cmake = KELVANE_CMAKE_COMMAND;
  if (!fs::exists(cmake)) GTEST_SKIP() << "cmake not found at " << cmake << ": the installed package is not tried";
  test::temp_dir dir;
  const std::string prefix = dir.file("prefix");
  ASSERT_EQ(test::run_program(cmake, {"--install", KELVANE_BUILD_DIR, "--prefix", prefix}, dir.path().string())
                .exit_code,
            0);
  const fs::path project = dir.path() / "other";
  fs::create_directory(project);
  struct version_case {
    const char* requested;
    bool found;
  };
  // "1.0" is the counterpart that shows the project and the prefix work, so that the failure with
  // "2" can be put down to the requested version.
  for (const version_case& c : {version_case{"1.0", true}, version_case{"2", false}}) {
    SCOPED_TRACE(c.requested);
    // The same CMakeLists.txt is written again for each version; REQUIRED turns a package that is
    // not found into a failed configure step.
    test::write_file((project / "CMakeLists.txt").string(), [&] {
      const std::string text = std::string("cmake_minimum_required(VERSION 3.25)\nproject(other LANGUAGES CXX)\n") +
                               "find_package(kelvane " + c.requested + " REQUIRED)\n";
      return std::vector<std::uint8_t>(text.begin(), text.end());
    }());
    // A build folder for each version, because CMake's cache would otherwise carry the package
    // found for "1.0" into the next configure step.
    const std::string build = dir.file(std::string("build-") + c.requested);
    const test::program_result r = test::run_program(
        cmake,
        {"-S", project.string(), "-B", build, "-G", KELVANE_CMAKE_GENERATOR,
         "-DCMAKE_CXX_COMPILER=" KELVANE_CXX_COMPILER, "-DCMAKE_PREFIX_PATH=" + prefix},
        dir.path().string());
    // Only the configure step is run, as find_package is settled there; the project has no target
    // to build.
    EXPECT_EQ(r.exit_code == 0, c.found) << r;
  }
}

#endif

}  // namespace
}  // namespace kelvane
