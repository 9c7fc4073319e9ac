// The whole road of a compressed PEF and of a CRW image, decoded by several
// threads with a small parallel threshold and small chunks, against the same
// road decoded by one thread: on many random, cut, bit-flipped and noisy
// files, the same printed status and the same output bytes (or no output);
// also when the file shrinks after it was opened and walked, some way into
// the stream (the bytes the walk read last may still be in the input's
// buffer, which one thread reads through and several do not).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/road.h"
#include "core/status_table.h"
#include "container/crw_reader.h"
#include "container/input_file.h"
#include "container/tiff_walk.h"
#include "decode/raw_layout.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/heap_meter.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"
#include "tests/support/road_walked.h"
#include "tests/support/thread_runs.h"

namespace kelvane {
namespace {

using result = test::road_run;

output_options options_for(std::uint32_t plane, raw_format format) {
  output_options options;
  options.plane_selector = plane;
  options.crw_images = format == raw_format::crw;
  return options;
}

// The road on the file at path; keep: the file is cut to that many bytes
// after it was opened and walked (it shrinks under the run).
result convert(const std::string& path, raw_format format, std::uint32_t plane, const decode_tuning& tuning,
               std::uint64_t keep = ~std::uint64_t{0}) {
  result r;
  const output_options options = options_for(plane, format);
  {
    input_file file;
    if (!file.open(path.c_str())) {
      ADD_FAILURE() << "cannot open " << path;
      return r;
    }
    raw_image_info info;
    const int walked = traits_of(format).walk(file, &info);
    if (walked == 0) {
      if (keep != ~std::uint64_t{0}) std::filesystem::resize_file(test::utf8_path(path), keep);
      r.printed = printed_status(format, run_road_walked(file, path.c_str(), format, &info, &options, 1.0, &tuning));
    } else {
      r.printed = printed_status(format, run_road(path.c_str(), format, &info, &options, 1.0, &tuning));
    }
  }
  test::take_output(path + ".TIF", &r);
  return r;
}

using test::damage;
using test::damage_stream;

constexpr std::uint32_t planes[] = {plane_gb, plane_r, plane_b, plane_gr, plane_all};
constexpr damage kinds[] = {damage::none, damage::cut, damage::flipped, damage::noise, damage::ones};

TEST(road_parallel_pef, matches_the_one_thread_road_on_random_cut_and_flipped_files) {
  test::temp_dir dir;
  const std::string path = dir.file("in.PEF");
  std::mt19937 rng(4321);
  int outcomes[2] = {};
  for (const damage kind : kinds) {
    for (int round = 0; round < 30; ++round) {
      const unsigned bits = round % 2 ? 14 : 12;
      const std::uint32_t w = 2 + rng() % 300;
      const std::uint32_t h = 2 + rng() % 40;
      const pef_codes codes = rng() % 2 ? test::camera_pef_codes(bits) : test::random_pef_codes(rng, bits, true);
      test::pef_huffman_plan plan;
      plan.big_endian = rng() % 2 == 0;
      const test::pef_huffman_file f =
          test::build_pef_huffman(plan, test::pef_scene(w, h, bits, rng()), w, h, bits, codes);
      std::vector<std::uint8_t> bytes = f.bytes;
      std::uint64_t keep = ~std::uint64_t{0};
      damage_stream(kind, rng, f.data_offset, &bytes, &keep);
      if (keep < bytes.size()) bytes.resize(keep);  // a file cut short
      keep = ~std::uint64_t{0};
      const std::uint32_t plane = planes[rng() % 5];
      const unsigned threads = 2 + rng() % 7;
      const std::size_t chunk = 1 + rng() % 200;
      SCOPED_TRACE(testing::Message() << "damage " << static_cast<int>(kind) << ", " << bits << "-bit " << w << " x "
                                      << h << ", plane " << plane << ", " << threads << " threads, chunks of "
                                      << chunk);
      test::write_file(path, bytes);
      const result serial = convert(path, raw_format::pef, plane, test::one_thread_tuning(), keep);
      test::write_file(path, bytes);
      const result parallel = convert(path, raw_format::pef, plane, test::several_threads_tuning(threads, chunk), keep);
      test::expect_same_run(serial, parallel);
      outcomes[serial.printed == 0] += 1;
    }
  }
  EXPECT_GT(outcomes[1], 40);
  EXPECT_GT(outcomes[0], 40);
}

TEST(road_parallel_crw, matches_the_one_thread_road_on_random_cut_and_flipped_files) {
  test::temp_dir dir;
  const std::string path = dir.file("in.CRW");
  std::mt19937 rng(8765);
  int outcomes[2] = {};
  for (const damage kind : kinds) {
    for (int round = 0; round < 24; ++round) {
      test::crw_file_plan plan;
      plan.width = 8 * (3 + rng() % 60);
      plan.height = 22 + rng() % 40;
      while ((std::uint64_t{plan.width} * plan.height) % 64 != 0) ++plan.height;
      plan.low_bits = rng() % 2 == 0;
      plan.big_endian = rng() % 2 == 0;
      plan.coding.table_set = static_cast<unsigned>(rng() % 3);
      const std::vector<std::uint16_t> scene = test::make_camera_scene(plan.width, plan.height, rng(), 4 + rng() % 40);
      plan.samples.resize(scene.size());
      for (std::size_t i = 0; i < scene.size(); ++i)
        plan.samples[i] = static_cast<std::uint16_t>(scene[i] & (plan.low_bits ? 4095 : 1023));
      // A stream cut short, its record with it (the heaps after it stay whole).
      if (kind == damage::cut) plan.stream_cut = 1 + rng() % 2000;
      const test::crw_file f = test::build_crw_file(plan);
      ASSERT_FALSE(f.bytes.empty());
      std::vector<std::uint8_t> bytes = f.bytes;
      std::uint64_t keep = ~std::uint64_t{0};
      // Damage within the stream only: the heaps after it stay readable.
      std::vector<std::uint8_t> stream(bytes.begin() + static_cast<std::ptrdiff_t>(f.stream_offset),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(f.stream_offset + f.stream_size));
      if (!stream.empty()) damage_stream(kind == damage::cut ? damage::none : kind, rng, 0, &stream, &keep);
      std::copy(stream.begin(), stream.end(), bytes.begin() + static_cast<std::ptrdiff_t>(f.stream_offset));
      const std::uint32_t plane = planes[rng() % 5];
      const unsigned threads = 2 + rng() % 7;
      const std::size_t chunk = 1 + rng() % 400;
      SCOPED_TRACE(testing::Message() << "damage " << static_cast<int>(kind) << ", " << plan.width << " x "
                                      << plan.height << ", plane " << plane << ", " << threads
                                      << " threads, chunks of " << chunk);
      test::write_file(path, bytes);
      const result serial = convert(path, raw_format::crw, plane, test::one_thread_tuning(), keep);
      test::write_file(path, bytes);
      const result parallel = convert(path, raw_format::crw, plane, test::several_threads_tuning(threads, chunk), keep);
      test::expect_same_run(serial, parallel);
      outcomes[serial.printed == 0] += 1;
    }
  }
  EXPECT_GT(outcomes[1], 30);
  EXPECT_GT(outcomes[0], 30);
}

TEST(road_parallel, pef_and_crw_files_that_shrink_under_the_run_give_the_same_status_either_way) {
  // Large enough that the cut lies well past anything the walk read.
  test::temp_dir dir;
  std::mt19937 rng(12);
  constexpr std::uint64_t past_the_walk = 64 << 10;
  for (const raw_format format : {raw_format::pef, raw_format::crw}) {
    const std::string path = dir.file(format == raw_format::pef ? "big.PEF" : "big.CRW");
    std::vector<std::uint8_t> bytes;
    std::uint64_t stream = 0;
    std::uint64_t stream_end = 0;
    if (format == raw_format::pef) {
      const test::pef_huffman_file f = test::build_pef_huffman(test::pef_huffman_plan{}, test::pef_scene(1200, 300, 14, 3),
                                                              1200, 300, 14, test::camera_pef_codes(14));
      bytes = f.bytes;
      stream = f.data_offset;
      stream_end = bytes.size();
    } else {
      test::crw_file_plan plan;
      plan.width = 1200;
      plan.height = 320;
      plan.low_bits = true;
      const std::vector<std::uint16_t> scene = test::make_camera_scene(1200, 320, 3, 24);
      for (const std::uint16_t v : scene) plan.samples.push_back(static_cast<std::uint16_t>(v & 4095));
      const test::crw_file f = test::build_crw_file(plan);
      bytes = f.bytes;
      stream = f.stream_offset;
      stream_end = f.stream_offset + f.stream_size;
    }
    ASSERT_GT(stream_end, stream + 2 * past_the_walk);
    for (int k = 0; k < 8; ++k) {
      const std::uint64_t keep = stream + past_the_walk + rng() % (stream_end - stream - past_the_walk);
      for (const std::uint32_t plane : {plane_gb, plane_all}) {
        SCOPED_TRACE(testing::Message() << (format == raw_format::pef ? "PEF" : "CRW") << " cut to " << keep << " of "
                                        << bytes.size() << ", plane " << plane);
        test::write_file(path, bytes);
        const result serial = convert(path, format, plane, test::one_thread_tuning(), keep);
        EXPECT_NE(serial.printed, 0);
        for (const unsigned threads : {2u, 5u}) {
          test::write_file(path, bytes);
          test::expect_same_run(serial, convert(path, format, plane, test::several_threads_tuning(threads, 4096), keep));
        }
      }
    }
  }
}

TEST(road_parallel, memory_that_runs_out_in_the_pef_or_crw_parallel_decoder_leaves_the_work_to_one_thread) {
  // Allocations fail one after another: one in the parallel decoder, before
  // or after samples went out, leaves the rest to the one-pass decoder and
  // the output is the same; only memory the one-thread road needs as well
  // fails the run, and then nothing is written.
  test::temp_dir dir;
  for (const raw_format format : {raw_format::pef, raw_format::crw}) {
    const std::string path = dir.file(format == raw_format::pef ? "m.PEF" : "m.CRW");
    if (format == raw_format::pef) {
      test::write_file(path, test::build_pef_huffman(test::pef_huffman_plan{}, test::pef_scene(600, 200, 12, 8), 600,
                                                     200, 12, test::camera_pef_codes(12))
                                 .bytes);
    } else {
      test::crw_file_plan plan;
      plan.width = 640;
      plan.height = 200;
      // Flat for most of it: far fewer bits a block than the buffers are made for.
      plan.samples.assign(std::size_t{640} * 200, 600);
      for (std::size_t i = plan.samples.size() * 3 / 4; i < plan.samples.size(); ++i)
        plan.samples[i] = static_cast<std::uint16_t>(100 + (i * 7919) % 800);
      test::write_file(path, test::build_crw_file(plan).bytes);
    }
    for (const std::uint32_t plane : {plane_gb, plane_all}) {
      SCOPED_TRACE(testing::Message() << (format == raw_format::pef ? "PEF" : "CRW") << ", plane " << plane);
      const result expected = convert(path, format, plane, test::one_thread_tuning());
      ASSERT_EQ(expected.printed, 0);
      std::size_t serial_allocations = 0;
      {
        test::failing_allocation count(~std::size_t{0});
        convert(path, format, plane, test::one_thread_tuning());
        serial_allocations = count.made();
      }
      const decode_tuning tuning = test::several_threads_tuning(3, 4096);
      int fell_back = 0;
      int failed = 0;
      bool finished = false;
      for (std::size_t n = 1; n < 20000 && !finished; ++n) {
        result r;
        {
          test::failing_allocation fail(n);
          const output_options options = options_for(plane, format);
          raw_image_info info;
          r.printed = printed_status(format, run_road(path.c_str(), format, &info, &options, 1.0, &tuning));
          finished = !fail.failed();
        }
        test::take_output(path + ".TIF", &r);
        if (r.printed == 0) {
          ASSERT_EQ(r.output, expected.output) << "allocation " << n;
          fell_back += !finished;
        } else {
          ASSERT_FALSE(r.written) << "allocation " << n;
          ++failed;
        }
      }
      EXPECT_TRUE(finished);
      EXPECT_GT(fell_back, 0);
      EXPECT_LE(static_cast<std::size_t>(failed), serial_allocations + 2);
    }
  }
}

}  // namespace
}  // namespace kelvane
