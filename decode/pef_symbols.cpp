/*
 * Turns the maker note's codes into the lookup table take_pef_difference reads, and finds the
 * fewest bits a sample can take.
 */
#include "decode/pef_symbols.h"

#include <algorithm>

namespace kelvane {

namespace {

// Entry c of a table stands for a difference of c bits.
struct pef_symbol_rule {
  unsigned value_bits(std::uint8_t c) const { return c; }
  prefix_entry whole_field(std::uint8_t c, std::uint32_t b) const {
    // The cast keeps a negative difference's low 16 bits, which pef_entry_difference sign-extends:
    // c = 3, b = 2 gives 2 - 7 = -5, held as 0xFFFB.
    return static_cast<std::uint16_t>(pef_difference_of(b, c));
  }
  prefix_entry field(std::uint8_t c) const { return c; }
  prefix_entry flags(std::uint8_t) const { return 0; }
};

}  // namespace

void build_pef_table(const pef_codes& codes, std::vector<pef_entry>* table) {
  prefix_code list[pef_max_entries];
  const unsigned n = std::min(codes.n, pef_max_entries);
  for (unsigned c = 0; c < n; ++c) {
    list[c].code = codes.code[c];
    list[c].length = codes.length[c];
    list[c].symbol = static_cast<std::uint8_t>(c);
  }
  // build_prefix_table writes through a bare pointer, so the vector needs its full size first.
  table->assign(prefix_table_size, 0);
  build_prefix_table(list, n, pef_symbol_rule{}, table->data());
}

unsigned pef_shortest_sample_bits(const pef_codes& codes) {
  // With no codes, this upper bound is the result.
  unsigned shortest = pef_longest_sample_bits;
  for (unsigned c = 0; c < codes.n; ++c) shortest = std::min(shortest, unsigned{codes.length[c]} + c);
  return shortest;
}

}  // namespace kelvane
