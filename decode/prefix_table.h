#pragma once
// Prefix codes as one lookup table, the same for NEF's, PEF's and CRW's
// codes. A table is indexed by the next prefix_index_bits stream bits; the
// entry at an index says which code those bits begin and, when the bits
// that follow the code (its symbol's value bits) fit in the index too, the
// value they give. An entry, in 32 bits:
//   bits 0-15   whole: the value (the difference; CRW packs its zeros
//               skipped beside it); otherwise the symbol's parameters
//   bits 16-20  whole: code and value bits together; otherwise the code's
//               bits; no code: the bits after which no code can begin (0: a
//               code longer than the index begins here)
//   bit 21      whole
//   bit 22      no code: these bits begin no code the table holds
//   bit 23      ends: the symbol ends a unit (CRW: its end of block)
//   bits 24-28  code and value bits together (0 for no code); bits 29-31
//               are 0, so e >> 24 is this total
// A code is given as its value and length (the explicit pairs of PEF's
// maker note), or made canonical from the number of codes of each length
// and the symbols in code order (NEF, CRW).
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kelvane {

constexpr unsigned prefix_index_bits = 12;
constexpr std::size_t prefix_table_size = std::size_t{1} << prefix_index_bits;

using prefix_entry = std::uint32_t;
constexpr prefix_entry prefix_whole = 1u << 21;
constexpr prefix_entry prefix_no_code = 1u << 22;
constexpr prefix_entry prefix_ends = 1u << 23;
constexpr unsigned prefix_used(prefix_entry e) { return (e >> 16) & 31u; }
constexpr unsigned prefix_total(prefix_entry e) { return e >> 24; }
constexpr std::uint16_t prefix_field(prefix_entry e) { return static_cast<std::uint16_t>(e & 0xFFFFu); }

// One code: its length bits (1 to 16) of value code, right-aligned (bits
// above them are not looked at), for symbol.
struct prefix_code {
  std::uint16_t code = 0;
  std::uint8_t length = 0;
  std::uint8_t symbol = 0;
};

// The canonical codes of counts[k] codes of length k + 1 (k below 16), the
// first symbol_count of them given symbols[0 ..] in code order, into out:
// returns how many codes were written (codes without a symbol are left out:
// the table finds no code there).
constexpr std::size_t canonical_codes(const std::uint8_t* counts, const std::uint8_t* symbols,
                                      std::size_t symbol_count, prefix_code* out) {
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (unsigned length = 1; length <= 16; ++length, code <<= 1) {
    for (unsigned c = 0; c < counts[length - 1]; ++c, ++code, ++k) {
      if (k >= symbol_count) continue;
      out[k].code = static_cast<std::uint16_t>(code);
      out[k].length = static_cast<std::uint8_t>(length);
      out[k].symbol = symbols[k];
    }
  }
  return k < symbol_count ? k : symbol_count;
}

constexpr std::uint32_t prefix_code_bits(const prefix_code& c) { return c.code & ((1u << c.length) - 1u); }

// Fills table (prefix_table_size entries) for the n codes, which form a
// prefix code (where two overlap, the earlier one wins). What a symbol s
// means comes from rule:
//   rule.value_bits(s)        bits that follow the code
//   rule.whole_field(s, b)    bits 0-15 when those bits b are in the index
//   rule.field(s)             bits 0-15 otherwise
//   rule.flags(s)             prefix_ends or 0
template <class Rule>
constexpr void build_prefix_table(const prefix_code* codes, std::size_t n, const Rule& rule, prefix_entry* table) {
  constexpr unsigned index_bits = prefix_index_bits;
  for (std::size_t i = 0; i < prefix_table_size; ++i) table[i] = 0;
  for (std::size_t k = n; k-- > 0;) {
    const prefix_code& c = codes[k];
    const unsigned length = c.length;
    const std::uint32_t code = prefix_code_bits(c);
    if (length > index_bits) {
      // A longer code: the table only knows that one begins here.
      table[code >> (length - index_bits)] = prefix_no_code;
      continue;
    }
    const unsigned value_bits = rule.value_bits(c.symbol);
    const unsigned total = length + value_bits;
    const prefix_entry flags = rule.flags(c.symbol);
    const unsigned rest = index_bits - length;
    for (std::uint32_t low = 0; low < (1u << rest); ++low) {
      prefix_entry e = (prefix_entry{total} << 24) | flags;
      if (total <= index_bits) {
        const std::uint32_t b = value_bits == 0 ? 0 : (low >> (rest - value_bits)) & ((1u << value_bits) - 1u);
        e |= rule.whole_field(c.symbol, b) | (prefix_entry{total} << 16) | prefix_whole;
      } else {
        e |= rule.field(c.symbol) | (prefix_entry{length} << 16);
      }
      table[(code << rest) | low] = e;
    }
  }
  // Bits that begin no code: known to once one more than the most leading
  // bits they share with any code are read.
  for (std::uint32_t index = 0; index < prefix_table_size; ++index) {
    if (table[index] != 0) continue;
    unsigned longest_shared = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const unsigned length = codes[k].length < index_bits ? codes[k].length : index_bits;
      const std::uint32_t code = prefix_code_bits(codes[k]);
      const std::uint32_t top =
          codes[k].length > index_bits ? code >> (codes[k].length - index_bits) : code << (index_bits - length);
      const unsigned differs =
          static_cast<unsigned>(std::countl_zero(((index ^ top) << (32 - index_bits)) | (1u << (31 - index_bits))));
      const unsigned shared = differs < length ? differs : length;
      if (shared > longest_shared) longest_shared = shared;
    }
    table[index] = prefix_no_code | (prefix_entry{longest_shared + 1} << 16);
  }
}

}  // namespace kelvane
