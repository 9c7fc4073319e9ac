// The table-driven decoder against the bit-by-bit reference on many random
// streams and sizes, and the encoder against both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "decode/nef_compressed.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/nef_reference_decoder.h"
#include "tests/support/nef_stream_decode.h"

namespace kelvane {
namespace {

constexpr std::uint16_t untouched = 0xBEEF;

struct decoded {
  int status;
  std::vector<std::uint16_t> samples;
};

decoded run_fast(const std::vector<std::uint8_t>& s, std::uint32_t w, std::uint32_t h, std::uint16_t start) {
  decoded d{0, std::vector<std::uint16_t>(std::size_t{w} * h, untouched)};
  d.status = test::decode_nef_stream(s.data(), s.size(), w, h, start, d.samples.data());
  return d;
}

decoded run_reference(const std::vector<std::uint8_t>& s, std::uint32_t w, std::uint32_t h, std::uint16_t start) {
  decoded d{0, std::vector<std::uint16_t>(std::size_t{w} * h, untouched)};
  d.status = test::reference_decode_nef_stream(s.data(), s.size(), w, h, start, d.samples.data());
  return d;
}

// Sizes that stress the predictor: widths 1, 2, 3, odd and even ones, and a few long rows.
std::uint32_t random_width(std::mt19937& rng) {
  static constexpr std::uint32_t widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 16, 33, 64, 301};
  return widths[rng() % std::size(widths)];
}

// Random samples whose steps between same-colour pixels have a random spread,
// so that every difference length turns up; sometimes across 0/65535.
std::vector<std::uint16_t> random_samples(std::mt19937& rng, std::size_t count, std::uint16_t* start) {
  const int spread_bits = static_cast<int>(rng() % 13);  // steps of up to 2^spread_bits - 1
  const bool wrap = rng() % 4 == 0;
  const std::uint16_t base = wrap ? static_cast<std::uint16_t>(65536 - 40 + rng() % 80)
                                  : static_cast<std::uint16_t>(rng() % 4096);
  *start = base;
  std::vector<std::uint16_t> s(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int limit = (1 << spread_bits) - 1;
    const int step = limit == 0 ? 0 : static_cast<int>(rng() % (2 * limit + 1)) - limit;
    s[i] = static_cast<std::uint16_t>(base + step / 2);
  }
  return s;
}

// The stream made by the encoder, then spoiled in one of several ways.
std::vector<std::uint8_t> spoiled_encoder_stream(std::mt19937& rng, std::uint32_t w, std::uint32_t h,
                                                 std::uint16_t* start) {
  const std::vector<std::uint16_t> samples = random_samples(rng, std::size_t{w} * h, start);
  std::vector<std::uint8_t> stream;
  EXPECT_TRUE(test::encode_nef_stream(samples, w, h, *start, &stream, static_cast<int>(rng() % 2)));
  switch (rng() % 6) {
    case 0: break;  // as encoded
    case 1:         // surplus bytes after the image, random or all ones
      for (std::uint32_t k = rng() % 12; k > 0; --k)
        stream.push_back(rng() % 2 ? 0xFF : static_cast<std::uint8_t>(rng()));
      break;
    case 2:  // cut short, the last kept byte's tail replaced by random bits
      if (!stream.empty()) {
        stream.resize(rng() % stream.size() + 1);
        const int keep = static_cast<int>(rng() % 8);
        const std::uint8_t mask = static_cast<std::uint8_t>(0xFF00u >> keep);
        stream.back() = static_cast<std::uint8_t>((stream.back() & mask) | (rng() & ~mask));
      }
      break;
    case 3:  // a ten-one run written over the stream at a random bit
      if (!stream.empty()) {
        const std::size_t at = rng() % (8 * stream.size());
        for (std::size_t b = at; b < at + 10 && b / 8 < stream.size(); ++b)
          stream[b / 8] = static_cast<std::uint8_t>(stream[b / 8] | (0x80u >> (b % 8)));
      }
      break;
    case 4:  // one flipped bit
      if (!stream.empty()) {
        const std::size_t at = rng() % (8 * stream.size());
        stream[at / 8] = static_cast<std::uint8_t>(stream[at / 8] ^ (0x80u >> (at % 8)));
      }
      break;
    default:  // the last byte dropped
      if (!stream.empty()) stream.pop_back();
      break;
  }
  return stream;
}

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n, unsigned ff_percent) {
  std::vector<std::uint8_t> b(n);
  for (std::uint8_t& v : b) v = rng() % 100 < ff_percent ? 0xFF : static_cast<std::uint8_t>(rng());
  return b;
}

TEST(nef_decoders_agree, on_random_streams_of_every_kind) {
  std::mt19937 rng(20240611);
  int seen[8] = {};
  for (int round = 0; round < 30000; ++round) {
    const std::uint32_t w = random_width(rng);
    const std::uint32_t h = 1 + rng() % (w > 60 ? 4 : 9);
    std::uint16_t start = static_cast<std::uint16_t>(rng());
    std::vector<std::uint8_t> stream;
    switch (round % 4) {
      case 0: stream = random_bytes(rng, rng() % (2 * w * h + 2), 0); break;
      case 1: stream = random_bytes(rng, rng() % (2 * w * h + 2), 40 + rng() % 55); break;  // 0xFF-heavy
      default: stream = spoiled_encoder_stream(rng, w, h, &start); break;
    }
    const decoded fast = run_fast(stream, w, h, start);
    const decoded slow = run_reference(stream, w, h, start);
    ASSERT_EQ(fast.status, slow.status) << "round " << round << " width " << w << " height " << h;
    // After a failure the samples hold nothing defined.
    if (fast.status == 0) {
      ASSERT_EQ(fast.samples, slow.samples) << "round " << round << " width " << w << " height " << h;
    }
    ++seen[fast.status];
  }
  // Every outcome must have been exercised for the comparison to mean something.
  EXPECT_GT(seen[0], 1000);
  EXPECT_GT(seen[nef_bad_length_code], 1000);
  EXPECT_GT(seen[nef_incomplete], 1000);
}

TEST(nef_encoder, round_trips_through_both_decoders) {
  std::mt19937 rng(7);
  int kept = 0;
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::uint32_t w = random_width(rng);
    const std::uint32_t h = 1 + rng() % 9;
    std::uint16_t start = 0;
    const std::vector<std::uint16_t> samples = random_samples(rng, std::size_t{w} * h, &start);
    std::vector<std::uint8_t> stream;
    ASSERT_TRUE(test::encode_nef_stream(samples, w, h, start, &stream, static_cast<int>(rng() % 2)));
    const decoded fast = run_fast(stream, w, h, start);
    const decoded slow = run_reference(stream, w, h, start);
    // Samples across 0/65535 or past 4095 decode as they were, and make a
    // damaged stream.
    const bool in_range = std::all_of(samples.begin(), samples.end(), [](std::uint16_t v) { return v <= 4095; });
    ++(in_range ? kept : refused);
    ASSERT_EQ(fast.status, in_range ? 0 : nef_out_of_range) << "round " << round;
    ASSERT_EQ(slow.status, fast.status) << "round " << round;
    ASSERT_EQ(fast.samples, samples) << "round " << round;
    ASSERT_EQ(slow.samples, samples) << "round " << round;
  }
  EXPECT_GT(kept, 1000);
  EXPECT_GT(refused, 300);
}

TEST(nef_encoder, writes_the_worked_example_and_the_shortest_codes) {
  std::vector<std::uint8_t> stream;
  ASSERT_TRUE(test::encode_nef_stream({102, 98, 102, 97}, 4, 1, 100, &stream, 1));
  EXPECT_EQ(stream, (std::vector<std::uint8_t>{0xB5, 0x7D, 0xCF}));

  // Each difference takes the fewest bits that hold it: the stream length
  // is the sum of code and difference lengths.
  struct length_case {
    int difference;
    std::size_t bits;
  };
  const length_case cases[] = {{0, 5},  {1, 5},   {-1, 5},   {2, 5},     {-3, 5},     {4, 6},      {-7, 6},
                               {8, 7},  {15, 7},  {16, 7},   {-31, 7},   {32, 9},     {64, 10},    {-127, 10},
                               {128, 14}, {511, 16}, {-512, 19}, {1024, 19}, {2047, 19}, {-2048, 22}, {4095, 22}};
  for (const length_case& c : cases) {
    test::bit_writer out;
    ASSERT_TRUE(test::put_difference(out, c.difference));
    EXPECT_EQ(out.bit_count(), c.bits) << c.difference;
  }
  test::bit_writer out;
  EXPECT_FALSE(test::put_difference(out, 4096));
  EXPECT_FALSE(test::put_difference(out, -4096));
  EXPECT_EQ(out.bit_count(), 0u);
  EXPECT_FALSE(test::encode_nef_stream({5000}, 1, 1, 0, &stream));
}

}  // namespace
}  // namespace kelvane
