#pragma once
// A plain decoder of Pentax's compressed PEF data, a bit at a time, for
// checking the table decoder: the codes matched bit by bit against the code
// table, every sample predicted from the mosaic decoded so far.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/pef_huffman.h"

namespace kelvane::test {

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
