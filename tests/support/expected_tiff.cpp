/*
 * Works out what a conversion should have written, starting from the full mosaic. A plane is
 * picked from the mosaic first, then a big-endian TIFF is written around it with each sample
 * scaled by the gain. The directory holds fixed offsets, so its entries, the two resolution values
 * and the samples must keep their sizes and order.
 */
#include "tests/support/expected_tiff.h"

#include <cmath>

#include "tests/support/fixture.h"

namespace kelvane::test {

std::vector<std::uint16_t> mosaic_plane(const std::vector<std::uint16_t>& mosaic, std::uint32_t width,
                                        std::uint32_t height, unsigned row_offset, unsigned column_offset) {
  std::vector<std::uint16_t> plane;
  // Halving drops an odd last row or column. With width 16, offsets 1 and 0, r = 1 and k = 2 read
  // index 3 * 16 + 4 = 52; at() throws when the mosaic is shorter than its stated size.
  for (std::uint32_t r = 0; r < height / 2; ++r)
    for (std::uint32_t k = 0; k < width / 2; ++k)
      plane.push_back(mosaic.at(std::size_t{2 * r + row_offset} * width + 2 * k + column_offset));
  return plane;
}

std::uint16_t scaled_sample(std::uint16_t v, double gain) {
  const double p = std::trunc(gain * v);
  // Both range tests come before the cast, as converting a NaN or an out-of-range double to an
  // integer is undefined.
  if (std::isnan(p) || p <= 0) return 0;
  if (p >= 65535) return 65535;
  return static_cast<std::uint16_t>(p);
}

expected_plane select_nef_plane(const std::vector<std::uint16_t>& mosaic, std::uint32_t width, std::uint32_t height,
                                std::uint32_t plane_selector) {
  if (plane_selector >= 10) return {width, height, mosaic};
  const unsigned row_offset = plane_selector % 2 == 0 ? 1 : 0;
  const unsigned column_offset = plane_selector < 2 ? 0 : 1;
  return {width / 2, height / 2, mosaic_plane(mosaic, width, height, row_offset, column_offset)};
}

std::vector<std::uint8_t> expected_output_tiff(std::uint32_t width, std::uint32_t height,
                                               const std::vector<std::uint16_t>& samples, double gain) {
  byte_buffer b(true);
  b.text("MM", false);
  b.u16(42);
  b.u32(8);
  b.u16(11);
  struct entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  const std::uint32_t strip_bytes = 2 * width * height;
  // The offsets follow from the layout: 8 + 2 + 11 * 12 + 4 = 146 for the first resolution, 154
  // for the second, 162 for the samples. Another entry would move all three by 12.
  const entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 16},          {259, 3, 1},
                           {262, 3, 1},     {273, 4, 162},    {278, 4, height},      {279, 4, strip_bytes},
                           {282, 5, 146},   {283, 5, 154},    {296, 3, 2}};
  for (const entry& e : entries) {
    b.u16(e.tag);
    b.u16(e.type);
    b.u32(1);
    // A 16-bit value fills the first two bytes of the four-byte field, so the padding comes after
    // it.
    if (e.type == 3) {
      b.u16(static_cast<std::uint16_t>(e.value));
      b.u16(0);
    } else {
      b.u32(e.value);
    }
  }
  b.u32(0);  // no next directory
  for (int i = 0; i < 2; ++i) {
    b.u32(300);
    b.u32(1);
  }
  for (const std::uint16_t v : samples) b.u16(scaled_sample(v, gain));
  return b.bytes;
}

std::vector<std::uint8_t> small_nef_output(unsigned seed) {
  return expected_output_bytes(select_nef_plane(small_mosaic(seed), 16, 8, 0));
}

}  // namespace kelvane::test
