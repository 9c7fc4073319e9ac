#pragma once
// The output file a conversion must write, built here byte by byte from the
// file layout, apart from the program's own writers: a test that compares
// against it checks the same bytes on every host the program is built for.
#include <cstdint>
#include <vector>

namespace kelvane::test {

// A plane of a width x height mosaic: mosaic rows 2r + row_offset, columns
// 2k + column_offset, (width / 2) x (height / 2) samples row by row.
std::vector<std::uint16_t> mosaic_plane(const std::vector<std::uint16_t>& mosaic, std::uint32_t width,
                                        std::uint32_t height, unsigned row_offset, unsigned column_offset);

// One sample scaled by the gain: the product truncated toward zero and held
// to 0..65535; a product that is not a number gives 0.
std::uint16_t scaled_sample(std::uint16_t v, double gain);

// The whole output file for a plane of width x height samples, row by row,
// each scaled by the gain: the 162-byte header area, then the samples big-endian.
std::vector<std::uint8_t> expected_output_tiff(std::uint32_t width, std::uint32_t height,
                                               const std::vector<std::uint16_t>& samples, double gain = 1.0);

struct expected_plane {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> pixels;
};

// The NEF plane a selector picks from a width x height mosaic: 0 odd rows and
// even columns, 1 even/even, 2, 4, 6, 8 odd/odd, 3, 5, 7, 9 even/odd, 10 and
// above the whole mosaic.
expected_plane select_nef_plane(const std::vector<std::uint16_t>& mosaic, std::uint32_t width, std::uint32_t height,
                                std::uint32_t plane_selector);

// The output file of a plane at gain 1.
inline std::vector<std::uint8_t> expected_output_bytes(const expected_plane& plane) {
  return expected_output_tiff(plane.width, plane.height, plane.pixels, 1.0);
}

// The default plane's output file of build_small_nef(seed).
std::vector<std::uint8_t> small_nef_output(unsigned seed);

}  // namespace kelvane::test
