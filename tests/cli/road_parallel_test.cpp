// The whole road of a compressed NEF, decoded by several threads with a
// small parallel threshold and small chunks, against the same road decoded
// by one thread: on many random, cut, bit-flipped and noisy files, the same
// status and the same output bytes (or no output); also when the file
// shrinks after it was opened and walked, and when memory runs out in the
// parallel decoder; and that no conversion leaves a thread behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/road.h"
#include "core/status_table.h"
#include "container/input_file.h"
#include "container/tiff_walk.h"
#include "decode/raw_layout.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/heap_meter.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/process_threads.h"
#include "tests/support/road_walked.h"
#include "tests/support/thread_runs.h"

namespace kelvane {
namespace {

using result = test::road_run;

result convert(const std::string& path, std::uint32_t plane, const decode_tuning& tuning) {
  output_options options;
  options.plane_selector = plane;
  raw_image_info info;
  result r;
  r.printed = printed_status(raw_format::nef, run_road(path.c_str(), raw_format::nef, &info, &options, 1.0, &tuning));
  test::take_output(path + ".TIF", &r);
  return r;
}

// The road after the walk, on a file opened and walked, then cut to keep
// bytes (it shrinks under the run).
result convert_shrunk(const std::string& path, const std::vector<std::uint8_t>& bytes, std::size_t keep,
                      std::uint32_t plane, const decode_tuning& tuning) {
  test::write_file(path, bytes);
  result r;
  {
    input_file file;
    if (!file.open(path.c_str())) {
      ADD_FAILURE() << "cannot open " << path;
      return r;
    }
    raw_image_info info;
    const int walked = walk_tiff_directories(file, tiff_walk_kind::nef, &info);
    if (walked != walk_ok) {
      ADD_FAILURE() << "the walk gave " << walked;
      return r;
    }
    std::filesystem::resize_file(test::utf8_path(path), keep);
    output_options options;
    options.plane_selector = plane;
    r.printed = printed_status(raw_format::nef,
                               run_road_walked(file, path.c_str(), raw_format::nef, &info, &options, 1.0, &tuning));
  }
  test::take_output(path + ".TIF", &r);
  return r;
}

using test::damage;

constexpr std::uint32_t planes[] = {plane_gb, plane_r, plane_b, plane_gr, plane_all};

TEST(road_parallel, matches_the_serial_road_on_random_cut_and_flipped_files) {
  test::temp_dir dir;
  const std::string path = dir.file("in.NEF");
  const struct {
    damage kind;
    const char* name;
  } kinds[] = {{damage::none, "whole"},         {damage::cut, "cut short"},
               {damage::flipped, "bits flipped"}, {damage::noise, "noise"},
               {damage::ones, "runs of 1-bits"}, {damage::trailing, "bytes after the stream"}};
  std::mt19937 rng(1234);
  int failed = 0;
  int converted = 0;
  for (const auto& kind : kinds) {
    for (int round = 0; round < 40; ++round) {
      test::compressed_nef_plan plan;
      plan.width = 2 + rng() % 300;
      plan.height = 2 + rng() % 40;
      plan.start_value = static_cast<std::uint16_t>(1500 + rng() % 1000);
      plan.samples = test::make_camera_scene(plan.width, plan.height, rng(), 12);
      if (kind.kind == damage::trailing) plan.trailing = test::random_bytes(1 + rng() % 3000, rng());
      test::nef_file f = test::build_compressed_nef(plan);
      ASSERT_FALSE(f.bytes.empty());
      std::vector<std::uint8_t>& b = f.bytes;
      std::uint64_t keep = b.size();
      test::damage_stream(kind.kind, rng, f.data_offset, &b, &keep);
      b.resize(static_cast<std::size_t>(keep));
      test::write_file(path, b);
      const std::uint32_t plane = planes[rng() % 5];
      const unsigned threads = 2 + rng() % 7;
      const std::size_t chunk = 1 + rng() % 200;
      SCOPED_TRACE(testing::Message() << kind.name << ", " << plan.width << " x " << plan.height << ", plane "
                                      << plane << ", " << threads << " threads, chunks of " << chunk);
      const result serial = convert(path, plane, test::one_thread_tuning());
      const result parallel = convert(path, plane, test::several_threads_tuning(threads, chunk));
      test::expect_same_run(serial, parallel);
      (serial.printed == 0 ? converted : failed) += 1;
    }
  }
  // Both outcomes are well covered.
  EXPECT_GT(converted, 60);
  EXPECT_GT(failed, 40);
}

TEST(road_parallel, a_file_that_shrinks_under_the_run_gives_the_same_status_either_way) {
  // The file is cut after it was opened and walked: before the stream, in
  // it, just after the image's last byte, and in bytes past the image that
  // the stream's length still counts.
  test::temp_dir dir;
  const std::string path = dir.file("in.NEF");
  std::mt19937 rng(8);
  for (const bool padded : {false, true}) {
    test::compressed_nef_plan plan;
    plan.width = 160;
    plan.height = 60;
    plan.start_value = 2048;
    plan.samples = test::make_camera_scene(plan.width, plan.height, 4, 12);
    const test::nef_file bare = test::build_compressed_nef(plan);
    const std::size_t image_end = bare.bytes.size();
    if (padded) plan.trailing.assign(4096, 0x00);
    const test::nef_file f = test::build_compressed_nef(plan);
    ASSERT_FALSE(f.bytes.empty());
    std::vector<std::size_t> keeps = {0, f.data_offset / 2, f.data_offset, f.data_offset + 1, image_end - 1,
                                      image_end, f.bytes.size() - 1};
    if (padded) keeps.push_back(image_end + 40);
    for (int k = 0; k < 12; ++k) keeps.push_back(f.data_offset + rng() % (f.bytes.size() - f.data_offset));
    for (const std::size_t keep : keeps) {
      for (const std::uint32_t plane : {plane_gb, plane_all}) {
        SCOPED_TRACE(testing::Message() << (padded ? "padded" : "bare") << " stream, the file cut to " << keep
                                        << " of " << f.bytes.size() << " bytes, plane " << plane);
        const result serial = convert_shrunk(path, f.bytes, keep, plane, test::one_thread_tuning());
        for (const unsigned threads : {2u, 5u}) {
          const result parallel = convert_shrunk(path, f.bytes, keep, plane, test::several_threads_tuning(threads, 64));
          test::expect_same_run(serial, parallel);
        }
        // The image is whole in what is left: it converts.
        if (keep >= image_end) {
          EXPECT_EQ(serial.printed, 0);
        } else {
          EXPECT_EQ(serial.printed, 204);
        }
      }
    }
  }
}

TEST(road_parallel, memory_that_runs_out_in_the_parallel_decoder_leaves_the_work_to_the_serial_one) {
  // A flat image takes far fewer bits a sample than the parallel decoder's
  // buffers are made for, so they grow in the run, after samples have gone
  // out: an allocation that fails there, or anywhere else the parallel
  // decoder asks for memory, leaves the rest to the serial decoder, and the
  // output is the same. Only memory the serial road needs as well gives the
  // memory status.
  test::temp_dir dir;
  const std::string path = dir.file("in.NEF");
  test::compressed_nef_plan plan;
  plan.width = 1024;
  plan.height = 320;
  plan.start_value = 2048;
  plan.samples.assign(std::size_t{plan.width} * plan.height, 2048);
  for (std::size_t i = plan.samples.size() * 3 / 4; i < plan.samples.size(); ++i)
    plan.samples[i] = static_cast<std::uint16_t>(1000 + (i * 7919) % 2000);  // a busy last quarter
  const test::nef_file f = test::build_compressed_nef(plan);
  ASSERT_FALSE(f.bytes.empty());
  test::write_file(path, f.bytes);
  for (const std::uint32_t plane : {plane_gb, plane_all}) {
    SCOPED_TRACE(plane);
    const result expected = convert(path, plane, test::one_thread_tuning());
    ASSERT_EQ(expected.printed, 0);
    std::size_t serial_allocations = 0;
    {
      test::failing_allocation count(~std::size_t{0});
      convert(path, plane, test::one_thread_tuning());
      serial_allocations = count.made();
    }
    const decode_tuning tuning = test::several_threads_tuning(3, 16 << 10);
    int fell_back = 0;
    int memory_status = 0;
    bool finished = false;
    for (std::size_t n = 1; n < 20000 && !finished; ++n) {
      result r;
      {
        test::failing_allocation fail(n);
        output_options options;
        options.plane_selector = plane;
        raw_image_info info;
        r.printed =
            printed_status(raw_format::nef, run_road(path.c_str(), raw_format::nef, &info, &options, 1.0, &tuning));
        finished = !fail.failed();
      }
      test::take_output(path + ".TIF", &r);
      if (r.printed == 0) {
        ASSERT_EQ(r.output, expected.output) << "allocation " << n;
        fell_back += !finished;
      } else {
        ASSERT_EQ(r.printed, 205) << "allocation " << n;
        ASSERT_FALSE(r.written) << "allocation " << n;
        ++memory_status;
      }
    }
    EXPECT_TRUE(finished);
    // Most allocations are the parallel decoder's, and none of those fails the run.
    EXPECT_GT(fell_back, 0);
    EXPECT_LE(static_cast<std::size_t>(memory_status), serial_allocations + 2);
  }
}

using test::process_threads;

// The threads a parallel decode makes are joined before the road returns,
// however it ends: converted, failed in the decoder, of a kind no thread
// decodes, or stopped in the walk.
TEST(road_parallel, no_conversion_leaves_a_thread_behind) {
  const std::size_t before = process_threads();
  if (before == 0) GTEST_SKIP() << "this system does not list a process's threads";
  test::temp_dir dir;
  test::compressed_nef_plan plan;
  plan.width = 300;
  plan.height = 60;
  plan.samples = test::make_camera_scene(plan.width, plan.height, 77, 12);
  const test::nef_file compressed = test::build_compressed_nef(plan);
  std::vector<std::uint8_t> cut = compressed.bytes;
  cut.resize(compressed.data_offset + (cut.size() - compressed.data_offset) / 2);
  test::nef_layout layout;
  layout.width = 300;
  layout.height = 60;
  layout.data = test::pack_12bit(test::make_camera_scene(300, 60, 78, 12));
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool converts;
  } cases[] = {
      {"compressed", compressed.bytes, true},
      {"compressed, cut", cut, false},
      {"uncompressed", test::build_nef(layout).bytes, true},
      {"not a NEF", test::random_bytes(5000, 79), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("t.NEF");
    test::write_file(path, c.bytes);
    for (const unsigned threads : {2u, 5u}) {
      const result r = convert(path, plane_all, test::several_threads_tuning(threads, 100));
      EXPECT_EQ(r.printed == 0, c.converts) << r.printed;
      EXPECT_EQ(test::threads_once_settled(before), before);
    }
  }
}

}  // namespace
}  // namespace kelvane
