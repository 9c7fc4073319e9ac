#pragma once
// Reads an output file back with libtiff, as any TIFF reader would see it.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::test {

struct gray16_image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> pixels;
};

// False when libtiff cannot open the file as a 16-bit, one-sample image.
bool read_gray16_tiff(const std::string& path, gray16_image* image);

}  // namespace kelvane::test
