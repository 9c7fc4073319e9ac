// The chunk steps of the parallel decoder on their own, driven by hand: a
// stream cut at arbitrary bits (mostly inside symbols), its chunks parsed in
// any order, one at a time or two side by side, long before they are
// stitched, then stitched in order and their samples put out; what comes
// out is the serial decoder's samples and status.
#include "decode/nef_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "decode/nef_codes.h"
#include "decode/nef_compressed.h"
#include "decode/nef_rows.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/nef_encoder.h"
#include "tiff_out/plane_output.h"

namespace kelvane {
namespace {

// Status starts at -1, so an outcome nobody filled in can't pass for success, which is 0.
struct outcome {
  int status = -1;
  std::vector<output_sample> samples;
};

// Has an entry for every 16-bit value. The multiplier throws neighbours far apart (0 gives 17, 1
// gives 40520), so a sample off by one before the lookup shows as a plainly different output.
std::vector<output_sample> scrambled_table() {
  std::vector<output_sample> t(65536);
  for (std::uint32_t v = 0; v < t.size(); ++v) t[v] = static_cast<output_sample>(v * 40503u + 17);
  return t;
}

// The reference both sides are held to: one pass over the whole stream with no cuts. Samples are
// taken from the sink whatever the status, so callers compare them only when it is 0.
outcome serial(const std::vector<std::uint8_t>& stream, const nef_stream_setup& s) {
  test::collecting_sink sink(s.geometry);
  bit_reader bits(stream.data(), stream.size());
  outcome o;
  o.status = decode_stream_serial(bits, s, sink);
  o.samples = std::move(sink.samples);
  return o;
}

// How a run drives the steps.
enum class order { forward, backward, shuffled };

// What one chunk carries from its parse to its stitch. The stitch reads the starts, differences
// and parse again, so these must live until the chunk's turn comes, however early it was parsed.
struct chunk_state {
  chunk_place place;
  std::uint32_t starts[noted_starts];
  raw_buffer<std::int16_t> differences;
  raw_buffer<std::int16_t> lead_in;
  chunk_parse parse;
  stitched_chunk stitched;
};

// The stream cut at the bits in cuts (ascending, the first 0), every chunk
// parsed before any is stitched, in the given order, in pairs when paired.
// Buffers start with room for `room` differences, so they grow as they go.
outcome chunked(const std::vector<std::uint8_t>& stream, const nef_stream_setup& s, const std::vector<std::uint64_t>& cuts,
                order how, bool paired, std::size_t room, std::mt19937& rng) {
  const std::size_t n = cuts.size();
  std::vector<chunk_state> chunks(n);
  std::vector<std::vector<std::int16_t>> first_room(n, std::vector<std::int16_t>(room + 1));
  std::vector<std::vector<std::int16_t>> lead_room(n, std::vector<std::int16_t>(room + 1));
  for (std::size_t i = 0; i < n; ++i) {
    chunk_place& p = chunks[i].place;
    p.begin_bit = cuts[i];
    p.end_bit = i + 1 == n ? ~std::uint64_t{0} : cuts[i + 1];
    const std::uint64_t first = std::min<std::uint64_t>(p.begin_bit / 8, stream.size());
    const std::uint64_t last =
        i + 1 == n ? stream.size() : std::min<std::uint64_t>(stream.size(), p.end_bit / 8 + read_ahead_bytes);
    p.window.data = stream.data() + first;
    p.window.first_byte = first;
    p.window.size = static_cast<std::size_t>(std::max(first, last) - first);
    chunks[i].differences.use(first_room[i].data(), room);
    chunks[i].lead_in.use(lead_room[i].data(), room);
  }
  std::vector<std::size_t> jobs(n);
  std::iota(jobs.begin(), jobs.end(), std::size_t{0});
  if (how == order::backward) std::reverse(jobs.begin(), jobs.end());
  if (how == order::shuffled) std::shuffle(jobs.begin(), jobs.end(), rng);
  const code_entry* table = s.codes.before;
  for (std::size_t k = 0; k < n; k += paired ? 2 : 1) {
    const std::size_t count = paired && k + 1 < n ? 2 : 1;
    chunk_state& a = chunks[jobs[k]];
    chunk_state& b = chunks[jobs[k + count - 1]];
    const chunk_place places[2] = {a.place, b.place};
    std::uint32_t* const starts[2] = {a.starts, b.starts};
    raw_buffer<std::int16_t>* const differences[2] = {&a.differences, &b.differences};
    chunk_parse parsed[2];
    parse_chunks(places, count, table, starts, differences, parsed);
    a.parse = parsed[0];
    if (count == 2) b.parse = parsed[1];
  }

  outcome o;
  const std::uint64_t samples = std::uint64_t{s.width} * s.height;
  true_parse t;
  for (int p = 0; p < 2; ++p)
    for (int c = 0; c < 2; ++c) t.state.lead[p][c] = s.start[p][c];
  std::uint16_t seen = 0;  // every chunk's values OR-ed together
  for (std::size_t i = 0; i < n; ++i) {
    chunk_state& c = chunks[i];
    const stitch_result r =
        stitch_chunk(c.place, c.parse, c.starts, c.differences, c.lead_in, table, s.width, samples, &t, &c.stitched);
    EXPECT_FALSE(r.out_of_memory);
    o.status = r.stop;
    if (o.status != 0) return o;
    std::vector<output_sample> out(c.stitched.count + 1);
    const std::size_t kept = put_samples(c.stitched.state, c.stitched.first, s.width,
                                         c.differences.data() + c.stitched.begin, c.stitched.count, s.geometry,
                                         s.lut, out.data(), &seen);
    o.samples.insert(o.samples.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kept));
    if (t.samples == samples) {
      // A complete image with a value past the sample depth is a damaged stream.
      if ((seen & s.out_of_range) != 0) o.status = nef_out_of_range;
      return o;
    }
  }
  ADD_FAILURE() << "every chunk stitched, the image incomplete, and no status";
  return o;
}

// Cuts at random bits of the stream: count chunks, the first at bit 0.
std::vector<std::uint64_t> random_cuts(std::size_t stream_bytes, std::size_t count, std::mt19937& rng) {
  std::vector<std::uint64_t> cuts = {0};
  const std::uint64_t bits = 8 * std::uint64_t{stream_bytes};
  // Draws from 1 to bits - 1. The bits > 1 test also keeps an empty stream from a remainder by
  // zero; it gets the single cut at 0.
  for (std::size_t k = 1; k < count && bits > 1; ++k) cuts.push_back(1 + rng() % (bits - 1));
  std::sort(cuts.begin(), cuts.end());
  // Equal draws would make a chunk of no bits, so they are merged, and fewer than count chunks may
  // come back.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

nef_stream_setup setup_for(std::uint32_t w, std::uint32_t h, std::uint32_t selector, nef_code code,
                           std::uint16_t start, const std::vector<output_sample>& table) {
  nef_stream_setup s;
  s.width = w;
  s.height = h;
  s.codes.before = s.codes.after = nef_code_table(code).data();
  for (int i = 0; i < 4; ++i) s.start[i / 2][i % 2] = static_cast<std::uint16_t>(start + 7 * i);
  s.lut = table.data();
  s.geometry = nef_plane_geometry(w, h, selector);
  // Values of all 16 bits pass, so that random streams are compared sample
  // for sample; the range check has its own test below.
  s.out_of_range = 0;
  return s;
}

enum class stream_kind { scene, flat, cut, flipped, noise };

constexpr std::uint32_t selectors_for_test[] = {0, 1, 2, 3, 10};

// Each stream is decoded once serially, then six times in chunks, with fresh cuts for every drive.
// The fixed seed makes the engine's numbers repeat from run to run.
TEST(nef_chunks, chunks_parsed_from_wrong_starts_and_stitched_later_give_the_serial_result) {
  const std::vector<output_sample> table = scrambled_table();
  const struct {
    stream_kind kind;
    const char* name;
  } kinds[] = {{stream_kind::scene, "scene"},
               {stream_kind::flat, "flat"},
               {stream_kind::cut, "cut short"},
               {stream_kind::flipped, "bits flipped"},
               {stream_kind::noise, "noise"}};
  const struct {
    order how;
    bool paired;
  } drives[] = {{order::forward, false}, {order::backward, false}, {order::shuffled, false},
                {order::forward, true},  {order::backward, true},  {order::shuffled, true}};
  const std::uint32_t selectors[] = {0, 1, 2, 3, 10};
  std::mt19937 rng(2024);
  int failures = 0;
  int runs = 0;
  for (const auto& kind : kinds) {
    for (int round = 0; round < 30; ++round) {
      const std::uint32_t w = 1 + rng() % 400;
      const std::uint32_t h = 1 + rng() % 30;
      const std::uint16_t start = static_cast<std::uint16_t>(1000 + rng() % 2000);
      // A flat image equals its start value, so every difference is zero and the stream repeats
      // one symbol, which a parse begun mid-symbol may never fall into step with.
      std::vector<std::uint16_t> image = kind.kind == stream_kind::flat
                                             ? std::vector<std::uint16_t>(std::size_t{w} * h, start)
                                             : test::make_camera_scene(w, h, rng(), 16);
      std::vector<std::uint8_t> stream;
      ASSERT_TRUE(test::encode_nef_stream(image, w, h, start, &stream));
      switch (kind.kind) {
        // Keeps 0 to 99 percent of the bytes, so the stream can become empty.
        case stream_kind::cut: stream.resize(stream.size() * (rng() % 100) / 100); break;
        case stream_kind::flipped:
          for (int k = 0; k < 4 && !stream.empty(); ++k)
            stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        case stream_kind::noise:
          // Anding two draws sets each bit about one time in four, so zeros prevail.
          for (auto& b : stream) b = static_cast<std::uint8_t>(rng() & rng());
          break;
        default: break;
      }
      // The encoder was given a single start value, so the spread starts from setup_for are
      // overwritten next.
      nef_stream_setup s = setup_for(w, h, selectors[rng() % 5], nef_code::lossy_12, start, table);
      for (int i = 0; i < 4; ++i) s.start[i / 2][i % 2] = start;  // as encoded
      const outcome expected = serial(stream, s);
      failures += expected.status != 0;
      for (const auto& drive : drives) {
        const std::size_t count = 1 + rng() % 24;
        const std::vector<std::uint64_t> cuts = random_cuts(stream.size(), count, rng);
        // Room for one difference forces the buffers to grow; 4096 often holds a whole chunk.
        const std::size_t room = rng() % 2 == 0 ? 1 : 4096;
        SCOPED_TRACE(testing::Message() << kind.name << ", " << w << " x " << h << ", " << cuts.size()
                                        << " chunks, order " << static_cast<int>(drive.how)
                                        << (drive.paired ? ", in pairs" : "") << ", room " << room);
        const outcome got = chunked(stream, s, cuts, drive.how, drive.paired, room, rng);
        ++runs;
        ASSERT_EQ(got.status, expected.status);
        // On failure only the status must agree, since chunked drops the failing chunk's samples.
        if (expected.status == 0) {
          ASSERT_EQ(got.samples, expected.samples);
        }
      }
    }
  }
  // Counted once per stream, so out of 150.
  EXPECT_GT(failures, 20);  // the broken streams do fail
  // Five kinds, 30 rounds and six drives make 900 when none is skipped.
  EXPECT_GT(runs, 800);
}

// put_samples gathers every value of its samples, kept or not, into seen:
// against the values summed one by one, for every plane, pieces that begin
// and end anywhere in a row, and differences of every size.
TEST(nef_chunks, put_samples_sees_every_value) {
  const std::vector<output_sample> table = scrambled_table();
  std::mt19937 rng(41);
  for (int round = 0; round < 3000; ++round) {
    const std::uint32_t w = 1 + rng() % (round % 3 == 0 ? 9 : 130);
    const std::uint32_t h = 1 + rng() % 12;
    const std::size_t count = std::size_t{w} * h;
    std::vector<std::int16_t> d(count);
    const int spread = 1 << (rng() % 15);
    for (auto& v : d) v = static_cast<std::int16_t>(static_cast<int>(rng() % (2 * spread + 1)) - spread);
    predictor start;
    for (auto& row : start.lead)
      for (auto& v : row) v = static_cast<std::uint16_t>(rng());
    // The plain values, row by row from the start values.
    std::vector<std::uint16_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t x = i % w;
      const std::size_t y = i / w;
      const std::uint16_t before = x >= 2 ? values[i - 2] : y >= 2 ? values[i - 2 * w] : start.lead[y & 1][x];
      values[i] = static_cast<std::uint16_t>(before + d[i]);
    }
    // A piece from sample first of n samples, with the true predictor before it.
    const std::size_t first = rng() % count;
    const std::size_t n = 1 + rng() % (count - first);
    predictor p = start;
    advance_predictor(&p, 0, w, d.data(), first);
    std::uint16_t expected = 0;
    for (std::size_t i = first; i < first + n; ++i) expected |= values[i];
    const plane_geometry g = nef_plane_geometry(w, h, selectors_for_test[rng() % 5]);
    std::vector<output_sample> out(n + 1);
    std::uint16_t seen = 0;
    const std::size_t kept = put_samples(p, first, w, d.data() + first, n, g, table.data(), out.data(), &seen);
    ASSERT_EQ(seen, expected) << "round " << round << ": " << w << " x " << h << ", samples " << first << " + " << n;
    // The same in place, the output samples written over the differences,
    // as the parallel decoder runs it.
    std::vector<std::int16_t> in_place(d.begin() + static_cast<std::ptrdiff_t>(first),
                                       d.begin() + static_cast<std::ptrdiff_t>(first + n));
    std::uint16_t seen_in_place = 0;
    auto* over = reinterpret_cast<output_sample*>(in_place.data());
    ASSERT_EQ(put_samples(p, first, w, in_place.data(), n, g, table.data(), over, &seen_in_place), kept);
    ASSERT_EQ(seen_in_place, expected) << "in place, round " << round;
    ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kept), over)) << "round " << round;
  }
}

TEST(nef_chunks, every_code_from_every_start) {
  // Random bits under each code, cut into chunks at every bit of a short
  // prefix in turn: each start, inside a symbol or not, stitches back.
  const std::vector<output_sample> table = scrambled_table();
  const nef_code codes[] = {nef_code::lossy_12,   nef_code::lossy_12_after_split, nef_code::lossless_12,
                            nef_code::lossy_14,   nef_code::lossy_14_after_split, nef_code::lossless_14};
  std::mt19937 rng(77);
  for (const nef_code code : codes) {
    const std::uint32_t w = 2 + rng() % 60;
    const std::uint32_t h = 2 + rng() % 10;
    std::vector<std::uint8_t> stream(std::size_t{w} * h * 3);
    for (auto& b : stream) b = static_cast<std::uint8_t>(rng() & rng());
    const nef_stream_setup s = setup_for(w, h, 10, code, static_cast<std::uint16_t>(rng()), table);
    const outcome expected = serial(stream, s);
    // The smallest stream here is 2 x 2 x 3 = 12 bytes, or 96 bits, hence the second bound.
    for (std::uint64_t cut = 1; cut < 200 && cut < 8 * stream.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "code " << static_cast<int>(code) << ", second chunk from bit " << cut);
      // The middle chunk is 1 to 300 bits long, and the third may begin past the stream's end.
      // Backward order parses the third chunk first; when paired, it goes with the second and the
      // first is parsed alone.
      const outcome got = chunked(stream, s, {0, cut, cut + 1 + rng() % 300}, order::backward, cut % 2 == 0, 1, rng);
      ASSERT_EQ(got.status, expected.status);
      if (expected.status == 0) {
        ASSERT_EQ(got.samples, expected.samples);
      }
    }
  }
}

TEST(nef_chunks, a_cut_window_fails_only_a_parse_that_needs_the_lost_bytes) {
  // The input ends inside a later chunk's window: the stream ends there, and
  // the image is complete or not as the serial decoder finds it over the
  // bytes that remain.
  const std::vector<output_sample> table = scrambled_table();
  const std::uint32_t w = 200;
  const std::uint32_t h = 20;
  const std::vector<std::uint16_t> scene = test::make_camera_scene(w, h, 9, 16);
  std::vector<std::uint8_t> stream;
  ASSERT_TRUE(test::encode_nef_stream(scene, w, h, 2048, &stream));
  const nef_stream_setup s = setup_for(w, h, 10, nef_code::lossy_12, 2048, table);
  nef_stream_setup setup = s;
  for (int i = 0; i < 4; ++i) setup.start[i / 2][i % 2] = 2048;
  std::mt19937 rng(3);
  for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, stream.size() / 3, stream.size() - 1, stream.size()}) {
    SCOPED_TRACE(testing::Message() << keep << " of " << stream.size() << " bytes");
    const std::vector<std::uint8_t> kept(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
    outcome expected = serial(kept, setup);
    if (expected.status == nef_incomplete && keep < stream.size()) expected.status = nef_short_stream;
    // The windows as read from a file of the whole stream's size, cut at keep.
    const std::vector<std::uint64_t> cuts = random_cuts(stream.size(), 6, rng);
    std::vector<chunk_state> chunks(cuts.size());
    true_parse t;
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < 2; ++c) t.state.lead[p][c] = 2048;
    outcome got;
    got.status = 0;
    for (std::size_t i = 0; i < cuts.size() && t.samples < std::uint64_t{w} * h; ++i) {
      chunk_state& c = chunks[i];
      c.place.begin_bit = cuts[i];
      c.place.end_bit = i + 1 == cuts.size() ? ~std::uint64_t{0} : cuts[i + 1];
      const std::uint64_t first = c.place.begin_bit / 8;
      const std::uint64_t last =
          i + 1 == cuts.size() ? stream.size() : std::min<std::uint64_t>(stream.size(), c.place.end_bit / 8 + 32);
      c.place.window.first_byte = first;
      c.place.window.data = stream.data() + first;
      c.place.window.size = static_cast<std::size_t>(last - first);
      if (last > keep) {
        c.place.window.size = keep > first ? static_cast<std::size_t>(keep - first) : 0;
        c.place.window.cut = true;
      }
      const chunk_place places[1] = {c.place};
      std::uint32_t* const starts[1] = {c.starts};
      raw_buffer<std::int16_t>* const differences[1] = {&c.differences};
      parse_chunks(places, 1, setup.codes.before, starts, differences, &c.parse);
      const stitch_result r = stitch_chunk(c.place, c.parse, c.starts, c.differences, c.lead_in, setup.codes.before,
                                           w, std::uint64_t{w} * h, &t, &c.stitched);
      EXPECT_FALSE(r.out_of_memory);
      got.status = r.stop;
      if (got.status != 0) break;
      std::vector<output_sample> out(c.stitched.count + 1);
      const std::size_t n = put_samples(c.stitched.state, c.stitched.first, w, c.differences.data() + c.stitched.begin,
                                        c.stitched.count, setup.geometry, setup.lut, out.data());
      got.samples.insert(got.samples.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    }
    ASSERT_EQ(got.status, expected.status);
    if (expected.status == 0) {
      EXPECT_EQ(got.samples, expected.samples);
    }
  }
}

}  // namespace
}  // namespace kelvane
