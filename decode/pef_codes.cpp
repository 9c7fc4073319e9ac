/*
 * Turns a PEF code table into lengths and right-aligned codes, copying it out only after the
 * depth, size, every length and the prefix rule have passed.
 */
#include "decode/pef_codes.h"

#include "container/byte_order.h"

namespace kelvane {

bool read_pef_codes(const std::uint8_t* data, std::size_t size, unsigned bits, bool big_endian, pef_codes* out) {
  if (bits != 12 && bits != 14) return false;
  if (data == nullptr || size < 2) return false;
  // A stored 1 gives 13 entries, a stored 3 gives 15.
  const unsigned n = (load_u16(data, big_endian) + 12u) & 15u;
  // Entry c is a difference of c bits: 0 to bits.
  if (n != bits + 1) return false;
  // Must precede the loop, whose last read is at byte 13 + 3n.
  if (size < pef_table_bytes(n)) return false;
  pef_codes codes;
  codes.n = n;
  for (unsigned c = 0; c < n; ++c) {
    const unsigned length = data[14 + 2 * n + c];
    if (length == 0 || length > pef_max_code_length) return false;
    const unsigned left_aligned = load_u16(data + 14 + 2 * c, big_endian) & 0xFFFu;
    codes.length[c] = static_cast<std::uint8_t>(length);
    // Length 2 with 0xC00 shifts by 10 to 3; the length check keeps the shift within 0 to 11.
    codes.code[c] = static_cast<std::uint16_t>(left_aligned >> (pef_max_code_length - length));
  }
  // No code may begin another (nor equal it).
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j)
      if (i != j && codes.length[i] <= codes.length[j] &&
          (codes.code[j] >> (codes.length[j] - codes.length[i])) == codes.code[i])
        return false;
  *out = codes;
  return true;
}

}  // namespace kelvane
