#pragma once
// The prefix codes of Nikon's compressed NEF data and their lookup tables.
//
// Each code is canonical: the number of codes of each length 1 to 16, then
// the symbols in code order. A symbol s announces a difference: len = s & 15
// and shl = s >> 4; len - shl bits b follow, and the difference is
// ((b << 1) + 1) << shl >> 1, less (1 << len) - (shl == 0) when its bit
// len - 1 is clear (len 0: no bits, difference 0).
//
// A table (decode/prefix_table.h) is indexed by the next 12 stream bits,
// longer than any code, so one lookup always finds the code; when its
// difference bits fit in the same 12 bits the entry holds the difference
// itself.
#include <array>
#include <cstdint>

#include "decode/nef_layout.h"
#include "decode/prefix_table.h"

namespace kelvane {

constexpr int code_peek_bits = prefix_index_bits;
// The most bits one sample takes: the longest code and sixteen difference bits.
constexpr unsigned longest_sample_bits = 11 + 16;

// A table entry in the shared layout: whole, the difference in bits 0-15;
// otherwise the symbol, len (bits 0-3) and shl (bits 4-7). Bits that begin
// no code, or a code without a symbol, are "no symbol".
using code_entry = prefix_entry;
constexpr code_entry entry_whole = prefix_whole;
constexpr code_entry entry_no_symbol = prefix_no_code;
constexpr unsigned entry_used(code_entry e) { return prefix_used(e); }
constexpr unsigned entry_total(code_entry e) { return prefix_total(e); }
constexpr int entry_difference(code_entry e) { return static_cast<std::int16_t>(e & 0xFFFFu); }
constexpr unsigned entry_len(code_entry e) { return e & 15u; }
constexpr unsigned entry_shl(code_entry e) { return (e >> 4) & 15u; }

// The difference that len - shl bits b give under a symbol of len and shl.
constexpr int nef_difference(std::uint32_t b, unsigned len, unsigned shl) {
  if (len == 0) return 0;
  int diff = static_cast<int>((((b << 1) + 1) << shl) >> 1);
  if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - (shl == 0 ? 1 : 0);
  return diff;
}

using code_table = std::array<code_entry, 1u << code_peek_bits>;

// The lookup table of each of the six codes.
const code_table& nef_code_table(nef_code code);

}  // namespace kelvane
