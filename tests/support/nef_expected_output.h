#pragma once
// What a converted NEF's output file must hold, worked out from the sample
// mosaic independently of the writer's own loops.
#include <cstdint>
#include <vector>

namespace kelvane::test {

struct expected_plane {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> pixels;
};

// The plane a selector picks from a width x height mosaic (even sizes):
// 0 odd rows/even columns, 1 even/even, 2 odd/odd, 3 and 5 even/odd, 10 all.
expected_plane select_nef_plane(const std::vector<std::uint16_t>& mosaic, std::uint32_t width, std::uint32_t height,
                                std::uint32_t plane_selector);

// The output file's bytes: the 162-byte header for the plane's size, then
// its pixels big-endian.
std::vector<std::uint8_t> expected_output_bytes(const expected_plane& plane);

}  // namespace kelvane::test
