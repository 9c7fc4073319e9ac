// A folder run under an address-space limit, as on a small machine or in a
// tight container: memory runs out in some conversions (their threads, their
// buffers), and the run must still answer for every file, leave nothing
// behind and go on with the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/camera_nef.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/run_program.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// A folder of six NEFs is converted once without a limit to get the expected outputs, then again
// under each of six rising address-space limits. Standard output must list all the inputs each
// time, while standard error tells which conversions failed. From that set the test decides, file
// by file, whether an output must be absent or equal to the free run's.
#define KELVANE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELVANE_SANITIZED 1
#endif

namespace kelvane {
namespace {

#if !defined(_WIN32) && !defined(KELVANE_SANITIZED)
// Splits at newlines without keeping them. A final newline adds no empty line, but an empty line
// in between is kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}
#endif

TEST(memory_limit_e2e, a_folder_run_answers_for_every_file_when_memory_runs_out) {
#if defined(_WIN32)
  GTEST_SKIP() << "address-space limits are a POSIX shell's ulimit";
#elif defined(KELVANE_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limits leave";
#else
  test::temp_dir dir;
  constexpr std::uint32_t width = 2000, height = 1000;
  const std::vector<std::string> names = {"a.NEF", "b.NEF", "c.NEF", "d.NEF", "e.NEF", "f.NEF"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::vector<std::uint16_t> scene =
        test::make_camera_scene(width, height, static_cast<std::uint32_t>(i + 1), 24);
    test::write_file(dir.file(names[i]), test::build_camera_nef(scene, width, height, test::camera_curve()));
  }
  const std::string folder = test::utf8_string(dir.path());

  // The outputs of a run with room enough.
  const test::program_result free_run = test::run_kelvane({"-a", "-dir", folder}, folder);
  ASSERT_EQ(free_run.exit_code, 0) << free_run;
  std::vector<std::vector<std::uint8_t>> expected;
  std::vector<std::string> expected_lines;
  for (const std::string& name : names) {
    expected.push_back(test::read_file(dir.file(name + ".TIF")));
    std::filesystem::remove(dir.path() / (name + ".TIF"));
    expected_lines.push_back(folder + "/" + name);
  }

  int failures = 0;
  for (const char* limit_kib : {"12000", "20000", "30000", "40000", "60000", "90000"}) {
    SCOPED_TRACE(std::string("ulimit -v ") + limit_kib);
    const test::program_result r = test::run_program(
        "/bin/sh",
        {"-c", std::string("ulimit -v ") + limit_kib + "; exec \"$0\" -a -j 8 -dir \"$1\"", test::kelvane_binary(),
         folder},
        folder);
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r;
    EXPECT_EQ(lines_of(r.out), expected_lines) << r;

    std::set<std::string> failed;
    for (const std::string& line : lines_of(test::without_failure_reasons(r.err))) {
      const std::string::size_type at = line.rfind(": false No.205");
      ASSERT_NE(at, std::string::npos) << "only memory may fail: " << line;
      failed.insert(line.substr(0, at));
    }
    EXPECT_EQ(r.exit_code, failed.empty() ? 0 : 1) << r;
    failures += static_cast<int>(failed.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string output = dir.file(names[i] + ".TIF");
      if (failed.count(expected_lines[i]) != 0) {
        EXPECT_FALSE(test::file_exists(output)) << names[i];
      } else {
        EXPECT_EQ(test::read_file(output), expected[i]) << names[i];
      }
    }
    test::remove_entries_not_in(dir.path(), names);  // throws on anything but outputs
  }
  std::printf("memory_limit_e2e: %d conversions ran out of memory over the limits\n", failures);
#endif
}

// What a folder run prints never depends on how many files it converts at
// once: under each address-space limit, one file at a time and 64 at once
// give the same lines on standard output and on standard error, fail the
// same files, and write the same outputs. (A conversion that runs out of
// memory beside others is tried again alone, and the threads' stacks are
// small.)
TEST(memory_limit_e2e, one_file_at_a_time_and_many_at_once_print_the_same_lines) {
#if defined(_WIN32)
  GTEST_SKIP() << "address-space limits are a POSIX shell's ulimit";
#elif defined(KELVANE_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limits leave";
#else
  test::temp_dir dir;
  std::vector<std::string> names;
  // Files of several sizes and kinds (compressed, and uncompressed ones,
  // whose packed data is read whole), so that at each limit some fit and
  // some may not.
  const std::uint32_t sizes[][2] = {{3000, 2000}, {2000, 1000}, {1200, 800}, {600, 400}};
  for (int copy = 0; copy < 4; ++copy)
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint32_t w = sizes[k][0], h = sizes[k][1];
      const std::vector<std::uint16_t> scene =
          test::make_camera_scene(w, h, static_cast<std::uint32_t>(copy * 4 + k + 1), 24);
      std::string name = std::string(1, static_cast<char>('a' + copy)) + std::to_string(k) + ".NEF";
      test::write_file(dir.file(name), test::build_camera_nef(scene, w, h, test::camera_curve()));
      names.push_back(name);
      test::nef_layout layout;
      layout.width = 2 * w;
      layout.height = h;
      layout.compression = 1;
      std::vector<std::uint16_t> samples(std::size_t{2} * w * h);
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = scene[i / 2];
      layout.data = test::pack_12bit(samples);
      name = std::string(1, static_cast<char>('a' + copy)) + std::to_string(k) + "u.NEF";
      test::write_file(dir.file(name), test::build_nef(layout).bytes);
      names.push_back(name);
    }
  const std::string folder = test::utf8_string(dir.path());
  const auto run_with = [&](const char* limit_kib, const char* jobs) {
    return test::run_program("/bin/sh",
                             {"-c", std::string("ulimit -v ") + limit_kib + "; exec \"$0\" -a -j " + jobs + " -dir \"$1\"",
                              test::kelvane_binary(), folder},
                             folder);
  };
  const auto outputs = [&] {
    std::vector<std::vector<std::uint8_t>> out;
    for (const std::string& name : names)
      out.push_back(test::file_exists(dir.file(name + ".TIF")) ? test::read_file(dir.file(name + ".TIF"))
                                                               : std::vector<std::uint8_t>{});
    return out;
  };
  int differing_failures = 0;
  // Limits clear of the few KiB about what a file needs: there, whether it
  // converts depends on what the allocator still holds from the
  // conversions before it, and so on the order they ran in.
  for (const char* limit_kib : {"3500", "4500", "5000", "5500", "8000", "20000", "100000"}) {
    SCOPED_TRACE(std::string("ulimit -v ") + limit_kib);
    const test::program_result serial = run_with(limit_kib, "1");
    const std::vector<std::vector<std::uint8_t>> serial_outputs = outputs();
    test::remove_entries_not_in(dir.path(), names);
    const test::program_result parallel = run_with(limit_kib, "64");
    EXPECT_EQ(parallel.out, serial.out);
    EXPECT_EQ(parallel.err, serial.err);
    EXPECT_EQ(parallel.exit_code, serial.exit_code);
    EXPECT_EQ(outputs(), serial_outputs);
    if (parallel.err != serial.err) {
      ++differing_failures;
      std::printf("memory_limit_e2e: ulimit -v %s: the lines differ\n", limit_kib);
    }
    test::remove_entries_not_in(dir.path(), names);
    std::printf("memory_limit_e2e: ulimit -v %s: %zu of %zu files failed\n", limit_kib,
                static_cast<std::size_t>(std::count(serial.err.begin(), serial.err.end(), '\n')), names.size());
  }
  EXPECT_EQ(differing_failures, 0);
#endif
}

}  // namespace
}  // namespace kelvane
