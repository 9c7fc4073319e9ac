#pragma once
// Canon's CRW blocks as the decoders read them: the code tables as lookup
// tables, and one block's codes parsed from any bit reader into any store
// (the one-pass decoder's coefficients, a chunk's tokens), so every decoder
// parses a block the same way.
//
// A reader gives refill(), peek(n), consume(n), valid(), and, for the
// statuses, bits_consumed(), data_bits() and ends_at_bad_marker() as
// crw_bit_reader does.
#include <cstddef>
#include <cstdint>

#include "decode/crw_decode.h"
#include "decode/crw_tables.h"

namespace kelvane {

// A table entry for the next crw_lut_bits bits of the stream. Codes of up to
// crw_lut_bits bits are found at once, and their value bits with them when
// both fit; longer codes, and patterns that begin no code, leave the entry 0.
constexpr unsigned crw_lut_bits = 12;
constexpr std::uint32_t crw_entry_bits_mask = 31;      // bits 0-4: stream bits the entry takes
constexpr unsigned crw_entry_skip_shift = 5;           // bits 5-8: zero coefficients skipped
constexpr unsigned crw_entry_value_bits_shift = 9;     // bits 9-12: value bits still to read
constexpr std::uint32_t crw_entry_end_of_block = 1u << 13;
constexpr unsigned crw_entry_value_shift = 16;         // bits 16-31: the value, when taken with the code

// Most bits one code and its value bits take (16 + 10, and 9 + 11 for a
// first coefficient).
constexpr unsigned crw_most_symbol_bits = 26;

// Room for a block's 64 coefficients and for a last skip that runs past them.
constexpr unsigned crw_block_room = 64 + 16;

struct crw_code_table {
  std::uint32_t entry[1u << crw_lut_bits];
  // Codes longer than crw_lut_bits: the last code of each length (-1 for
  // none) and the index of its symbols' first entry less that length's
  // first code.
  std::int32_t max_code[17];
  std::int32_t symbol_base[17];
  std::uint8_t symbols[crw_second_symbols];
};

// The first and second tables of set s (below crw_table_sets), built once.
const crw_code_table& crw_first_codes(unsigned s);
const crw_code_table& crw_second_codes(unsigned s);

// A coefficient from its n value bits v: +v when bit n-1 is set, else v - (2^n - 1).
inline int crw_coefficient(std::uint32_t v, unsigned n) {
  if (n == 0) return 0;
  return (v >> (n - 1)) != 0 ? static_cast<int>(v) : static_cast<int>(v) - static_cast<int>((1u << n) - 1);
}

// Parses one block. store.first(v): the first coefficient's own value;
// store.put(i, skip, v): coefficient i (after skip zeros) is v;
// store.end(): an end-of-block code. Returns 0, or the status of a pattern
// that begins no code: crw_data_ends when its 16 bits run past the data's
// end (not at a bad marker), else crw_bad_stream.
template <class Reader, class Store>
inline int parse_crw_block(Reader& bits, const crw_code_table& first, const crw_code_table& second, Store& store) {
  bits.refill();
  std::uint32_t e = first.entry[bits.peek(crw_lut_bits)];
  bits.consume(e & crw_entry_bits_mask);
  unsigned n = (e >> crw_entry_value_bits_shift) & 15u;
  if (n != 0) {
    store.first(crw_coefficient(bits.peek(n), n));
    bits.consume(n);
  } else {
    store.first(static_cast<std::int16_t>(e >> crw_entry_value_shift));
  }
  unsigned i = 1;
  while (i < 64) {
    if (bits.valid() < crw_most_symbol_bits) bits.refill();
    e = second.entry[bits.peek(crw_lut_bits)];
    if ((e & crw_entry_bits_mask) == 0) [[unlikely]] {
      // A code longer than the lookup, or a pattern that begins none.
      const std::uint32_t pattern = bits.peek(16);
      unsigned len = crw_lut_bits + 1;
      for (; len <= 16; ++len)
        if (static_cast<std::int32_t>(pattern >> (16 - len)) <= second.max_code[len]) break;
      if (len > 16) {
        // Blame the data's end when the pattern runs past it.
        const bool past_end = bits.bits_consumed() + 16 > bits.data_bits();
        return past_end && !bits.ends_at_bad_marker() ? crw_data_ends : crw_bad_stream;
      }
      const auto code = static_cast<std::int32_t>(pattern >> (16 - len));
      const std::uint8_t symbol = second.symbols[second.symbol_base[len] + code];
      bits.consume(len);
      if (symbol == 0x00) {
        store.end();
        return 0;
      }
      const unsigned skip = symbol >> 4;
      const unsigned value_bits = symbol & 15u;
      i += skip;
      store.put(i, skip, value_bits == 0 ? 0 : crw_coefficient(bits.peek(value_bits), value_bits));
      bits.consume(value_bits);
      ++i;
      continue;
    }
    bits.consume(e & crw_entry_bits_mask);
    if (e & crw_entry_end_of_block) {
      store.end();
      break;
    }
    const unsigned skip = (e >> crw_entry_skip_shift) & 15u;
    i += skip;
    n = (e >> crw_entry_value_bits_shift) & 15u;
    if (n != 0) {
      store.put(i, skip, crw_coefficient(bits.peek(n), n));
      bits.consume(n);
    } else {
      store.put(i, skip, static_cast<std::int16_t>(e >> crw_entry_value_shift));
    }
    ++i;
  }
  return 0;
}

}  // namespace kelvane
