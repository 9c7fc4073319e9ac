// The chunk steps written once over a code policy, driven on both codes
// (Nikon's and Pentax's) by hand: a parse begun at bits that begin no code
// (Nikon's stops there, Pentax's begins again one bit on), a stream that
// ends early or an input cut under the run (each code's status), and
// streams cut into chunks at random bits, parsed in any order, one at a time
// or side by side, then stitched in order: the differences, the predictor
// and the status are always those of the true parse from the first bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "decode/chunk_parse.h"
#include "decode/nef_chunks.h"
#include "decode/pef_chunks.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"

namespace kelvane {
namespace {

// Nikon's code: the first layout's 12-bit table.
struct nef_case {
  using code = nef_chunk_code;
  static constexpr int no_code = nef_bad_length_code;  // what bits that begin no code give
  static constexpr bool restarts = false;              // a chunk's parse that meets them stops
  static constexpr int early_end = nef_incomplete;     // a stream that ends before the image is complete
  static constexpr int cut_end = nef_short_stream;     // the same when the input was cut under the run
  const code_entry* table = nef_code_table(nef_code::lossy_12).data();
  std::vector<std::uint8_t> stream(std::uint32_t w, std::uint32_t h, unsigned seed) const {
    std::vector<std::uint8_t> s;
    EXPECT_TRUE(test::encode_nef_stream(test::make_camera_scene(w, h, seed, 16), w, h, 2048, &s));
    return s;
  }
};

// Pentax's code: a camera's 12-bit table.
struct pef_case {
  using code = pef_chunk_code;
  static constexpr int no_code = pef_bad_stream;
  static constexpr bool restarts = true;  // a chunk's parse that meets them begins again one bit on
  static constexpr int early_end = pef_stream_ends;
  static constexpr int cut_end = pef_stream_ends;
  pef_codes codes = test::camera_pef_codes(12);
  std::vector<pef_entry> entries;
  const pef_entry* table = nullptr;
  pef_case() {
    build_pef_table(codes, &entries);
    table = entries.data();
  }
  std::vector<std::uint8_t> stream(std::uint32_t w, std::uint32_t h, unsigned seed) const {
    return test::encode_pef_huffman(test::pef_scene(w, h, 12, seed), w, h, codes);
  }
};

// The true parse: up to samples differences from the first bit, and the
// status it stops with.
struct truth {
  std::vector<std::int16_t> differences;
  int stop = 0;
};

template <class Case>
truth true_parse_of(const Case& c, const std::uint8_t* data, std::size_t size, std::uint64_t samples) {
  bit_reader bits(data, size);
  truth t;
  while (t.differences.size() < samples) {
    bits.refill();
    int d = 0;
    if ((t.stop = Case::code::take(bits, c.table, &d)) != 0) break;
    t.differences.push_back(static_cast<std::int16_t>(d));
  }
  return t;
}

// Two bytes whose bits begin no code.
template <class Case>
std::vector<std::uint8_t> no_code_bytes(const Case& c) {
  for (std::uint32_t p = 0xFFFF;; --p) {
    std::vector<std::uint8_t> b(10, 0);
    b[0] = static_cast<std::uint8_t>(p >> 8);
    b[1] = static_cast<std::uint8_t>(p);
    if (true_parse_of(c, b.data(), b.size(), 1).stop == Case::no_code) {
      b.resize(2);
      return b;
    }
    if (p == 0) {
      ADD_FAILURE() << "no pattern begins no code";
      return {};
    }
  }
}

// One chunk and its buffers.
struct chunk {
  chunk_place place;
  std::uint32_t starts[noted_starts];
  std::vector<std::int16_t> first_room;
  std::vector<std::int16_t> lead_room;
  raw_buffer<std::int16_t> differences;
  raw_buffer<std::int16_t> lead_in;
  chunk_parse parse;
  stitched_chunk stitched;
};

// The chunks of a stream cut at the bits in cuts (ascending, the first 0),
// their windows as the pipeline makes them from an input that ends after
// keep bytes (a window that would reach past it is cut). Buffers start
// with room for `room` differences, so they grow as they go.
std::vector<chunk> chunks_of(const std::vector<std::uint8_t>& stream, const std::vector<std::uint64_t>& cuts,
                             std::size_t keep, std::size_t room) {
  const std::size_t n = cuts.size();
  std::vector<chunk> chunks(n);
  for (std::size_t i = 0; i < n; ++i) {
    chunk& c = chunks[i];
    c.place.begin_bit = cuts[i];
    c.place.end_bit = i + 1 == n ? ~std::uint64_t{0} : cuts[i + 1];
    const std::uint64_t first = std::min<std::uint64_t>(c.place.begin_bit / 8, stream.size());
    std::uint64_t last =
        i + 1 == n ? stream.size() : std::min<std::uint64_t>(stream.size(), c.place.end_bit / 8 + read_ahead_bytes);
    if (last > keep) {
      last = std::max<std::uint64_t>(first, keep);
      c.place.window.cut = true;
    }
    c.place.window.data = stream.data() + first;
    c.place.window.first_byte = first;
    c.place.window.size = static_cast<std::size_t>(last - first);
    c.first_room.resize(room);
    c.lead_room.resize(room);
    c.differences.use(c.first_room.data(), room);
    c.lead_in.use(c.lead_room.data(), room);
  }
  return chunks;
}

template <class Case>
void parse(const Case& c, chunk& a, chunk* b) {
  const chunk_place places[2] = {a.place, b != nullptr ? b->place : a.place};
  std::uint32_t* const starts[2] = {a.starts, b != nullptr ? b->starts : a.starts};
  raw_buffer<std::int16_t>* const differences[2] = {&a.differences, b != nullptr ? &b->differences : &a.differences};
  chunk_parse parsed[2];
  parse_chunks_with<typename Case::code>(places, b != nullptr ? 2 : 1, c.table, starts, differences, parsed);
  a.parse = parsed[0];
  if (b != nullptr) b->parse = parsed[1];
}

template <class Case>
stitch_result stitch(const Case& c, chunk& k, std::uint32_t width, std::uint64_t samples, true_parse* t) {
  return stitch_chunk_with<typename Case::code>(k.place, k.parse, k.starts, k.differences, k.lead_in, c.table, width,
                                                samples, t, &k.stitched);
}

template <class Case>
class chunk_steps : public testing::Test {
 protected:
  Case code_case;
};
using cases = testing::Types<nef_case, pef_case>;
TYPED_TEST_SUITE(chunk_steps, cases);

TYPED_TEST(chunk_steps, a_parse_begun_where_no_code_begins_stops_or_begins_again_as_the_code_says) {
  const TypeParam& c = this->code_case;
  const std::vector<std::uint8_t> pattern = no_code_bytes(c);
  ASSERT_FALSE(pattern.empty());
  std::vector<std::uint8_t> stream = pattern;
  const std::vector<std::uint8_t> rest = c.stream(200, 40, 5);
  stream.insert(stream.end(), rest.begin(), rest.end());
  std::vector<chunk> chunks = chunks_of(stream, {0}, stream.size(), 4096);
  chunk& k = chunks[0];
  parse(c, k, nullptr);
  ASSERT_EQ(TypeParam::code::restarts_at(TypeParam::no_code), TypeParam::restarts);
  if (TypeParam::restarts) {
    // Pentax's: the parse goes on from a later bit and notes its starts from there.
    ASSERT_EQ(k.parse.noted, noted_starts);
    EXPECT_GT(k.starts[0], 0u);
    EXPECT_GT(k.parse.symbols, noted_starts);
  } else {
    // Nikon's: the parse stops at the pattern, its one start noted.
    EXPECT_EQ(k.parse.stop, TypeParam::no_code);
    EXPECT_EQ(k.parse.noted, 1u);
    EXPECT_EQ(k.starts[0], 0u);
    EXPECT_EQ(k.parse.symbols, 0u);
  }
  // The true parse that enters the chunk there meets the pattern itself.
  true_parse t;
  const stitch_result r = stitch(c, k, 200, 200 * 40, &t);
  EXPECT_FALSE(r.out_of_memory);
  EXPECT_EQ(r.stop, TypeParam::no_code);
  EXPECT_EQ(k.stitched.count, 0u);
  EXPECT_EQ(t.samples, 0u);
}

TYPED_TEST(chunk_steps, a_stream_that_ends_early_gives_the_codes_status_cut_or_not) {
  const TypeParam& c = this->code_case;
  const std::uint32_t w = 300;
  const std::uint32_t h = 30;
  const std::vector<std::uint8_t> stream = c.stream(w, h, 7);
  const struct {
    std::size_t keep;  // bytes the stream keeps
    bool cut;          // they end because the input was cut under the run
    int stop;
  } table[] = {
      {stream.size(), false, 0},
      {stream.size() / 2, false, TypeParam::early_end},
      {stream.size() / 2, true, TypeParam::cut_end},
      {1, false, TypeParam::early_end},
      {0, true, TypeParam::cut_end},
  };
  for (const auto& k : table) {
    SCOPED_TRACE(testing::Message() << k.keep << " of " << stream.size() << " bytes" << (k.cut ? ", cut" : ""));
    const std::vector<std::uint8_t> kept(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(k.keep));
    const truth expected = true_parse_of(c, kept.data(), kept.size(), std::uint64_t{w} * h);
    // Two chunks: the first ends well before the end, the second is the last.
    const std::uint64_t middle = 8 * std::uint64_t{stream.size()} / 3 + 5;
    std::vector<chunk> chunks = chunks_of(stream, {0, middle}, k.keep, 64);
    if (!k.cut)
      for (chunk& x : chunks) x.place.window.cut = false;  // the stream itself ends there
    parse(c, chunks[0], &chunks[1]);
    true_parse t;
    std::vector<std::int16_t> got;
    stitch_result r;
    for (chunk& x : chunks) {
      r = stitch(c, x, w, std::uint64_t{w} * h, &t);
      ASSERT_FALSE(r.out_of_memory);
      got.insert(got.end(), x.differences.data() + x.stitched.begin,
                 x.differences.data() + x.stitched.begin + x.stitched.count);
      if (r.stop != 0 || t.samples == std::uint64_t{w} * h) break;
    }
    EXPECT_EQ(r.stop, k.stop);
    EXPECT_EQ(expected.stop == 0 ? 0 : k.cut ? TypeParam::code::cut_status(expected.stop) : expected.stop, k.stop);
    // The true samples before the stop are stitched all the same.
    EXPECT_EQ(got, expected.differences);
  }
}

TYPED_TEST(chunk_steps, chunks_parsed_in_any_order_stitch_into_the_true_parse) {
  const TypeParam& c = this->code_case;
  std::mt19937 rng(41);
  const struct {
    std::uint32_t w, h;
  } sizes[] = {{2, 2}, {7, 3}, {64, 16}, {301, 17}, {1000, 12}};
  int runs = 0;
  int stopped = 0;
  for (const auto& size : sizes)
    for (int kind = 0; kind < 3; ++kind) {
      // A coded scene, the same with bytes flipped, and random bytes.
      std::vector<std::uint8_t> stream = c.stream(size.w, size.h, static_cast<unsigned>(rng()));
      if (kind == 1)
        for (int f = 0; f < 3 && !stream.empty(); ++f)
          stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      if (kind == 2)
        for (std::uint8_t& b : stream) b = static_cast<std::uint8_t>(rng());
      const std::uint64_t samples = std::uint64_t{size.w} * size.h;
      for (int drive = 0; drive < 40; ++drive) {
        // The input cut under the run, now and then.
        const std::size_t keep = drive % 4 == 3 ? rng() % (stream.size() + 1) : stream.size();
        const std::vector<std::uint8_t> kept(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep));
        truth expected = true_parse_of(c, kept.data(), kept.size(), samples);
        if (keep < stream.size() && expected.stop != 0) expected.stop = TypeParam::code::cut_status(expected.stop);

        std::vector<std::uint64_t> cuts = {0};
        const std::uint64_t bits = 8 * std::uint64_t{stream.size()};
        for (std::size_t k = 1 + rng() % 24; k > 1 && bits > 1; --k) cuts.push_back(1 + rng() % (bits - 1));
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        const std::size_t room = drive % 2 == 0 ? 1 : 4096;
        std::vector<chunk> chunks = chunks_of(stream, cuts, keep, room);
        std::vector<std::size_t> order(chunks.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::shuffle(order.begin(), order.end(), rng);
        const bool paired = drive % 3 != 0;
        for (std::size_t k = 0; k < order.size(); k += paired ? 2 : 1) {
          chunk* b = paired && k + 1 < order.size() ? &chunks[order[k + 1]] : nullptr;
          parse(c, chunks[order[k]], b);
        }
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h << ", kind " << kind << ", " << chunks.size()
                                        << " chunks, " << keep << " of " << stream.size() << " bytes, room " << room
                                        << (paired ? ", in pairs" : ""));
        true_parse t;
        std::vector<std::int16_t> got;
        int stop = 0;
        for (chunk& x : chunks) {
          const stitch_result r = stitch(c, x, size.w, samples, &t);
          ASSERT_FALSE(r.out_of_memory);
          got.insert(got.end(), x.differences.data() + x.stitched.begin,
                     x.differences.data() + x.stitched.begin + x.stitched.count);
          stop = r.stop;
          if (stop != 0 || t.samples == samples) break;
        }
        ++runs;
        stopped += stop != 0;
        ASSERT_EQ(stop, expected.stop);
        ASSERT_EQ(got, expected.differences);
        ASSERT_EQ(t.samples, got.size());
        // The predictor the stitches carried is the one the true differences give.
        predictor p;
        advance_predictor(&p, 0, size.w, expected.differences.data(), expected.differences.size());
        ASSERT_EQ(std::vector<std::uint16_t>(&t.state.lead[0][0], &t.state.lead[0][0] + 4),
                  std::vector<std::uint16_t>(&p.lead[0][0], &p.lead[0][0] + 4));
        // The chains matter once the next sample is past a row's first two.
        if (t.samples % size.w >= 2) {
          ASSERT_EQ(t.state.left[0], p.left[0]);
          ASSERT_EQ(t.state.left[1], p.left[1]);
        }
      }
    }
  // Both ends are exercised: images complete and parses that stop.
  EXPECT_GT(stopped, 0);
  EXPECT_LT(stopped, runs);
}

}  // namespace
}  // namespace kelvane
