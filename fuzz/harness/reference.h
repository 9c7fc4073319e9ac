#pragma once
// Plain, step-by-step versions of what a run must produce, and the checks
// on what it left on disk. The targets compare the program against these.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvane::fuzz {

// Sample i of a packed 12-bit stream (bits 12i to 12i + 11, most significant
// bit first) whose byte j is byte(j).
std::uint16_t reference_sample12(const std::function<std::uint8_t(std::uint64_t)>& byte, std::uint64_t i);

// One sample scaled by the gain: the product truncated toward zero, held to
// 0..65535; not a number gives 0.
std::uint16_t reference_encode(std::uint16_t v, double gain);

// The pixels of the plane (or whole mosaic) a selector takes from a
// width x height mosaic whose pixel i is pixel(i), in output order, and the
// output size.
struct plane_pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> values;
};
plane_pixels reference_plane(std::uint32_t width, std::uint32_t height, std::uint32_t selector, bool whole_mosaic_allowed,
                             const std::function<std::uint16_t(std::uint64_t)>& pixel, double gain);

// The output size a selector gives for a width x height mosaic.
void output_size(std::uint32_t width, std::uint32_t height, std::uint32_t selector, bool whole_mosaic_allowed,
                 std::uint32_t* out_w, std::uint32_t* out_h);

// Checks a written output: exactly 162 + 2 * W * H bytes, the header's
// mark, directory offset, ImageWidth and ImageLength, and, when pixels is
// given, the pixel data big-endian.
bool check_output_file(const std::string& path, std::uint32_t out_w, std::uint32_t out_h,
                       const std::vector<std::uint16_t>* pixels, std::string* problem);

}  // namespace kelvane::fuzz
