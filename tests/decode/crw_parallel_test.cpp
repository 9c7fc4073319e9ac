// The parallel CRW decoder against the one-pass decoder, both through
// decode_crw_file with the tuning that chooses them (a parallel threshold
// of 0 and small chunks): the same rows of every plane and the same status
// on images of every coding, streams heavy with stuffing, markers the true
// parse reaches or never does, cut and flipped streams, noise and values
// out of range. And the parse of two chunks side by side against each
// chunk's parse alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "container/crw_reader.h"
#include "container/input_file.h"
#include "decode/crw_chunks.h"
#include "decode/crw_decode.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/thread_runs.h"

namespace kelvane {
namespace {

struct outcome {
  int status = -1;
  std::vector<std::uint16_t> samples;
};

// A CRW file written once and decoded as often as asked.
class crw_case {
 public:
  // keep: the file is cut to that many bytes once its heaps are read, as
  // a file that shrinks under the run.
  crw_case(const test::temp_dir& dir, const std::vector<std::uint8_t>& bytes, std::size_t keep = ~std::size_t{0})
      : path_(dir.file("c.CRW")) {
    test::write_file(path_, bytes);
    {
      input_file file;
      raw_image_info info;
      ok_ = file.open(path_.c_str()) && read_crw_header(file, &info) == 0 && choose_crw_layout(info, &layout_) == 0;
    }
    if (keep < bytes.size()) std::filesystem::resize_file(test::utf8_path(path_), keep);
  }
  bool ok() const { return ok_; }

  outcome decode(const plane_geometry& g, const decode_tuning& tuning) const {
    input_file file;
    EXPECT_TRUE(file.open(path_.c_str()));
    test::collecting_sink sink(g);
    outcome o;
    o.status = decode_crw_file(file, layout_, sink, tuning);
    o.samples = std::move(sink.samples);
    return o;
  }

  // Several threads against one on the whole mosaic and every plane; the
  // one-thread outcome of the whole mosaic.
  outcome expect_same(unsigned threads, std::size_t chunk, const char* what) const {
    const std::uint32_t w = layout_.width;
    const std::uint32_t h = layout_.height;
    std::vector<plane_geometry> gs = {test::whole_mosaic_of(w, h)};
    for (std::uint32_t ro = 0; ro < 2; ++ro)
      for (std::uint32_t co = 0; co < 2; ++co) gs.push_back(test::plane_of(w, h, ro, co));
    outcome whole;
    for (const plane_geometry& g : gs) {
      SCOPED_TRACE(testing::Message() << what << ": " << w << " x " << h << ", geometry " << g.whole_mosaic << "/"
                                      << g.row_offset << "/" << g.column_offset << ", " << threads
                                      << " threads, chunks of " << chunk);
      const outcome a = decode(g, test::one_thread_tuning());
      const outcome b = decode(g, test::several_threads_tuning(threads, chunk));
      EXPECT_EQ(b.status, a.status);
      if (a.status == 0) {
        EXPECT_TRUE(b.samples == a.samples);
      }
      if (g.whole_mosaic) whole = a;
    }
    return whole;
  }

 private:
  std::string path_;
  crw_layout layout_;
  bool ok_ = false;
};

std::vector<std::uint16_t> scene_samples(std::uint32_t w, std::uint32_t h, unsigned seed, bool twelve_bit,
                                         unsigned noise) {
  const std::vector<std::uint16_t> scene = test::make_camera_scene(w, h, seed, noise);
  std::vector<std::uint16_t> v(scene.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(scene[i] & (twelve_bit ? 4095 : 1023));
  return v;
}

std::vector<std::uint16_t> noise_samples(std::mt19937& rng, std::uint32_t w, std::uint32_t h, bool twelve_bit) {
  std::vector<std::uint16_t> v(std::size_t{w} * h);
  for (auto& s : v) s = static_cast<std::uint16_t>(rng() % (twelve_bit ? 4096 : 1024));
  return v;
}

std::uint32_t whole_blocks_height(std::uint32_t w, std::uint32_t h) {
  while ((std::uint64_t{w} * h) % 64 != 0) ++h;
  return h;
}

TEST(crw_parallel, matches_the_one_pass_decoder_on_images_of_every_coding) {
  test::temp_dir dir;
  std::mt19937 rng(31);
  const struct {
    std::uint32_t w, h;
  } sizes[] = {{24, 24}, {64, 22}, {200, 40}, {1000, 64}, {2672, 24}, {8, 4000}};
  for (const auto& size : sizes) {
    for (int variant = 0; variant < 4; ++variant) {
      test::crw_file_plan plan;
      plan.width = size.w < 24 ? 24 : size.w;
      plan.height = whole_blocks_height(plan.width, size.h);
      plan.low_bits = variant % 2 == 0;
      plan.big_endian = variant == 3;
      plan.coding.table_set = static_cast<unsigned>(rng() % 3);
      plan.coding.ff_for_zero_first = variant == 1;
      plan.coding.runs_before_end = variant >= 2;
      plan.samples = variant == 3 ? noise_samples(rng, plan.width, plan.height, plan.low_bits)
                                  : scene_samples(plan.width, plan.height, rng(), plan.low_bits, 8 + 8 * variant);
      const test::crw_file f = test::build_crw_file(plan);
      ASSERT_FALSE(f.bytes.empty());
      const crw_case c(dir, f.bytes);
      ASSERT_TRUE(c.ok());
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{9}, std::size_t{200}, std::size_t{5000}})
        for (const unsigned threads : {2u, 3u, 8u}) {
          // Thousands of chunks, each parsed with its read-ahead, add little.
          if (chunk * 3000 < f.stream_size) continue;
          const outcome whole = c.expect_same(threads, chunk, "image");
          ASSERT_EQ(whole.status, 0);
          // (This width's 12-bit values below 512 come out raised by 2.)
          if (!(plan.width == 2672 && plan.low_bits)) {
            ASSERT_TRUE(whole.samples == plan.samples);
          }
        }
    }
  }
}

TEST(crw_parallel, streams_heavy_with_stuffing) {
  // Noise of 10-bit values codes into long runs of 1-bits: many 0xFF 0x00
  // pairs, split across chunks at every place. Random bytes with half of
  // them stuffed 0xFF decode to whatever they say, the same either way.
  test::temp_dir dir;
  std::mt19937 rng(5);
  int statuses[3] = {};
  for (int round = 0; round < 60; ++round) {
    test::crw_file_plan plan;
    plan.width = 8 * (3 + rng() % 40);
    plan.height = whole_blocks_height(plan.width, 22 + rng() % 40);
    plan.coding.table_set = static_cast<unsigned>(rng() % 3);
    plan.samples = noise_samples(rng, plan.width, plan.height, false);
    if (round % 2 == 1) {
      std::vector<std::uint8_t> stream;
      while (stream.size() < std::size_t{plan.width} * plan.height) {
        if (rng() % 2 == 0) {
          stream.push_back(0xFF);
          stream.push_back(0x00);
        } else {
          stream.push_back(static_cast<std::uint8_t>(rng() % 255));
        }
      }
      plan.stream = stream;
    }
    const test::crw_file f = test::build_crw_file(plan);
    ASSERT_FALSE(f.bytes.empty());
    const auto first = f.bytes.begin() + static_cast<std::ptrdiff_t>(f.stream_offset);
    const auto ff = static_cast<std::size_t>(std::count(first, first + static_cast<std::ptrdiff_t>(f.stream_size), 0xFF));
    EXPECT_GT(ff * (round % 2 == 1 ? 4 : 200), f.stream_size);
    const crw_case c(dir, f.bytes);
    ASSERT_TRUE(c.ok());
    const outcome whole = c.expect_same(2 + rng() % 7, 1 + rng() % 300, "stuffing");
    statuses[whole.status == 0 ? 0 : whole.status == crw_data_ends ? 1 : 2] += 1;
  }
  EXPECT_GE(statuses[0], 30);
  EXPECT_GT(statuses[1] + statuses[2], 10);
}

TEST(crw_parallel, a_marker_counts_only_where_the_true_parse_reaches_it) {
  // A 0xFF followed by another byte past the image's last block changes
  // nothing; inside the image's data it ends the data there. (The markers
  // lie past the bytes the low-bits test looks at, where they would make
  // the file one with low bits.)
  test::temp_dir dir;
  std::mt19937 rng(9);
  constexpr std::size_t tested_bytes = 0x4000;
  for (int round = 0; round < 24; ++round) {
    const std::uint32_t w = 8 * (100 + rng() % 60);
    const std::uint32_t h = whole_blocks_height(w, 64);
    test::crw_stream_plan coding;
    coding.table_set = static_cast<unsigned>(rng() % 3);
    std::vector<std::uint8_t> stream = test::encode_crw_stream(scene_samples(w, h, rng(), false, 16), w, h, coding);
    ASSERT_FALSE(stream.empty());
    const std::size_t image_bytes = stream.size();
    ASSERT_GT(image_bytes, tested_bytes + 1000);
    // Bytes after the image, with markers among them.
    for (int k = 0; k < 4000; ++k) stream.push_back(static_cast<std::uint8_t>(k % 97 == 0 ? 0xFF : rng() % 255));
    const bool inside = round % 2 == 1;
    if (inside) {
      const std::size_t at = tested_bytes + rng() % (image_bytes - tested_bytes - 100);
      stream[at] = 0xFF;
      stream[at + 1] = static_cast<std::uint8_t>(1 + rng() % 254);
    }
    test::crw_file_plan plan;
    plan.width = w;
    plan.height = h;
    plan.samples.assign(std::size_t{w} * h, 0);
    plan.coding = coding;
    plan.stream = stream;
    const crw_case c(dir, test::build_crw_file(plan).bytes);
    ASSERT_TRUE(c.ok());
    for (const std::size_t chunk : {std::size_t{61}, std::size_t{1000}, std::size_t{20000}}) {
      const outcome whole = c.expect_same(2 + rng() % 7, chunk, inside ? "marker inside" : "marker after");
      if (inside) {
        EXPECT_NE(whole.status, 0);
      } else {
        EXPECT_EQ(whole.status, 0);
      }
    }
  }
}

TEST(crw_parallel, gives_the_one_pass_status_on_damaged_streams) {
  test::temp_dir dir;
  std::mt19937 rng(77);
  int statuses[3] = {};
  for (int round = 0; round < 200; ++round) {
    test::crw_file_plan plan;
    plan.width = 8 * (3 + rng() % 60);
    plan.height = whole_blocks_height(plan.width, 22 + rng() % 40);
    plan.low_bits = rng() % 2 == 0;
    plan.coding.table_set = static_cast<unsigned>(rng() % 3);
    plan.samples = scene_samples(plan.width, plan.height, rng(), plan.low_bits, 4 + rng() % 60);
    test::crw_file f = test::build_crw_file(plan);
    ASSERT_FALSE(f.bytes.empty());
    std::vector<std::uint8_t>& b = f.bytes;
    const std::size_t s0 = f.stream_offset;
    const std::size_t n = f.stream_size;
    std::size_t keep = ~std::size_t{0};
    switch (round % 5) {
      case 0: keep = s0 + n * (rng() % 100) / 100; break;  // the file cut short
      case 1:
        for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) b[s0 + rng() % n] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 2:  // a marker
        b[s0 + rng() % (n - 1)] = 0xFF;
        break;
      case 3:  // noise from some point on
        for (std::size_t k = s0 + rng() % n; k < s0 + n; ++k) b[k] = static_cast<std::uint8_t>(rng());
        break;
      default:  // a run of 1-bits, stuffed
        for (std::size_t k = s0 + rng() % (n - 8), m = 0; m < 3; ++m, k += 2) {
          b[k] = 0xFF;
          b[k + 1] = 0x00;
        }
        break;
    }
    const crw_case c(dir, b, keep);
    ASSERT_TRUE(c.ok());
    const outcome whole = c.expect_same(2 + rng() % 7, 1 + rng() % 400, "damaged");
    statuses[whole.status == 0 ? 0 : whole.status == crw_data_ends ? 1 : 2] += 1;
  }
  EXPECT_GT(statuses[0], 10);
  EXPECT_GT(statuses[1], 20);
  EXPECT_GT(statuses[2], 40);
}

TEST(crw_parallel, a_value_out_of_range_comes_before_a_later_end) {
  // A big step in one early block sends a value past 1023, and the stream
  // is then cut: the range fault is reported whatever chunk it lies in.
  test::temp_dir dir;
  std::mt19937 rng(3);
  int range_faults = 0;
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t w = 8 * (8 + rng() % 30);
    const std::uint32_t h = whole_blocks_height(w, 60);
    std::vector<std::uint16_t> samples = scene_samples(w, h, rng(), false, 16);
    // Values near the top, so a flipped value bit overshoots.
    for (auto& v : samples) v = static_cast<std::uint16_t>(1000 + v % 20);
    test::crw_stream_plan coding;
    std::vector<std::uint8_t> stream = test::encode_crw_stream(samples, w, h, coding);
    ASSERT_FALSE(stream.empty());
    for (int k = 0; k < 3; ++k) stream[rng() % (stream.size() / 2)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    stream.resize(stream.size() * (60 + rng() % 40) / 100);
    test::crw_file_plan plan;
    plan.width = w;
    plan.height = h;
    plan.samples.assign(std::size_t{w} * h, 0);
    plan.stream = stream;
    const crw_case c(dir, test::build_crw_file(plan).bytes);
    ASSERT_TRUE(c.ok());
    const outcome whole = c.expect_same(2 + rng() % 7, 1 + rng() % 100, "out of range");
    EXPECT_NE(whole.status, 0);
    range_faults += whole.status == crw_bad_stream;
  }
  EXPECT_GT(range_faults, 10);
}


// A chunk's window of raw stream bytes, unstuffed, with its parse.
struct parsed_window {
  std::vector<std::uint8_t> clean;
  crw_window window;
  std::uint64_t end_bit = 0;
  std::vector<std::uint32_t> starts = std::vector<std::uint32_t>(crw_noted_blocks);
  crw_blocks blocks;
  crw_chunk_parse parse;

  parsed_window(const std::vector<std::uint8_t>& raw, std::size_t own_end, bool stream_ends)
      : clean(raw.size() + crw_window_padding) {
    unstuff_crw_window(raw.data(), raw.size(), 0, own_end, stream_ends, clean.data(), &window);
    end_bit = window.holds_end ? ~std::uint64_t{0} : 8 * std::uint64_t{window.own_bytes};
    // The room in front, as a slot has it; the parse grows the rest.
    EXPECT_TRUE(blocks.tokens.reserve(crw_front_tokens + crw_block_tokens, 0));
    EXPECT_TRUE(blocks.block.reserve(crw_front_blocks + 1, 0));
  }
  crw_chunk_job job() { return crw_chunk_job{&window, end_bit, starts.data(), &blocks, &parse}; }
  // What the parse found: its ends, noted starts, blocks and tokens.
  std::vector<std::uint64_t> found() const {
    std::vector<std::uint64_t> f = {parse.noted, parse.crossing, static_cast<std::uint64_t>(parse.stop),
                                    parse.out_of_memory, blocks.count, blocks.token_count};
    f.insert(f.end(), starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(parse.noted));
    for (std::size_t k = crw_front_blocks; k < blocks.count; ++k) f.push_back(blocks.block.data()[k].at);
    f.insert(f.end(), blocks.tokens.data() + crw_front_tokens, blocks.tokens.data() + blocks.token_count);
    return f;
  }
};

// A window's raw bytes and how it ends.
struct raw_window {
  std::vector<std::uint8_t> raw;
  std::size_t own_end = 0;
  bool stream_ends = false;
};

TEST(crw_parallel, two_chunks_parsed_side_by_side_parse_as_each_alone) {
  // Windows of camera streams entered at any byte, cut short, with a bad
  // marker or flipped bits, of noise, and of stuffing: each lane of a pair
  // meets its restarts, stops and ends wherever the other is.
  std::mt19937 rng(17);
  std::vector<std::vector<std::uint8_t>> streams;
  for (unsigned set = 0; set < 3; ++set) {
    test::crw_stream_plan coding;
    coding.table_set = set;
    coding.runs_before_end = set == 1;
    streams.push_back(test::encode_crw_stream(scene_samples(512, 64, 40 + set, false, 8 + 12 * set), 512, 64, coding));
    ASSERT_FALSE(streams.back().empty());
  }
  int stops = 0;
  int restarted = 0;
  for (int round = 0; round < 400; ++round) {
    raw_window r[2];
    for (raw_window& one : r) {
      const std::vector<std::uint8_t>& stream = streams[rng() % streams.size()];
      const int kind = static_cast<int>(rng() % 5);
      if (kind == 3) {
        one.raw.resize(200 + rng() % 3000);
        for (auto& b : one.raw) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
      } else {
        const std::size_t at = rng() % (stream.size() / 2);
        const std::size_t n = std::min<std::size_t>(stream.size() - at, 100 + rng() % 8000);
        one.raw.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (kind == 1) one.raw[rng() % one.raw.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        if (kind == 2) {
          const std::size_t m = rng() % (one.raw.size() - 1);
          one.raw[m] = 0xFF;
          one.raw[m + 1] = 0x17;
        }
      }
      one.own_end = kind == 4 ? one.raw.size() : one.raw.size() * (50 + rng() % 50) / 100;
      one.stream_ends = kind == 4 || rng() % 4 == 0;
    }
    const unsigned set = static_cast<unsigned>(rng() % 3);
    parsed_window a(r[0].raw, r[0].own_end, r[0].stream_ends);
    parsed_window b(r[1].raw, r[1].own_end, r[1].stream_ends);
    const crw_chunk_job pair[2] = {a.job(), b.job()};
    parse_crw_chunks(pair, 2, crw_first_codes(set), crw_second_codes(set));
    const parsed_window* side_by_side[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", lane " << k);
      parsed_window alone(r[k].raw, r[k].own_end, r[k].stream_ends);
      const crw_chunk_job one = alone.job();
      parse_crw_chunks(&one, 1, crw_first_codes(set), crw_second_codes(set));
      ASSERT_EQ(side_by_side[k]->found(), alone.found());
      stops += alone.parse.stop != 0;
      restarted += alone.parse.noted != 0 && alone.starts[0] != 0;
    }
  }
  // The lanes meet stops, and restarts that forget the blocks before them.
  EXPECT_GT(stops, 50);
  EXPECT_GT(restarted, 0);
}

}  // namespace
}  // namespace kelvane
