#pragma once
// A plain decoder of Pentax's compressed PEF data, a bit at a time, for
// checking the table decoder: the codes matched bit by bit against the code
// table, every sample predicted from the mosaic decoded so far.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/pef_huffman.h"

namespace kelvane::test {

// The maker note's code table read from its bytes a plain way, each code
// as a text of 0s and 1s: false when a decoder cannot use it (fewer bytes
// than its entries need, an entry count other than bits + 1, a length of 0
// or above 12, or a code that begins another or equals it). The 16-bit
// numbers are big-endian or not.
bool reference_read_pef_table(const std::vector<std::uint8_t>& bytes, unsigned bits, bool big_endian,
                              pef_codes* codes);

struct pef_reference_result {
  int status = 0;
  // The rows decoded whole before a failure (all of them on success), row by row.
  std::vector<std::uint16_t> samples;
};

// The stream is size bytes at data. As the program's decoder: a stream too
// short for width x height codes of the shortest kind ends before any pixel.
pef_reference_result reference_decode_pef_huffman(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                                                  std::uint32_t height, unsigned bits, const pef_codes& codes);

}  // namespace kelvane::test
