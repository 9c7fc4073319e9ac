#include "decode/pef_symbols.h"

#include <algorithm>
#include <bit>

namespace kelvane {

void build_pef_table(const pef_codes& codes, std::vector<pef_entry>* table) {
  table->assign(std::size_t{1} << pef_peek_bits, 0);
  for (std::uint32_t index = 0; index < table->size(); ++index) {
    const std::uint32_t top = index >> (pef_peek_bits - pef_max_code_length);  // the next 12 bits
    pef_entry e = pef_entry_no_code;
    unsigned longest_shared = 0;
    for (unsigned c = 0; c < codes.n; ++c) {
      const unsigned length = codes.length[c];
      const std::uint32_t aligned = std::uint32_t{codes.code[c]} << (pef_max_code_length - length);
      // The leading bits top shares with this code (its length at most).
      const unsigned shared = std::min<unsigned>(
          length, static_cast<unsigned>(std::countl_zero(((top ^ aligned) << 20) | 0x80000u)));
      if (shared == length) {
        const unsigned total = length + c;
        e = (std::uint32_t{total} << 24);
        if (total <= pef_peek_bits) {
          const std::uint32_t b = c == 0 ? 0 : (index >> (pef_peek_bits - total)) & ((1u << c) - 1u);
          e |= static_cast<std::uint16_t>(pef_difference_of(b, c)) | (std::uint32_t{total} << 16) | pef_entry_whole;
        } else {
          e |= c | (std::uint32_t{length} << 16);
        }
        break;
      }
      longest_shared = std::max(longest_shared, shared);
    }
    // Bits that begin no code: known to once longest_shared + 1 of them are read.
    if (e == pef_entry_no_code) e |= std::uint32_t{longest_shared + 1} << 16;
    (*table)[index] = e;
  }
}

unsigned pef_shortest_sample_bits(const pef_codes& codes) {
  unsigned shortest = pef_longest_sample_bits;
  for (unsigned c = 0; c < codes.n; ++c) shortest = std::min(shortest, unsigned{codes.length[c]} + c);
  return shortest;
}

}  // namespace kelvane
