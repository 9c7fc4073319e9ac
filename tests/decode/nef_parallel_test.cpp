// The parallel decoder against the serial one: the same rows of every plane
// and the same status, on streams of every size and on streams made to
// defeat its resynchronisation.
#include "tiff_out/plane_output.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "decode/nef_codes.h"
#include "decode/nef_rows.h"
#include "tests/support/nef_stream_decode.h"
#include "tests/support/nef_encoder.h"

namespace kelvane {
namespace {

// Every row handed over, whichever way.
class collect final : public row_sink {
 public:
  explicit collect(std::uint32_t width) : row_(width) {}
  output_sample* row() override { return row_.data(); }
  void row_done() override { samples.insert(samples.end(), row_.begin(), row_.end()); }
  void write_samples(const output_sample* run, std::size_t count) override {
    samples.insert(samples.end(), run, run + count);
  }
  std::vector<output_sample> samples;

 private:
  std::vector<output_sample> row_;
};

struct outcome {
  int status = -1;
  std::vector<output_sample> samples;
};

// A table that keeps values distinct, so any misplaced value shows.
std::vector<output_sample> scrambled_table() {
  std::vector<output_sample> t(65536);
  for (std::uint32_t v = 0; v < t.size(); ++v) t[v] = static_cast<output_sample>(v * 40503u + 17);
  return t;
}

nef_stream_setup setup_for(std::uint32_t w, std::uint32_t h, std::uint32_t selector, nef_code code,
                           const std::uint16_t start[4], const std::vector<output_sample>& table) {
  nef_stream_setup s;
  s.width = w;
  s.height = h;
  s.codes.before = s.codes.after = nef_code_table(code).data();
  for (int i = 0; i < 4; ++i) s.start[i / 2][i % 2] = start[i];
  s.lut = table.data();
  s.geometry = nef_plane_geometry(w, h, selector);
  // Values of all 16 bits pass, so that random streams are compared sample
  // for sample; the range check has its own test below.
  s.out_of_range = 0;
  return s;
}

outcome serial(const std::vector<std::uint8_t>& stream, const nef_stream_setup& s) {
  collect sink(s.geometry.out_width);
  bit_reader bits(stream.data(), stream.size());
  outcome o;
  o.status = decode_stream_serial(bits, s, sink);
  o.samples = std::move(sink.samples);
  return o;
}

// A finished run's status; -1 when it declined (too short to split at this
// chunk size). A run never runs out of memory here.
int status_of(const parallel_result& r) {
  EXPECT_NE(r.end, parallel_end::out_of_memory);
  return r.end == parallel_end::done ? r.status : -1;
}

outcome parallel(const std::vector<std::uint8_t>& stream, const nef_stream_setup& s, unsigned threads,
                 std::size_t chunk) {
  collect sink(s.geometry.out_width);
  outcome o;
  o.status = status_of(test::decode_stream_parallel(stream.data(), stream.size(), s, threads, sink, chunk));
  o.samples = std::move(sink.samples);
  return o;
}

// The same with the threads reading the stream themselves, a chunk at a
// time; reads stop short at fail_at, as in a file cut there.
outcome parallel_read(const std::vector<std::uint8_t>& stream, const nef_stream_setup& s, unsigned threads,
                      std::size_t chunk, std::uint64_t fail_at = ~std::uint64_t{0}) {
  collect sink(s.geometry.out_width);
  const stream_reader read = [&](std::uint64_t at, std::size_t n, std::uint8_t* into) -> std::size_t {
    const std::uint64_t end = std::min<std::uint64_t>({at + n, stream.size(), fail_at});
    if (end <= at) return 0;
    std::copy(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(end),
              into);
    return static_cast<std::size_t>(end - at);
  };
  outcome o;
  o.status = status_of(read_and_decode_parallel(stream.size(), read, s, threads, sink, chunk));
  o.samples = std::move(sink.samples);
  return o;
}

void expect_same(const std::vector<std::uint8_t>& stream, const nef_stream_setup& s, unsigned threads,
                 std::size_t chunk, const char* what) {
  const outcome a = serial(stream, s);
  SCOPED_TRACE(testing::Message() << what << ": " << s.width << " x " << s.height << ", selector "
                                  << s.geometry.whole_mosaic << "/" << s.geometry.row_offset << "/"
                                  << s.geometry.column_offset << ", " << threads << " threads, chunks of " << chunk);
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "read a chunk at a time" : "in memory");
    const outcome b = reading ? parallel_read(stream, s, threads, chunk) : parallel(stream, s, threads, chunk);
    if (b.status < 0) return;  // declined: too short to split at this chunk size
    ASSERT_EQ(b.status, a.status);
    if (a.status == 0) {
      ASSERT_EQ(b.samples, a.samples);
    }
  }
}

constexpr std::uint32_t selectors[] = {0, 1, 2, 3, 10};

TEST(parallel_decoder, matches_the_serial_decoder_on_camera_scenes) {
  const std::vector<output_sample> table = scrambled_table();
  const struct {
    std::uint32_t w, h;
  } sizes[] = {{1, 1}, {2, 2}, {3, 7}, {17, 9}, {64, 33}, {301, 40}, {1024, 96}, {1, 3000}, {5000, 3}};
  std::mt19937 rng(7);
  for (const auto& size : sizes) {
    const std::vector<std::uint16_t> scene = test::make_camera_scene(size.w, size.h, rng(), 24);
    const std::uint16_t start = 2048;
    std::vector<std::uint8_t> stream;
    ASSERT_TRUE(test::encode_nef_stream(scene, size.w, size.h, start, &stream));
    const std::uint16_t starts[4] = {start, start, start, start};
    for (const std::uint32_t selector : selectors) {
      const nef_stream_setup s = setup_for(size.w, size.h, selector, nef_code::lossy_12, starts, table);
      for (const std::size_t chunk : {std::size_t{3}, std::size_t{40}, std::size_t{997}, std::size_t{16384}})
        for (const unsigned threads : {2u, 3u, 8u}) expect_same(stream, s, threads, chunk, "scene");
    }
  }
}

TEST(parallel_decoder, matches_on_flat_images_and_repeated_patterns) {
  // A flat image is one short code repeated: most bit phases never meet the
  // true parse, so chunks are taken over by the chunk before.
  const std::vector<output_sample> table = scrambled_table();
  const std::uint32_t w = 640;
  const std::uint32_t h = 48;
  const std::uint16_t start = 1000;
  const std::uint16_t starts[4] = {start, start, start, start};
  std::vector<std::vector<std::uint16_t>> images;
  images.emplace_back(std::size_t{w} * h, start);  // every difference 0
  std::vector<std::uint16_t> stripes(std::size_t{w} * h);
  for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<std::uint16_t>(start + ((i / 2) % 2) * 3);
  images.push_back(stripes);  // +3, -3, ... : one code of each sign over and over
  for (const auto& image : images) {
    std::vector<std::uint8_t> stream;
    ASSERT_TRUE(test::encode_nef_stream(image, w, h, start, &stream));
    for (const std::uint32_t selector : selectors) {
      const nef_stream_setup s = setup_for(w, h, selector, nef_code::lossy_12, starts, table);
      for (const std::size_t chunk : {std::size_t{5}, std::size_t{64}, std::size_t{1000}})
        for (const unsigned threads : {2u, 4u, 15u}) expect_same(stream, s, threads, chunk, "flat");
    }
  }
}

TEST(parallel_decoder, gives_the_serial_status_on_broken_streams) {
  const std::vector<output_sample> table = scrambled_table();
  std::mt19937 rng(99);
  int failures = 0;
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t w = 1 + rng() % 300;
    const std::uint32_t h = 1 + rng() % 40;
    const std::uint16_t start = static_cast<std::uint16_t>(1500 + rng() % 1000);
    const std::vector<std::uint16_t> scene = test::make_camera_scene(w, h, rng(), 16);
    std::vector<std::uint8_t> stream;
    ASSERT_TRUE(test::encode_nef_stream(scene, w, h, start, &stream));
    switch (round % 4) {
      case 0: stream.resize(stream.size() * (rng() % 100) / 100); break;  // cut short
      case 1:
        for (int k = 0; k < 3; ++k) stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 2:  // a run of 1-bits: ten of them begin no code
        for (std::size_t k = rng() % stream.size(), n = 0; k < stream.size() && n < 3; ++k, ++n) stream[k] = 0xFF;
        break;
      default:
        for (auto& b : stream) b = static_cast<std::uint8_t>(rng());  // noise
        break;
    }
    const std::uint16_t starts[4] = {start, start, start, start};
    const nef_stream_setup s = setup_for(w, h, selectors[rng() % 5], nef_code::lossy_12, starts, table);
    const outcome a = serial(stream, s);
    failures += a.status != 0;
    expect_same(stream, s, 2 + rng() % 7, 1 + rng() % 64, "broken");
  }
  EXPECT_GT(failures, 100);
}

TEST(parallel_decoder, every_code_of_the_later_layouts) {
  // Random bits decoded under each code: whatever they say, both decoders
  // must say the same, and the four start values must land where they belong.
  const std::vector<output_sample> table = scrambled_table();
  std::mt19937 rng(5);
  const nef_code codes[] = {nef_code::lossy_12, nef_code::lossy_12_after_split, nef_code::lossless_12,
                            nef_code::lossy_14, nef_code::lossy_14_after_split, nef_code::lossless_14};
  for (const nef_code code : codes) {
    for (int round = 0; round < 40; ++round) {
      const std::uint32_t w = 1 + rng() % 200;
      const std::uint32_t h = 1 + rng() % 30;
      std::vector<std::uint8_t> stream(std::size_t{w} * h * 3);
      for (auto& b : stream) b = static_cast<std::uint8_t>(rng() & rng());  // fewer 1-bits: longer decodes
      const std::uint16_t starts[4] = {static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng()),
                                       static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng())};
      const nef_stream_setup s = setup_for(w, h, selectors[round % 5], code, starts, table);
      expect_same(stream, s, 2 + rng() % 6, 1 + rng() % 50, "random");
    }
  }
}

TEST(parallel_decoder, a_read_that_fails_gives_the_short_stream_status) {
  // A file that shrinks under the run: wherever the failing read falls in
  // the image's stream, the decoder stops with the short-stream status.
  const std::vector<output_sample> table = scrambled_table();
  const std::uint32_t w = 640;
  const std::uint32_t h = 480;
  const std::vector<std::uint16_t> scene = test::make_camera_scene(w, h, 3, 24);
  std::vector<std::uint8_t> stream;
  ASSERT_TRUE(test::encode_nef_stream(scene, w, h, 2048, &stream));
  const std::uint16_t starts[4] = {2048, 2048, 2048, 2048};
  const nef_stream_setup s = setup_for(w, h, 10, nef_code::lossy_12, starts, table);
  for (const std::uint64_t fail_at : {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{stream.size() / 2},
                                      std::uint64_t{stream.size() - 40}}) {
    for (const unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(testing::Message() << "reads fail from byte " << fail_at << ", " << threads << " threads");
      EXPECT_EQ(parallel_read(stream, s, threads, 4096, fail_at).status, nef_short_stream);
    }
  }
  EXPECT_EQ(parallel_read(stream, s, 4, 4096).samples, serial(stream, s).samples);
}

TEST(parallel_decoder, a_read_that_fails_past_the_image_does_not_count) {
  // The stream goes on well beyond the image, and reads fail some way past
  // its end. The threads read ahead before the end is known, so some runs
  // meet the failing read and some do not: every run must still give the
  // whole image and no failure.
  const std::vector<output_sample> table = scrambled_table();
  const std::uint32_t w = 320;
  const std::uint32_t h = 240;
  const std::vector<std::uint16_t> scene = test::make_camera_scene(w, h, 5, 24);
  std::vector<std::uint8_t> stream;
  ASSERT_TRUE(test::encode_nef_stream(scene, w, h, 2048, &stream));
  const std::uint64_t image_bytes = stream.size();
  stream.resize(stream.size() + (256 << 10), 0x5A);
  const std::uint16_t starts[4] = {2048, 2048, 2048, 2048};
  const nef_stream_setup s = setup_for(w, h, 10, nef_code::lossy_12, starts, table);
  const outcome whole = serial(stream, s);
  ASSERT_EQ(whole.status, 0);
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    const outcome o = parallel_read(stream, s, 8, 4096, image_bytes + (32 << 10));
    ASSERT_EQ(o.status, 0);
    ASSERT_EQ(o.samples, whole.samples);
  }
}

// One value of an image outside 0 .. 2^bits - 1 makes it a damaged stream
// (the damaged-data status, the one a broken code gives), whatever rows and
// columns the output keeps and however many threads decode it; values at
// the ends of the range decode as they are.
TEST(parallel_decoder, values_outside_the_depth_give_the_damaged_status) {
  const std::vector<output_sample> table = scrambled_table();
  const std::uint32_t w = 301;  // odd: its last column is in no plane
  const std::uint32_t h = 40;
  const struct {
    const char* what;
    std::uint32_t x, y;
  } places[] = {
      {"first sample", 0, 0},         {"column 1 of row 1", 1, 1},     {"a row planes of even rows skip", 150, 3},
      {"an odd column", 299, 20},     {"the last column", 300, 22},   {"the last sample", 300, 39},
  };
  const struct {
    const char* what;
    int offset;  // from 0 for a negative value, from 2^bits - 1 otherwise
    bool low;
    int status;
  } values[] = {
      {"below zero", -3, true, nef_out_of_range},
      {"past the depth", 1, false, nef_out_of_range},
      {"zero", 0, true, 0},
      {"the greatest value", 0, false, 0},
  };
  std::uint32_t seed = 1;
  int refused = 0;
  for (const unsigned bits : {12u, 14u}) {
    const nef_code code = bits == 14 ? nef_code::lossless_14 : nef_code::lossless_12;
    const std::uint16_t top = static_cast<std::uint16_t>((1u << bits) - 1);
    for (const auto& place : places) {
      for (const auto& value : values) {
        // A scene in the middle half of the range, so that every step to and
        // from the value put in stays within what the code can say.
        std::vector<std::uint16_t> image = test::make_camera_scene(w, h, seed++, 24);
        for (std::uint16_t& v : image) v = static_cast<std::uint16_t>((bits == 14 ? 4 : 1) * (1023 + v / 2));
        image[std::size_t{place.y} * w + place.x] =
            static_cast<std::uint16_t>(value.low ? value.offset : top + value.offset);
        test::layout_stream_plan plan;
        plan.width = w;
        plan.height = h;
        plan.code = code;
        const std::uint16_t starts[4] = {static_cast<std::uint16_t>(top / 2), static_cast<std::uint16_t>(top / 2),
                                         static_cast<std::uint16_t>(top / 2), static_cast<std::uint16_t>(top / 2)};
        for (int k = 0; k < 4; ++k) plan.start[k] = starts[k];
        std::vector<std::uint8_t> stream;
        ASSERT_TRUE(test::encode_layout_stream(image, plan, &stream));
        for (const std::uint32_t selector : selectors) {
          SCOPED_TRACE(testing::Message() << bits << "-bit, " << value.what << " at " << place.what << ", selector "
                                          << selector);
          nef_stream_setup s = setup_for(w, h, selector, code, starts, table);
          s.out_of_range = static_cast<std::uint16_t>(~top);
          const outcome one = serial(stream, s);
          ASSERT_EQ(one.status, value.status);
          refused += one.status != 0;
          const struct {
            unsigned threads;
            std::size_t chunk;
            bool reading;  // the threads read the stream themselves
          } runs[] = {{2, 97, false}, {8, 97, true}, {8, 2048, false}, {2, 2048, true}};
          for (const auto& run : runs) {
            SCOPED_TRACE(testing::Message() << run.threads << " threads, chunks of " << run.chunk
                                            << (run.reading ? ", reading" : ", in memory"));
            const outcome many = run.reading ? parallel_read(stream, s, run.threads, run.chunk)
                                             : parallel(stream, s, run.threads, run.chunk);
            ASSERT_GE(many.status, 0);  // long enough to split at either size
            ASSERT_EQ(many.status, value.status);
            if (value.status == 0) {
              ASSERT_EQ(many.samples, one.samples);
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(refused, 2 * 6 * 2 * 5);
}

}  // namespace
}  // namespace kelvane
