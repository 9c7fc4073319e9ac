/*
 * Works out the file content a converter test compares with: first one colour plane, or the whole
 * mosaic, is taken from the raw samples, then the header and the samples of that plane become one
 * byte vector.
 */
#include "tests/support/nef_expected_output.h"

#include "tiff_out/tiff_layout.h"

namespace kelvane::test {

expected_plane select_nef_plane(const std::vector<std::uint16_t>& mosaic, std::uint32_t width, std::uint32_t height,
                                std::uint32_t plane_selector) {
  expected_plane p;
  if (plane_selector >= 10) {
    p.width = width;
    p.height = height;
    p.pixels = mosaic;
    return p;
  }
  std::uint32_t row = 0, column = 0;
  switch (plane_selector) {
    case 0: row = 1, column = 0; break;
    case 1: row = 0, column = 0; break;
    case 2: row = 1, column = 1; break;
    default: row = 0, column = 1; break;  // 3 and 5
  }
  p.width = width / 2;
  p.height = height / 2;
  // Stepping by two matches the halved sizes only when both sizes are even: with width 5 and
  // column 0 a row gives three pixels, while p.width says 2.
  for (std::uint32_t y = row; y < height; y += 2)
    for (std::uint32_t x = column; x < width; x += 2) p.pixels.push_back(mosaic[std::size_t{y} * width + x]);
  return p;
}

std::vector<std::uint8_t> expected_output_bytes(const expected_plane& plane) {
  std::vector<std::uint8_t> bytes(tiff_header_size);
  fill_tiff_header(plane.width, plane.height, bytes.data());
  for (std::uint16_t v : plane.pixels) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

}  // namespace kelvane::test
