#pragma once
// Pentax's codes as one table lookup: the next difference of a compressed
// PEF stream from a bit buffer. Shared by the one-pass decoder and the
// chunks of the parallel one, so both read every symbol the same way.
#include <cstdint>
#include <vector>

#include "decode/bit_reader.h"
#include "decode/pef_codes.h"
#include "decode/pef_huffman.h"
#include "decode/prefix_table.h"

namespace kelvane {

// The lookup table (decode/prefix_table.h) is indexed by the next
// pef_peek_bits stream bits: enough to find every code; when a code's
// difference bits fit in them too, the entry holds the difference itself.
// Otherwise bits 0-15 hold the difference's bit count c. As many as the
// longest code: the 16 KiB table stays in the first-level cache, which pays
// more than the few long differences a second step costs.
constexpr unsigned pef_peek_bits = prefix_index_bits;
static_assert(pef_peek_bits >= pef_max_code_length, "every code is found in one look");
using pef_entry = prefix_entry;
constexpr pef_entry pef_entry_whole = prefix_whole;
constexpr pef_entry pef_entry_no_code = prefix_no_code;
inline unsigned pef_entry_used(pef_entry e) { return prefix_used(e); }
inline unsigned pef_entry_total(pef_entry e) { return prefix_total(e); }
inline int pef_entry_difference(pef_entry e) { return static_cast<std::int16_t>(e & 0xFFFFu); }

// The difference that c bits b give.
inline int pef_difference_of(std::uint32_t b, unsigned c) {
  if (c == 0) return 0;
  const std::uint32_t negative = ((b >> (c - 1)) & 1u) ^ 1u;
  return static_cast<int>(b) - static_cast<int>(negative * ((1u << c) - 1u));
}

void build_pef_table(const pef_codes& codes, std::vector<pef_entry>* table);

// The most bits one sample takes: the longest code and 14 difference bits.
constexpr unsigned pef_longest_sample_bits = pef_max_code_length + 14;
static_assert(2 * pef_longest_sample_bits <= 56, "two samples per refill");

// The fewest bits any sample of codes takes.
unsigned pef_shortest_sample_bits(const pef_codes& codes);

// The next difference, from a buffer holding at least pef_longest_sample_bits
// bits or all the stream has left. 0, pef_bad_stream or pef_stream_ends.
inline int take_pef_difference(bit_reader& bits, const pef_entry* table, int* difference) {
  const pef_entry e = table[bits.peek(pef_peek_bits)];
  if (e & pef_entry_whole) [[likely]] {
    if (pef_entry_used(e) > bits.valid()) [[unlikely]]
      return pef_stream_ends;
    *difference = pef_entry_difference(e);
    bits.consume(pef_entry_used(e));
    return 0;
  }
  if (e & pef_entry_no_code) return pef_entry_used(e) <= bits.valid() ? pef_bad_stream : pef_stream_ends;
  if (pef_entry_total(e) > bits.valid()) return pef_stream_ends;
  const unsigned c = e & 0xFFFFu;
  bits.consume(pef_entry_used(e));
  *difference = pef_difference_of(bits.peek(c), c);
  bits.consume(c);
  return 0;
}

}  // namespace kelvane
