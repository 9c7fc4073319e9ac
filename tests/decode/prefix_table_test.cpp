// The one prefix-table builder, through each format's own reading of its
// tables, against plain decoders that match codes a bit at a time: NEF's
// six codes, PEF tables from random valid (code, length) sets, canonical or
// not, complete or not, and CRW's three sets. Random streams of coded
// symbols, random bits and cuts at any bit: every difference, every status
// and where it stops are the plain decoder's.
#include "decode/prefix_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decode/bit_reader.h"
#include "decode/crw_blocks.h"
#include "decode/crw_chunks.h"
#include "decode/nef_codes.h"
#include "decode/nef_compressed.h"
#include "decode/nef_rows.h"
#include "decode/pef_symbols.h"
#include "tests/support/crw_reference_decoder.h"
#include "tests/support/pef_huffman_encoder.h"

namespace kelvane {
namespace {

// A stream of bits, most significant first in each byte.
struct bit_string {
  std::vector<bool> bits;
  void put(std::uint32_t value, unsigned n) {
    for (unsigned k = n; k-- > 0;) bits.push_back(((value >> k) & 1u) != 0);
  }
  std::uint32_t at(std::size_t pos, unsigned n) const {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < n; ++k) v = (v << 1) | (pos + k < bits.size() && bits[pos + k] ? 1u : 0u);
    return v;
  }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
    return out;
  }
};

// Codes as (length, value) -> symbol, matched a bit at a time.
using plain_code = std::map<std::pair<unsigned, std::uint32_t>, unsigned>;

enum class match { found, no_code, runs_out };

// Reads bits from pos one at a time (limit: the bits there are) until they
// are a code, begin none, or run out.
match plain_match(const plain_code& code, const bit_string& s, std::size_t pos, std::size_t limit, unsigned* symbol,
                  unsigned* length) {
  for (unsigned k = 1; k <= 16; ++k) {
    if (pos + k > limit) return match::runs_out;
    const std::uint32_t v = s.at(pos, k);
    if (const auto it = code.find({k, v}); it != code.end()) {
      *symbol = it->second;
      *length = k;
      return match::found;
    }
    bool begins_one = false;
    for (const auto& [key, sym] : code)
      if (key.first > k && (key.second >> (key.first - k)) == v) begins_one = true;
    if (!begins_one) return match::no_code;
  }
  return match::no_code;
}

// Canonical codes from counts and symbols, the plain way: each length's
// first code is one more than the last code before, doubled.
plain_code plain_canonical(const std::vector<unsigned>& counts, const std::vector<unsigned>& symbols) {
  plain_code code;
  std::uint32_t next = 0;
  std::size_t k = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    for (unsigned c = 0; c < counts[length - 1]; ++c, ++next, ++k)
      if (k < symbols.size()) code[{length, next}] = symbols[k];
    next <<= 1;
  }
  return code;
}

// A random stream: coded symbols (their value bits random), now and then a
// run of random bits, cut at a random bit.
bit_string random_stream(std::mt19937& rng, const plain_code& code, unsigned (*value_bits)(unsigned)) {
  std::vector<std::pair<std::pair<unsigned, std::uint32_t>, unsigned>> codes(code.begin(), code.end());
  bit_string s;
  const unsigned symbols = 1 + rng() % 400;
  for (unsigned i = 0; i < symbols; ++i) {
    if (rng() % 60 == 0) {
      s.put(rng(), 1 + rng() % 20);
      continue;
    }
    const auto& [key, symbol] = codes[rng() % codes.size()];
    s.put(key.second, key.first);
    const unsigned n = value_bits(symbol);
    if (n != 0) s.put(rng(), n);
  }
  if (rng() % 2 == 0 && !s.bits.empty()) s.bits.resize(rng() % s.bits.size());
  while (s.bits.size() % 8 != 0) s.bits.push_back(rng() % 2 == 0);
  return s;
}

// ---- NEF ------------------------------------------------------------------

struct nef_code_text {
  nef_code code;
  std::vector<unsigned> counts;
  std::vector<unsigned> symbols;
};

// Nikon's six codes as the format describes them.
const nef_code_text nef_codes[] = {
    {nef_code::lossy_12, {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12}},
    {nef_code::lossy_12_after_split,
     {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
     {0x39, 0x5a, 0x38, 0x27, 0x16, 5, 4, 3, 2, 1, 0, 11, 12, 12}},
    {nef_code::lossless_12, {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}},
    {nef_code::lossy_14,
     {0, 1, 4, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
     {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14}},
    {nef_code::lossy_14_after_split,
     {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0},
     {8, 0x5c, 0x4b, 0x3a, 0x29, 7, 6, 5, 4, 3, 2, 1, 0, 13, 14}},
    {nef_code::lossless_14,
     {0, 1, 4, 2, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0},
     {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}},
};

unsigned nef_value_bits(unsigned s) { return (s & 15u) - (s >> 4); }

struct decoded {
  std::vector<int> differences;
  int status = 0;
  std::uint64_t stop = 0;  // the bit where the failing symbol begins, or the stream's end
  bool operator==(const decoded&) const = default;
};

decoded plain_nef(const plain_code& code, const bit_string& s) {
  decoded d;
  std::size_t pos = 0;
  while (true) {
    unsigned symbol = 0;
    unsigned length = 0;
    const match m = plain_match(code, s, pos, s.bits.size(), &symbol, &length);
    if (m != match::found) {
      d.status = m == match::no_code ? nef_bad_length_code : nef_incomplete;
      break;
    }
    const unsigned n = nef_value_bits(symbol);
    if (pos + length + n > s.bits.size()) {
      d.status = nef_incomplete;
      break;
    }
    d.differences.push_back(nef_difference(s.at(pos + length, n), symbol & 15u, symbol >> 4));
    pos += length + n;
  }
  d.stop = pos;
  return d;
}

decoded table_nef(const code_table& table, const std::vector<std::uint8_t>& bytes) {
  decoded d;
  bit_reader bits(bytes.data(), bytes.size());
  while (true) {
    bits.refill();
    int diff = 0;
    if ((d.status = take_difference(bits, table.data(), &diff)) != 0) break;
    d.differences.push_back(diff);
  }
  d.stop = bits.bit_position();
  return d;
}

TEST(prefix_table, nef_tables_decode_as_the_plain_canonical_codes) {
  std::mt19937 rng(12);
  for (const nef_code_text& c : nef_codes) {
    SCOPED_TRACE(static_cast<int>(c.code));
    const plain_code code = plain_canonical(c.counts, c.symbols);
    const code_table& table = nef_code_table(c.code);
    for (int round = 0; round < 300; ++round) {
      const bit_string s = random_stream(rng, code, nef_value_bits);
      const decoded plain = plain_nef(code, s);
      const decoded fast = table_nef(table, s.bytes());
      ASSERT_EQ(fast.status, plain.status) << "round " << round;
      ASSERT_EQ(fast.differences, plain.differences) << "round " << round;
      ASSERT_EQ(fast.stop, plain.stop) << "round " << round;
    }
  }
}

// ---- PEF ------------------------------------------------------------------

unsigned pef_value_bits(unsigned c) { return c; }

decoded plain_pef(const plain_code& code, const bit_string& s) {
  decoded d;
  std::size_t pos = 0;
  while (true) {
    unsigned c = 0;
    unsigned length = 0;
    const match m = plain_match(code, s, pos, s.bits.size(), &c, &length);
    if (m != match::found) {
      d.status = m == match::no_code ? pef_bad_stream : pef_stream_ends;
      break;
    }
    if (pos + length + c > s.bits.size()) {
      d.status = pef_stream_ends;
      break;
    }
    d.differences.push_back(pef_difference_of(s.at(pos + length, c), c));
    pos += length + c;
  }
  d.stop = pos;
  return d;
}

decoded table_pef(const std::vector<pef_entry>& table, const std::vector<std::uint8_t>& bytes) {
  decoded d;
  bit_reader bits(bytes.data(), bytes.size());
  while (true) {
    bits.refill();
    int diff = 0;
    if ((d.status = take_pef_difference(bits, table.data(), &diff)) != 0) break;
    d.differences.push_back(diff);
  }
  d.stop = bits.bit_position();
  return d;
}

TEST(prefix_table, pef_tables_of_random_code_sets_decode_as_the_plain_codes) {
  std::mt19937 rng(34);
  for (int set = 0; set < 120; ++set) {
    const unsigned depth = set % 2 == 0 ? 12 : 14;
    const pef_codes codes = test::random_pef_codes(rng, depth, set % 3 == 0);
    plain_code code;
    for (unsigned c = 0; c < codes.n; ++c) code[{codes.length[c], codes.code[c]}] = c;
    std::vector<pef_entry> table;
    build_pef_table(codes, &table);
    ASSERT_EQ(table.size(), prefix_table_size);
    for (int round = 0; round < 40; ++round) {
      const bit_string s = random_stream(rng, code, pef_value_bits);
      const decoded plain = plain_pef(code, s);
      const decoded fast = table_pef(table, s.bytes());
      ASSERT_EQ(fast.status, plain.status) << "set " << set << ", round " << round;
      ASSERT_EQ(fast.differences, plain.differences) << "set " << set << ", round " << round;
      ASSERT_EQ(fast.stop, plain.stop) << "set " << set << ", round " << round;
    }
  }
}

// ---- CRW ------------------------------------------------------------------

plain_code plain_crw(unsigned set, bool first) {
  plain_code code;
  for (const auto& [symbol, c] : test::crw_reference_codes(set, first)) code[{c.length, c.bits}] = symbol;
  return code;
}

// A block as tokens: the first value, then (index, skip, value) per
// coefficient, then -1 for an end of block; and what ended the parse.
struct parsed_blocks {
  std::vector<long> tokens;
  int status = 0;
  std::vector<std::uint64_t> ends;  // the bit after each block
  bool operator==(const parsed_blocks&) const = default;
};

parsed_blocks plain_crw_blocks(const plain_code& first, const plain_code& second, const bit_string& s,
                               std::size_t blocks) {
  parsed_blocks p;
  std::size_t pos = 0;
  const std::size_t unlimited = ~std::size_t{0} / 2;  // zeros past the data are read as bits
  for (std::size_t b = 0; b < blocks; ++b) {
    unsigned symbol = 0;
    unsigned length = 0;
    if (plain_match(first, s, pos, unlimited, &symbol, &length) != match::found) {
      p.status = -1;  // never: the first codes are complete
      return p;
    }
    pos += length;
    const unsigned n = symbol == 0xFF ? 0 : symbol & 15u;
    p.tokens.push_back(n == 0 ? 0 : crw_coefficient(s.at(pos, n), n));
    pos += n;
    unsigned i = 1;
    while (i < 64) {
      if (plain_match(second, s, pos, unlimited, &symbol, &length) != match::found) {
        p.status = crw_bad_stream;  // the data never ends here
        return p;
      }
      pos += length;
      if (symbol == 0x00) {
        p.tokens.push_back(-1);
        break;
      }
      const unsigned skip = symbol >> 4;
      const unsigned value_bits = symbol & 15u;
      i += skip;
      p.tokens.push_back(i);
      p.tokens.push_back(skip);
      p.tokens.push_back(value_bits == 0 ? 0 : crw_coefficient(s.at(pos, value_bits), value_bits));
      pos += value_bits;
      ++i;
    }
    p.ends.push_back(pos);
  }
  return p;
}

struct token_store {
  std::vector<long>* tokens;
  void first(int v) { tokens->push_back(v); }
  void put(unsigned i, unsigned skip, int v) {
    tokens->push_back(i);
    tokens->push_back(skip);
    tokens->push_back(v);
  }
  void end() { tokens->push_back(-1); }
};

parsed_blocks table_crw_blocks(const crw_code_table& first, const crw_code_table& second,
                               const std::vector<std::uint8_t>& bytes, std::size_t blocks) {
  // Zeros after the bytes, more than the blocks can take (at most 208
  // bytes each), read as the plain decoder reads them.
  std::vector<std::uint8_t> padded(bytes);
  const std::size_t zeros = 208 * blocks + 64;
  padded.resize(bytes.size() + zeros + crw_window_padding, 0);
  crw_window w;
  w.data = padded.data();
  w.data_bytes = bytes.size() + zeros;
  w.own_bytes = w.data_bytes;
  parsed_blocks p;
  crw_window_reader bits(w);
  token_store store{&p.tokens};
  for (std::size_t b = 0; b < blocks; ++b) {
    if ((p.status = parse_crw_block(bits, first, second, store)) != 0) break;
    p.ends.push_back(bits.bits_consumed());
  }
  return p;
}

TEST(prefix_table, crw_tables_parse_blocks_as_the_plain_codes) {
  std::mt19937 rng(56);
  for (unsigned set = 0; set < crw_table_sets; ++set) {
    SCOPED_TRACE("table set " + std::to_string(set));
    const plain_code first = plain_crw(set, true);
    const plain_code second = plain_crw(set, false);
    for (int round = 0; round < 300; ++round) {
      // Random bits: they hit long codes, end-of-block codes and patterns
      // that begin no code alike.
      bit_string s;
      const unsigned bytes = 1 + rng() % 300;
      for (unsigned k = 0; k < bytes; ++k) s.put(rng() & 0xFFu, 8);
      const std::size_t blocks = 1 + rng() % 20;
      const parsed_blocks plain = plain_crw_blocks(first, second, s, blocks);
      const parsed_blocks fast = table_crw_blocks(crw_first_codes(set), crw_second_codes(set), s.bytes(), blocks);
      ASSERT_EQ(fast.status, plain.status) << "round " << round;
      ASSERT_EQ(fast.tokens, plain.tokens) << "round " << round;
      ASSERT_EQ(fast.ends, plain.ends) << "round " << round;
    }
  }
}

// The layout itself, on a small code of every kind of entry: a whole entry,
// one whose value bits do not fit, bits that begin no code, and a code
// longer than the index.
TEST(prefix_table, entries_follow_the_one_layout) {
  struct rule {
    unsigned value_bits(std::uint8_t s) const { return s; }
    prefix_entry whole_field(std::uint8_t s, std::uint32_t b) const { return (s << 8) | b; }
    prefix_entry field(std::uint8_t s) const { return 0xA00u | s; }
    prefix_entry flags(std::uint8_t s) const { return s == 0 ? prefix_ends : 0; }
  };
  // 0: "0" (no value bits, ends); 1: "10" (1 value bit); 12: "110" (12 value
  // bits); 2: "11100000000001" (14 bits); nothing else begins with 111.
  const prefix_code codes[] = {{0b0, 1, 0}, {0b10, 2, 1}, {0b110, 3, 12}, {0b11100000000001, 14, 2}};
  std::vector<prefix_entry> table(prefix_table_size);
  build_prefix_table(codes, 4, rule{}, table.data());
  const auto entry = [&](const char* bits) { return table[std::stoul(bits, nullptr, 2)]; };
  EXPECT_EQ(entry("000000000000"), prefix_whole | prefix_ends | (1u << 16) | (1u << 24));
  EXPECT_EQ(entry("011111111111"), prefix_whole | prefix_ends | (1u << 16) | (1u << 24));
  EXPECT_EQ(entry("101000000000"), prefix_whole | (3u << 16) | (3u << 24) | (1u << 8) | 1u);
  EXPECT_EQ(entry("110101010101"), 0xA0Cu | (3u << 16) | (15u << 24));
  EXPECT_EQ(entry("111000000000"), prefix_no_code);  // the 14-bit code begins here
  // Known to begin no code once the bit after the longest shared prefix is read.
  EXPECT_EQ(entry("111100000000"), prefix_no_code | (4u << 16));
  EXPECT_EQ(entry("111010000000"), prefix_no_code | (5u << 16));
  EXPECT_EQ(entry("111000000001"), prefix_no_code | (12u << 16));
}

}  // namespace
}  // namespace kelvane
