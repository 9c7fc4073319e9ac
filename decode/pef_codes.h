#pragma once
// The code table of Pentax's compressed PEF data, as the maker note's tag
// 0x0220 holds it: a 16-bit number v whose (v + 12) & 15 is the entry count
// n; 12 unused bytes; n 16-bit numbers, entry c's code left-aligned in 12
// bits (the bits above them are not used); then n bytes, entry c's code
// length. Entry c stands for a difference of c bits. The 16-bit numbers are
// in the file's byte order (camera files give their maker note the file's
// own mark).
#include <cstddef>
#include <cstdint>

namespace kelvane {

// The most entries a table has (14-bit data: differences of 0 to 14 bits),
// and the longest code.
constexpr unsigned pef_max_entries = 15;
constexpr unsigned pef_max_code_length = 12;
// The bytes a table of n entries takes: 14 + 3n.
constexpr std::size_t pef_table_bytes(unsigned n) { return 14 + 3 * std::size_t{n}; }
constexpr std::size_t pef_table_max_bytes = pef_table_bytes(pef_max_entries);

// A code table: entry c (a difference of c bits) has the code of length[c]
// bits whose value is code[c] (right-aligned).
struct pef_codes {
  unsigned n = 0;
  std::uint8_t length[pef_max_entries] = {};
  std::uint16_t code[pef_max_entries] = {};
};

// Reads a table from the tag's bytes, its 16-bit numbers big-endian or not,
// for data of bits (12 or 14) bits per sample. False, with *out untouched,
// when it cannot be decoded with: it runs past its data, its entry count is
// not the depth's (13 for 12-bit, 15 for 14-bit data), a length is 0 or
// above 12, or the codes are not a prefix code.
bool read_pef_codes(const std::uint8_t* data, std::size_t size, unsigned bits, bool big_endian, pef_codes* out);

}  // namespace kelvane
