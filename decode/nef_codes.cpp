/*
 * Expands each code's length counts and symbol list into a 4096-entry table, indexed by the next
 * 12 stream bits. The tables are constexpr, so decoding threads share read-only data that needs no
 * set-up call. A lookup gives either the finished difference or the len and shl needed to read its
 * remaining bits.
 */
#include "decode/nef_codes.h"

namespace kelvane {

namespace {

struct prefix_code {
  std::uint8_t counts[16];  // codes of length 1 to 16
  std::uint8_t symbols[16];
  std::uint8_t symbol_count;
};

// The six codes, in the order of nef_code.
constexpr prefix_code prefix_codes[nef_code_count] = {
    // lossy_12: its counts allow fourteen codes, thirteen have a symbol.
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12}, 13},
    // lossy_12_after_split
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
     {0x39, 0x5a, 0x38, 0x27, 0x16, 5, 4, 3, 2, 1, 0, 11, 12, 12},
     14},
    // lossless_12
    {{0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}, 13},
    // lossy_14
    {{0, 1, 4, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14}, 15},
    // lossy_14_after_split
    {{0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0},
     {8, 0x5c, 0x4b, 0x3a, 0x29, 7, 6, 5, 4, 3, 2, 1, 0, 13, 14},
     15},
    // lossless_14
    {{0, 1, 4, 2, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}, 15},
};

constexpr code_table make_table(const prefix_code& pc) {
  code_table table{};
  for (code_entry& e : table) e = entry_no_symbol;
  std::uint32_t code = 0;
  int next_symbol = 0;
  // Codes of one length are consecutive, and the shift carries the next free code to the following
  // length. In lossy_12, symbol 5 takes 00, then the five 3-bit codes run from 010 to 110.
  for (unsigned length = 1; length <= 16; ++length, code <<= 1) {
    for (unsigned k = 0; k < pc.counts[length - 1]; ++k, ++code) {
      if (next_symbol == pc.symbol_count || length > code_peek_bits) {
        // A code without a symbol stays "no symbol"; none is longer than the peek.
        ++next_symbol;
        continue;
      }
      const unsigned s = pc.symbols[next_symbol++];
      const unsigned len = s & 15u;
      const unsigned shl = s >> 4;
      const unsigned bits = len - shl;
      const unsigned rest = code_peek_bits - length;
      // Every index that starts with the code gets an entry: the 2-bit code 00 leaves rest = 10
      // and fills 0 to 1023.
      for (std::uint32_t low = 0; low < (1u << rest); ++low) {
        const std::uint32_t index = (code << rest) | low;
        code_entry e = (std::uint32_t{length + bits} << 24);
        if (length + bits <= code_peek_bits) {
          // The difference bits come right after the code, at the top of low; the test above keeps
          // rest - bits from going below zero.
          const std::uint32_t b = bits == 0 ? 0 : (low >> (rest - bits)) & ((1u << bits) - 1);
          const int diff = nef_difference(b, len, shl);
          // Without the 16-bit cast, a negative difference would set the count and flag bits above
          // it.
          e |= static_cast<std::uint16_t>(diff) | (std::uint32_t{length + bits} << 16) | entry_whole;
        } else {
          e |= len | (shl << 4) | (std::uint32_t{length} << 16);
        }
        table[index] = e;
      }
    }
  }
  return table;
}

constexpr code_table code_tables[nef_code_count] = {
    make_table(prefix_codes[0]), make_table(prefix_codes[1]), make_table(prefix_codes[2]),
    make_table(prefix_codes[3]), make_table(prefix_codes[4]), make_table(prefix_codes[5]),
};

}  // namespace

const code_table& nef_code_table(nef_code code) { return code_tables[static_cast<int>(code)]; }

}  // namespace kelvane
