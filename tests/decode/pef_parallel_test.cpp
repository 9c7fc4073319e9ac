// The parallel Pentax decoder against the one-pass decoder, both through
// decode_pef_huffman with the tuning that chooses them (a parallel threshold
// of 0 and small chunks): the same rows of every plane and the same status
// on scenes, random tables (whose patterns that begin no code make chunk
// parses start again), flat images, damaged streams and values out of range.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "container/input_file.h"
#include "decode/pef_huffman.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/files.h"
#include "tests/support/heap_meter.h"
#include "tests/support/pef_huffman_encoder.h"
#include "tests/support/thread_runs.h"

namespace kelvane {
namespace {

struct outcome {
  int status = -1;
  std::vector<std::uint16_t> samples;
};

std::vector<plane_geometry> geometries(std::uint32_t width, std::uint32_t height) {
  std::vector<plane_geometry> g = {test::whole_mosaic_of(width, height)};
  for (std::uint32_t ro = 0; ro < 2; ++ro)
    for (std::uint32_t co = 0; co < 2; ++co) g.push_back(test::plane_of(width, height, ro, co));
  return g;
}

// A stream in a file of its own, after a few lead bytes, decoded as often as asked.
class pef_file {
 public:
  pef_file(const test::temp_dir& dir, const std::vector<std::uint8_t>& stream, std::uint32_t width,
           std::uint32_t height, unsigned bits, const pef_codes& codes)
      : path_(dir.file("p.PEF")) {
    std::vector<std::uint8_t> bytes(29 + stream.size(), 0x5A);
    std::copy(stream.begin(), stream.end(), bytes.begin() + 29);
    test::write_file(path_, bytes);
    layout_.kind = raw_kind::pef_huffman;
    layout_.width = width;
    layout_.height = height;
    layout_.pef().bits = bits;
    layout_.data_offset = 29;
    layout_.byte_count = stream.size();
    layout_.pef().table = codes;
  }
  outcome decode(const plane_geometry& g, const decode_tuning& tuning) const {
    input_file file;
    EXPECT_TRUE(file.open(path_.c_str()));
    test::collecting_sink sink(g);
    outcome o;
    o.status = decode_pef_huffman(file, layout_, sink, tuning);
    o.samples = std::move(sink.samples);
    return o;
  }
  // Several threads against one, on every plane; the one-thread outcome of
  // the whole mosaic.
  outcome expect_same(unsigned threads, std::size_t chunk, const char* what) const {
    outcome whole;
    for (const plane_geometry& g : geometries(layout_.width, layout_.height)) {
      SCOPED_TRACE(testing::Message() << what << ": " << layout_.pef().bits << "-bit " << layout_.width << " x "
                                      << layout_.height << ", geometry " << g.whole_mosaic << "/" << g.row_offset
                                      << "/" << g.column_offset << ", " << threads << " threads, chunks of "
                                      << chunk);
      const outcome a = decode(g, test::one_thread_tuning());
      const outcome b = decode(g, test::several_threads_tuning(threads, chunk));
      EXPECT_EQ(b.status, a.status);
      if (a.status == 0) {
        EXPECT_EQ(b.samples, a.samples);
      }
      if (g.whole_mosaic) whole = a;
    }
    return whole;
  }

 private:
  std::string path_;
  raw_layout layout_;
};

TEST(pef_parallel, matches_the_one_pass_decoder_on_camera_scenes) {
  test::temp_dir dir;
  const struct {
    std::uint32_t w, h;
  } sizes[] = {{1, 1}, {3, 7}, {17, 9}, {64, 33}, {301, 40}, {1024, 96}, {1, 3000}, {5000, 3}};
  unsigned seed = 1;
  for (const unsigned bits : {12u, 14u}) {
    const pef_codes codes = test::camera_pef_codes(bits);
    for (const auto& size : sizes) {
      const std::vector<std::uint16_t> scene = test::pef_scene(size.w, size.h, bits, seed++);
      const pef_file f(dir, test::encode_pef_huffman(scene, size.w, size.h, codes), size.w, size.h, bits, codes);
      for (const std::size_t chunk : {std::size_t{3}, std::size_t{40}, std::size_t{997}, std::size_t{16384}})
        for (const unsigned threads : {2u, 3u, 8u}) {
          if (chunk < 10 && scene.size() > 20000) continue;  // tens of thousands of chunks add little
          const outcome whole = f.expect_same(threads, chunk, "scene");
          ASSERT_EQ(whole.status, 0);
          ASSERT_EQ(whole.samples, scene);
        }
    }
  }
}

TEST(pef_parallel, matches_under_random_tables_and_on_flat_images) {
  // Random tables leave many bit patterns that begin no code, and a flat
  // image is one short code over and over, which most bit phases never leave.
  test::temp_dir dir;
  std::mt19937 rng(21);
  for (int round = 0; round < 40; ++round) {
    const unsigned bits = round % 2 ? 14 : 12;
    const std::uint32_t w = 2 + rng() % 400;
    const std::uint32_t h = 1 + rng() % 30;
    const pef_codes codes = test::random_pef_codes(rng, bits, rng() % 2 == 0);
    std::vector<std::uint16_t> image(std::size_t{w} * h);
    const unsigned top = (1u << bits) - 1;
    switch (round % 4) {
      case 0: for (auto& v : image) v = static_cast<std::uint16_t>(rng() % (top + 1)); break;
      case 1: for (auto& v : image) v = static_cast<std::uint16_t>(top / 3); break;  // flat
      case 2:
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint16_t>(100 + ((i / 2) % 2) * 3);
        break;
      default: image = test::pef_scene(w, h, bits, rng()); break;
    }
    const pef_file f(dir, test::encode_pef_huffman(image, w, h, codes, rng() % 2 == 0), w, h, bits, codes);
    const outcome whole = f.expect_same(2 + rng() % 7, 1 + rng() % 300, "random table");
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(whole.samples, image);
  }
}

TEST(pef_parallel, gives_the_one_pass_status_on_damaged_streams) {
  test::temp_dir dir;
  std::mt19937 rng(99);
  int statuses[3] = {};
  for (int round = 0; round < 240; ++round) {
    const unsigned bits = round % 2 ? 14 : 12;
    const std::uint32_t w = 2 + rng() % 300;
    const std::uint32_t h = 1 + rng() % 30;
    const pef_codes codes = rng() % 2 ? test::camera_pef_codes(bits) : test::random_pef_codes(rng, bits, true);
    const std::vector<std::uint16_t> scene = test::pef_scene(w, h, bits, rng());
    std::vector<std::uint8_t> stream = test::encode_pef_huffman(scene, w, h, codes);
    switch (round / 2 % 4) {
      case 0: stream.resize(stream.size() * (rng() % 100) / 100); break;  // cut short
      case 1:
        for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k)
          stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 2:  // runs of 1-bits, which begin no code under most tables
        for (std::size_t k = rng() % stream.size(), n = 0; k < stream.size() && n < 4; ++k, ++n) stream[k] = 0xFF;
        break;
      default:
        for (std::size_t k = rng() % stream.size(); k < stream.size(); ++k) stream[k] = static_cast<std::uint8_t>(rng());
        break;
    }
    const pef_file f(dir, stream, w, h, bits, codes);
    const outcome whole = f.expect_same(2 + rng() % 7, 1 + rng() % 200, "damaged");
    statuses[whole.status == 0 ? 0 : whole.status == pef_bad_stream ? 1 : 2] += 1;
  }
  // Every outcome is well covered.
  EXPECT_GT(statuses[0], 20);
  EXPECT_GT(statuses[1], 40);
  EXPECT_GT(statuses[2], 40);
}

TEST(pef_parallel, a_value_out_of_range_comes_before_a_later_end_or_bad_code) {
  // 14-bit codes read as 12-bit data: the one value above 4095 is a range
  // fault wherever the stream ends or breaks after it, and none where it
  // ends before it. Chunks join in order, and the fault may lie a chunk or
  // many before the symbol that stops the true parse.
  test::temp_dir dir;
  const pef_codes codes = test::camera_pef_codes(14);
  const std::uint32_t w = 200;
  const std::uint32_t h = 60;
  for (const std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{w * 7 + 1}, std::size_t{w * h / 2},
                               std::size_t{w * h - 1}}) {
    std::vector<std::uint16_t> image = test::pef_scene(w, h, 12, static_cast<unsigned>(at));
    image[at] = 5000;
    const std::vector<std::uint8_t> stream = test::encode_pef_huffman(image, w, h, codes);
    std::vector<std::vector<std::uint8_t>> streams = {stream};
    for (const std::size_t keep : {stream.size() / 8, stream.size() / 2, stream.size() - 3, stream.size() - 1})
      streams.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
    std::vector<std::uint8_t> broken = stream;
    for (std::size_t k = stream.size() * 9 / 10; k < stream.size(); ++k) broken[k] = 0xFF;
    streams.push_back(broken);
    int range_faults = 0;
    for (const std::vector<std::uint8_t>& s : streams) {
      const pef_file f(dir, s, w, h, 12, codes);
      for (const std::size_t chunk : {std::size_t{7}, std::size_t{300}})
        for (const unsigned threads : {2u, 5u}) {
          const outcome whole = f.expect_same(threads, chunk, "out of range");
          EXPECT_NE(whole.status, 0);
          range_faults += whole.status == pef_bad_stream;
        }
    }
    EXPECT_GT(range_faults, 0) << "at " << at;
  }
}

TEST(pef_parallel, several_threads_hold_small_buffers_never_the_stream) {
  test::temp_dir dir;
  const pef_codes codes = test::camera_pef_codes(14);
  const std::uint32_t w = 3000;
  const std::uint32_t h = 2000;
  const std::vector<std::uint16_t> scene = test::pef_scene(w, h, 14, 3);
  const std::vector<std::uint8_t> stream = test::encode_pef_huffman(scene, w, h, codes);
  const pef_file f(dir, stream, w, h, 14, codes);
  // A sink that keeps nothing, so only the decoder's own memory counts.
  struct null_sink final : row_sink {
    std::vector<output_sample> row_, table_;
    explicit null_sink(const plane_geometry& pg) : row_(pg.out_width), table_(sink_table_size) {
      geometry = pg;
      table = table_.data();
    }
    output_sample* row() override { return row_.data(); }
    void row_done() override {}
    void write_samples(const output_sample*, std::size_t) override {}
  };
  std::size_t peak[2] = {};
  const unsigned threads[2] = {3, 12};
  for (int k = 0; k < 2; ++k) {
    input_file file;
    ASSERT_TRUE(file.open(dir.file("p.PEF").c_str()));
    raw_layout layout;
    layout.kind = raw_kind::pef_huffman;
    layout.width = w;
    layout.height = h;
    layout.pef().bits = 14;
    layout.data_offset = 29;
    layout.byte_count = stream.size();
    layout.pef().table = codes;
    const decode_tuning tuning = test::several_threads_tuning(threads[k], std::size_t{64} << 10);
    null_sink sink(test::plane_of(w, h, 1, 0));
    test::heap_meter meter;
    EXPECT_EQ(decode_pef_huffman(file, layout, sink, tuning), 0);
    peak[k] = meter.peak();
  }
  const std::size_t mib = std::size_t{1} << 20;
  EXPECT_LT(peak[0], 4 * mib) << peak[0] << " for a stream of " << stream.size();
  // Nine more threads: room for two chunks each (their differences and bytes).
  EXPECT_LT(peak[1], peak[0] + 9 * (3 * mib / 4)) << peak[0] << " then " << peak[1];
}

}  // namespace
}  // namespace kelvane
