/*
 * Computes the expected pixel bytes in three steps, each built on the one before: a 12-bit value
 * read from the packed data, a plane of one value per 2 x 2 block, and the scaled plane as bytes.
 */
#include "tests/support/pef_reference.h"

#include <cmath>

#include "tests/support/expected_tiff.h"

namespace kelvane::test {

std::uint16_t reference_packed_pixel(const std::vector<std::uint8_t>& data, std::uint64_t index) {
  std::uint16_t v = 0;
  for (std::uint64_t b = 0; b < 12; ++b) {
    // Value 1 covers bits 12 to 23: the low half of byte 1, then byte 2.
    const std::uint64_t bit = 12 * index + b;
    const std::uint64_t byte = bit / 8;
    const unsigned set = byte < data.size() ? (data[byte] >> (7 - bit % 8)) & 1u : 0u;
    v = static_cast<std::uint16_t>((v << 1) | set);
  }
  return v;
}

std::vector<std::uint16_t> reference_pef_plane(const std::vector<std::uint8_t>& data, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t plane_selector) {
  // Selectors 0 to 3 pick (row, column) (1, 0), (0, 0), (1, 1) and (0, 1) in each block.
  const std::uint64_t row_offset = plane_selector % 2 == 0 ? 1 : 0;
  const std::uint64_t column_offset = plane_selector < 2 ? 0 : 1;
  std::vector<std::uint16_t> out;
  // Halving drops an odd last row or column, while the index below still steps by the full width.
  for (std::uint64_t r = 0; r < height / 2; ++r)
    for (std::uint64_t k = 0; k < width / 2; ++k)
      out.push_back(reference_packed_pixel(data, (2 * r + row_offset) * width + 2 * k + column_offset));
  return out;
}

std::vector<std::uint8_t> reference_pef_pixel_bytes(const std::vector<std::uint8_t>& data, std::uint32_t width,
                                                    std::uint32_t height, std::uint32_t plane_selector, double gain) {
  std::vector<std::uint8_t> out;
  for (const std::uint16_t v : reference_pef_plane(data, width, height, plane_selector)) {
    const std::uint16_t s = scaled_sample(v, gain);
    out.push_back(static_cast<std::uint8_t>(s >> 8));
    out.push_back(static_cast<std::uint8_t>(s));
  }
  return out;
}

}  // namespace kelvane::test
