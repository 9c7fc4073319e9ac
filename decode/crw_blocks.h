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
#include "decode/prefix_table.h"

namespace kelvane {

// The code tables are lookup tables of the shared layout
// (decode/prefix_table.h) for the next crw_lut_bits bits of the stream.
// Codes of up to crw_lut_bits bits are found at once, and their value bits
// with them when both fit; longer codes, and patterns that begin no code,
// are "no code" there. Bits 11-14 of an entry hold the zero coefficients
// its symbol skips; a whole entry of a second table holds its coefficient
// in bits 0-10 (a first table's, which skips none, in bits 0-11), another
// the value bits still to read in bits 0-3; an end of block "ends".
constexpr unsigned crw_lut_bits = prefix_index_bits;
constexpr unsigned crw_entry_skip_shift = 11;
inline unsigned crw_entry_skip(prefix_entry e) { return (e >> crw_entry_skip_shift) & 15u; }
inline int crw_entry_value(prefix_entry e) { return static_cast<std::int32_t>(e << 21) >> 21; }
inline int crw_first_entry_value(prefix_entry e) { return static_cast<std::int32_t>(e << 20) >> 20; }
inline unsigned crw_entry_value_bits(prefix_entry e) { return e & 15u; }

// Most bits one code and its value bits take (16 + 10, and 9 + 11 for a
// first coefficient); a refill, which leaves at least 56, leaves them for two.
constexpr unsigned crw_most_symbol_bits = 26;
static_assert(2 * crw_most_symbol_bits <= 56, "two codes a refill");

// Room for a block's 64 coefficients and for a last skip that runs past them.
constexpr unsigned crw_block_room = 64 + 16;

struct crw_code_table {
  prefix_entry entry[prefix_table_size];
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

// The coefficient of the last n (1 to 15) of bits.
inline int crw_value_bits_coefficient(std::uint32_t bits, unsigned n) {
  const std::uint32_t v = bits & ((1u << n) - 1u);
  return (v >> (n - 1)) != 0 ? static_cast<int>(v) : static_cast<int>(v) - static_cast<int>((1u << n) - 1);
}

// A code longer than crw_lut_bits whose 16 bits begin pattern: its length
// << 8 | its symbol, or -1 when the pattern begins no code.
inline int crw_long_code(const crw_code_table& table, std::uint32_t pattern) {
  for (unsigned len = crw_lut_bits + 1; len <= 16; ++len) {
    const auto code = static_cast<std::int32_t>(pattern >> (16 - len));
    if (code <= table.max_code[len]) return static_cast<int>(len << 8 | table.symbols[table.symbol_base[len] + code]);
  }
  return -1;
}

// A block's first coefficient (a code and its value bits, taken together:
// their total, which for a whole entry is its used bits), after a refill.
template <class Reader, class Store>
inline void take_crw_first(Reader& bits, const crw_code_table& first, Store& store) {
  const prefix_entry e = first.entry[bits.peek(crw_lut_bits)];
  if (e & prefix_whole) [[likely]] {
    bits.consume(prefix_total(e));
    store.first(crw_first_entry_value(e));
  } else if ((e & prefix_no_code) == 0) {
    const unsigned total = prefix_total(e);
    store.first(crw_value_bits_coefficient(bits.peek(total), crw_entry_value_bits(e)));
    bits.consume(total);
  } else {
    // Never: every first table's codes leave no pattern without a code.
    store.first(0);
  }
}

// One code of the second table at coefficient i (1 to 63) of a block:
// store.put(i, skip, v) for coefficient i after skip zeros, i moved past
// it (64 or more when the block is complete), or store.end() and i = 64 at
// an end of block. Returns 0, or the status of a pattern that begins no
// code: crw_data_ends when its 16 bits run past the data's end (not at a
// bad marker), else crw_bad_stream. The caller has refilled the reader
// for it: a refill leaves bits for two codes.
template <class Reader, class Store>
inline int take_crw_symbol(Reader& bits, const crw_code_table& second, unsigned& i, Store& store) {
  const prefix_entry e = second.entry[bits.peek(crw_lut_bits)];
  if (e & prefix_no_code) [[unlikely]] {
    // A code longer than the lookup, or a pattern that begins none.
    const int code = crw_long_code(second, bits.peek(16));
    if (code < 0) {
      // Blame the data's end when the pattern runs past it.
      const bool past_end = bits.bits_consumed() + 16 > bits.data_bits();
      return past_end && !bits.ends_at_bad_marker() ? crw_data_ends : crw_bad_stream;
    }
    bits.consume(static_cast<unsigned>(code) >> 8);
    const auto symbol = static_cast<std::uint8_t>(code);
    if (symbol == 0x00) {
      store.end();
      i = 64;
      return 0;
    }
    const unsigned skip = symbol >> 4;
    const unsigned value_bits = symbol & 15u;
    i += skip;
    store.put(i, skip, value_bits == 0 ? 0 : crw_coefficient(bits.peek(value_bits), value_bits));
    bits.consume(value_bits);
    ++i;
    return 0;
  }
  const unsigned total = prefix_total(e);
  if (e & prefix_ends) {
    bits.consume(total);
    store.end();
    i = 64;
    return 0;
  }
  const unsigned skip = crw_entry_skip(e);
  i += skip;
  if (e & prefix_whole) {
    store.put(i, skip, crw_entry_value(e));
  } else {
    store.put(i, skip, crw_value_bits_coefficient(bits.peek(total), crw_entry_value_bits(e)));
  }
  bits.consume(total);
  ++i;
  return 0;
}

// The rest of a block's codes, from coefficient i (below 64) on, two a
// refill: 0 once the block is complete (i 64 or more), or the status of
// the code that stopped it (take_crw_symbol).
template <class Reader, class Store>
inline int take_crw_codes(Reader& bits, const crw_code_table& second, unsigned& i, Store& store) {
  for (;;) {
    bits.refill();
    if (const int s = take_crw_symbol(bits, second, i, store); s != 0 || i >= 64) return s;
    if (const int s = take_crw_symbol(bits, second, i, store); s != 0 || i >= 64) return s;
  }
}

// Parses one block. store.first(v): the first coefficient's own value;
// store.put(i, skip, v): coefficient i (after skip zeros) is v;
// store.end(): an end-of-block code. Returns 0, or the status of a pattern
// that begins no code (take_crw_symbol).
template <class Reader, class Store>
inline int parse_crw_block(Reader& bits, const crw_code_table& first, const crw_code_table& second, Store& store) {
  bits.refill();
  take_crw_first(bits, first, store);
  unsigned i = 1;
  return take_crw_codes(bits, second, i, store);
}

}  // namespace kelvane
