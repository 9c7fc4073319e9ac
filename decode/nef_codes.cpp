#include "decode/nef_codes.h"

namespace kelvane {

namespace {

struct nef_prefix_code {
  std::uint8_t counts[16];  // codes of length 1 to 16
  std::uint8_t symbols[16];
  std::uint8_t symbol_count;
};

// The six codes, in the order of nef_code.
constexpr nef_prefix_code prefix_codes[nef_code_count] = {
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

// What a NEF symbol asks of the bits after its code.
struct nef_symbol_rule {
  constexpr unsigned value_bits(std::uint8_t s) const { return (s & 15u) - (s >> 4); }
  constexpr prefix_entry whole_field(std::uint8_t s, std::uint32_t b) const {
    return static_cast<std::uint16_t>(nef_difference(b, s & 15u, s >> 4));
  }
  constexpr prefix_entry field(std::uint8_t s) const { return s; }  // len, shl
  constexpr prefix_entry flags(std::uint8_t) const { return 0; }
};

constexpr code_table make_table(const nef_prefix_code& pc) {
  prefix_code codes[16] = {};
  const std::size_t n = canonical_codes(pc.counts, pc.symbols, pc.symbol_count, codes);
  code_table table{};
  build_prefix_table(codes, n, nef_symbol_rule{}, table.data());
  return table;
}

constexpr code_table code_tables[nef_code_count] = {
    make_table(prefix_codes[0]), make_table(prefix_codes[1]), make_table(prefix_codes[2]),
    make_table(prefix_codes[3]), make_table(prefix_codes[4]), make_table(prefix_codes[5]),
};

}  // namespace

const code_table& nef_code_table(nef_code code) { return code_tables[static_cast<int>(code)]; }

}  // namespace kelvane
