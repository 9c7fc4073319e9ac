// The one bit cache against a plain reader that takes a bit at a time, on
// random streams: in memory, through the byte source over a file range or
// a span (in chunks of every size), and CRW's over the unstuffing source on
// streams full of stuffing, bad markers and a last 0xFF. Every peek gives
// the plain reader's bits (0 past the end), the position follows, and
// valid() counts what the stream still holds.
#include "decode/bit_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "container/byte_source.h"
#include "container/input_file.h"
#include "decode/crw_bits.h"

namespace kelvane {
namespace {

// Bit i of bytes, most significant first; 0 past the end.
std::uint32_t plain_bits(const std::vector<std::uint8_t>& bytes, std::uint64_t at, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned k = 0; k < n; ++k) {
    const std::uint64_t i = at + k;
    const unsigned bit = i < 8 * bytes.size() ? (bytes[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1u : 0u;
    v = (v << 1) | bit;
  }
  return v;
}

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::uint8_t& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Reads the whole stream (and a little past it) with random peeks and
// consumes through reader, checking each against the plain reader of
// expected. position(reader) is the reader's bit position. stream_bits: the
// stream's bits that count as valid (for CRW's reader the zeros past the
// data count too: no limit).
template <class Reader, class Position>
void check_against_plain(Reader& reader, Position position, const std::vector<std::uint8_t>& expected,
                         std::uint64_t stream_bits, std::mt19937& rng) {
  std::uint64_t at = 0;
  const std::uint64_t stop = 8 * std::uint64_t{expected.size()} + 200;
  while (at < stop) {
    reader.refill();
    const std::uint64_t refilled_left = at < stream_bits ? stream_bits - at : 0;
    ASSERT_GE(reader.valid(), std::min<std::uint64_t>(refilled_left, 56)) << "at bit " << at;
    ASSERT_LE(reader.valid(), std::min<std::uint64_t>(refilled_left, 64)) << "at bit " << at;
    if (reader.valid() == 0) break;
    // A few looks and takes from one refill, never more than it holds.
    for (int step = 0; step < 4 && reader.valid() != 0; ++step) {
      const std::uint64_t left = at < stream_bits ? stream_bits - at : 0;
      // Past the valid bits the buffer holds stream bits or zeros, and only
      // zeros once the stream's end is in it.
      const unsigned n = 1 + static_cast<unsigned>(rng() % 32);
      const unsigned checked = n <= reader.valid() || left <= reader.valid() ? n : reader.valid();
      ASSERT_EQ(reader.peek(n) >> (n - checked), plain_bits(expected, at, n) >> (n - checked))
          << "at bit " << at << ", " << n << " bits";
      const unsigned take = static_cast<unsigned>(rng() % (std::min(reader.valid(), 27u) + 1));
      reader.consume(take);
      at += take;
      ASSERT_EQ(position(reader), at);
    }
  }
  if (stream_bits != ~std::uint64_t{0}) {
    EXPECT_EQ(at, stream_bits);
  }
}

TEST(bit_reader, gives_the_plain_readers_bits_in_memory_and_through_a_byte_source) {
  std::mt19937 rng(2501);
  for (int round = 0; round < 60; ++round) {
    const std::size_t size = round < 10 ? static_cast<std::size_t>(round) : 1 + rng() % 3000;
    const std::vector<std::uint8_t> stream = random_bytes(rng, size);
    SCOPED_TRACE("stream of " + std::to_string(size) + " bytes");
    {
      bit_reader bits(stream.data(), stream.size());
      check_against_plain(bits, [](const bit_reader& b) { return b.bit_position(); }, stream, 8 * size, rng);
    }
    // The stream as a range of a larger input, read in chunks of any size.
    std::vector<std::uint8_t> input = random_bytes(rng, 13);
    input.insert(input.end(), stream.begin(), stream.end());
    const std::vector<std::uint8_t> after = random_bytes(rng, 9);
    input.insert(input.end(), after.begin(), after.end());
    input_file file;
    file.open_memory(input.data(), input.size());
    const std::size_t chunk = round % 3 == 0 ? std::size_t{1} << 20 : 1 + rng() % 40;
    {
      SCOPED_TRACE("file range, chunk " + std::to_string(chunk));
      byte_source source(&file, 13, size, chunk);
      bit_reader bits(&source);
      check_against_plain(bits, [](const bit_reader& b) { return b.stream_bit_position(); }, stream, 8 * size, rng);
      EXPECT_FALSE(source.short_read());
    }
    {
      SCOPED_TRACE("span");
      byte_source source(input.data(), input.size(), 13, size);
      bit_reader bits(&source);
      check_against_plain(bits, [](const bit_reader& b) { return b.stream_bit_position(); }, stream, 8 * size, rng);
    }
    {
      // A range past the input's end: the stream is what the input holds.
      SCOPED_TRACE("range past the end, chunk " + std::to_string(chunk));
      byte_source source(&file, 13, size + 100, chunk);
      bit_reader bits(&source);
      const std::vector<std::uint8_t> held(input.begin() + 13, input.end());
      check_against_plain(bits, [](const bit_reader& b) { return b.stream_bit_position(); }, held,
                          8 * held.size(), rng);
      EXPECT_TRUE(source.short_read());
    }
  }
}

TEST(bit_reader, seek_bit_starts_at_any_bit_of_a_stream_in_memory) {
  std::mt19937 rng(7);
  const std::vector<std::uint8_t> stream = random_bytes(rng, 300);
  for (int k = 0; k < 400; ++k) {
    const std::uint64_t at = rng() % (8 * stream.size() + 20);
    bit_reader bits(stream.data(), stream.size());
    bits.seek_bit(at);
    const std::uint64_t start = std::min<std::uint64_t>(at, 8 * stream.size());
    EXPECT_EQ(bits.bit_position(), start);
    const unsigned n = 1 + static_cast<unsigned>(rng() % 32);
    EXPECT_EQ(bits.peek(n), plain_bits(stream, start, n)) << at;
  }
}

// CRW's unstuffing as plainly as it can be said: a 0x00 after a 0xFF is
// dropped, a 0xFF followed by another byte ends the data before it (a bad
// marker), a 0xFF as the last byte is data.
struct plain_unstuffed {
  std::vector<std::uint8_t> clean;
  bool bad_marker = false;
};

plain_unstuffed plain_unstuff(const std::vector<std::uint8_t>& raw) {
  plain_unstuffed u;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != 0xFF || i + 1 == raw.size()) {
      u.clean.push_back(raw[i]);
      continue;
    }
    if (raw[i + 1] != 0x00) {
      u.bad_marker = true;
      break;
    }
    u.clean.push_back(0xFF);
    ++i;
  }
  return u;
}

// Streams with many 0xFF: each followed by 0x00 (stuffing) mostly, by
// another byte (a bad marker) sometimes, or last.
std::vector<std::uint8_t> stuffed_stream(std::mt19937& rng, std::size_t n, unsigned bad_in_1000, bool last_ff) {
  std::vector<std::uint8_t> s;
  while (s.size() < n) {
    const unsigned r = rng() % 1000;
    if (r < 300) {
      s.push_back(0xFF);
      if (rng() % 1000 < bad_in_1000) {
        s.push_back(static_cast<std::uint8_t>(1 + rng() % 255));
      } else {
        s.push_back(0x00);
      }
    } else {
      s.push_back(static_cast<std::uint8_t>(rng() % 0xFF));
    }
  }
  if (last_ff) s.push_back(0xFF);
  return s;
}

TEST(bit_reader, crw_reader_gives_the_plainly_unstuffed_bits_then_zeros) {
  std::mt19937 rng(31);
  for (int round = 0; round < 150; ++round) {
    const std::size_t size = round < 6 ? static_cast<std::size_t>(round) : 1 + rng() % 2000;
    const unsigned bad = round % 3 == 0 ? 0 : round % 3 == 1 ? 2 : 200;
    const std::vector<std::uint8_t> raw = stuffed_stream(rng, size, bad, round % 4 == 1);
    const plain_unstuffed u = plain_unstuff(raw);
    std::vector<std::uint8_t> input = random_bytes(rng, 5);
    input.insert(input.end(), raw.begin(), raw.end());
    input.push_back(0x00);  // after the stream: never read
    input_file file;
    file.open_memory(input.data(), input.size());
    const std::size_t chunk = round % 5 == 0 ? std::size_t{1} << 17 : 1 + rng() % 16;
    SCOPED_TRACE("stream of " + std::to_string(raw.size()) + " bytes, chunk " + std::to_string(chunk));
    crw_bit_reader bits(&file, 5, 5 + raw.size(), chunk);
    check_against_plain(bits, [](const crw_bit_reader& b) { return b.bits_consumed(); }, u.clean, ~std::uint64_t{0},
                        rng);
    EXPECT_EQ(bits.data_bits(), 8 * std::uint64_t{u.clean.size()});
    EXPECT_EQ(bits.ends_at_bad_marker(), u.bad_marker);
  }
}

TEST(bit_reader, crw_reader_ends_the_data_where_the_file_ends) {
  std::mt19937 rng(5);
  const std::vector<std::uint8_t> raw = stuffed_stream(rng, 500, 0, false);
  input_file file;
  file.open_memory(raw.data(), raw.size());
  for (const std::size_t chunk : {std::size_t{3}, std::size_t{64}, std::size_t{1} << 17}) {
    crw_bit_reader bits(&file, 0, raw.size() + 1000, chunk);
    check_against_plain(bits, [](const crw_bit_reader& b) { return b.bits_consumed(); }, plain_unstuff(raw).clean,
                        ~std::uint64_t{0}, rng);
    EXPECT_EQ(bits.data_bits(), 8 * std::uint64_t{plain_unstuff(raw).clean.size()});
    EXPECT_FALSE(bits.ends_at_bad_marker());
  }
  // An empty stream, and one that begins past the file's end.
  for (const std::uint64_t begin : {std::uint64_t{10}, std::uint64_t{raw.size() + 5}}) {
    crw_bit_reader bits(&file, begin, begin, 64);
    bits.refill();
    EXPECT_EQ(bits.peek(32), 0u);
    EXPECT_EQ(bits.data_bits(), 0u);
  }
}

#ifndef NDEBUG
TEST(bit_reader_death, debug_builds_refuse_a_peek_of_no_bits_and_a_consume_past_the_valid_bits) {
  const std::vector<std::uint8_t> stream(4, 0x5A);
  EXPECT_DEATH(
      {
        bit_reader bits(stream.data(), stream.size());
        bits.refill();
        bits.peek(0);
      },
      "peek");
  EXPECT_DEATH(
      {
        bit_reader bits(stream.data(), stream.size());
        bits.refill();
        bits.peek(33);
      },
      "peek");
  EXPECT_DEATH(
      {
        bit_reader bits(stream.data(), stream.size());
        bits.refill();
        bits.consume(bits.valid() + 1);
      },
      "consume");
}
#endif

}  // namespace
}  // namespace kelvane
