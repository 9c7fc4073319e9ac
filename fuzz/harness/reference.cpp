/*
 * Recomputes the pixels a run should write, one at a time, and compares a written file with them.
 * reference_plane sizes the result with output_size, asks the caller's function for each mosaic
 * pixel and scales it with reference_encode. For packed data that function wraps
 * reference_sample12, whose byte source is also the caller's, so the caller decides what absent
 * bytes read as.
 */
#include "fuzz/harness/reference.h"

#include <cstdio>

namespace kelvane::fuzz {

std::uint16_t reference_sample12(const std::function<std::uint8_t(std::uint64_t)>& byte, std::uint64_t i) {
  unsigned v = 0;
  // Bytes AB CD EF give 0xABC for sample 0 and 0xDEF for sample 1, which starts in the low half of
  // byte 1.
  for (std::uint64_t bit = 12 * i; bit < 12 * i + 12; ++bit) v = (v << 1) | ((byte(bit / 8) >> (7 - bit % 8)) & 1u);
  return static_cast<std::uint16_t>(v);
}

std::uint16_t reference_encode(std::uint16_t v, double gain) {
  const double p = gain * v;
  // Negated because a not-a-number product fails every comparison; both bounds must be settled
  // before the cast, which is undefined for values out of range.
  if (!(p > 0.0)) return 0;
  if (p >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(p);
}

void output_size(std::uint32_t width, std::uint32_t height, std::uint32_t selector, bool whole_mosaic_allowed,
                 std::uint32_t* out_w, std::uint32_t* out_h) {
  const bool whole = whole_mosaic_allowed && selector >= 10;
  *out_w = whole ? width : width / 2;
  *out_h = whole ? height : height / 2;
}

plane_pixels reference_plane(std::uint32_t width, std::uint32_t height, std::uint32_t selector, bool whole_mosaic_allowed,
                             const std::function<std::uint16_t(std::uint64_t)>& pixel, double gain) {
  plane_pixels out;
  output_size(width, height, selector, whole_mosaic_allowed, &out.width, &out.height);
  // Must stay the same test as in output_size, or the loops would index outside the mosaic.
  const bool whole = whole_mosaic_allowed && selector >= 10;
  const std::uint64_t ro = (selector % 2 == 1) ? 0 : 1;
  const std::uint64_t co = selector <= 1 ? 0 : 1;
  for (std::uint64_t r = 0; r < out.height; ++r) {
    for (std::uint64_t k = 0; k < out.width; ++k) {
      // Width 6, selector 2, r = 1, k = 2: (2 + 1) * 6 + 4 + 1 = 23, row 3, column 5.
      const std::uint64_t i = whole ? r * width + k : (2 * r + ro) * width + 2 * k + co;
      out.values.push_back(reference_encode(pixel(i), gain));
    }
  }
  return out;
}

bool check_output_file(const std::string& path, std::uint32_t out_w, std::uint32_t out_h,
                       const std::vector<std::uint16_t>* pixels, std::string* problem) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *problem = "no output file " + path;
    return false;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);

  // The size has to match first, since the reads below index bytes without bounds checks.
  const std::uint64_t expected = 162 + 2 * std::uint64_t{out_w} * out_h;
  if (bytes.size() != expected) {
    *problem = "output " + path + " holds " + std::to_string(bytes.size()) + " bytes, expected " +
               std::to_string(expected);
    return false;
  }
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
           bytes[at + 3];
  };
  // The directory at 8 opens with a two-byte count, so its first two 12-byte entries hold their
  // values at 18 and 30.
  if (bytes[0] != 'M' || bytes[1] != 'M' || bytes[2] != 0 || bytes[3] != 42 || be32(4) != 8 || be32(18) != out_w ||
      be32(30) != out_h) {
    *problem = "output header of " + path + " does not declare " + std::to_string(out_w) + " x " + std::to_string(out_h);
    return false;
  }
  if (pixels != nullptr) {
    // Runs over pixels, so it must hold no more than out_w * out_h values.
    for (std::size_t i = 0; i < pixels->size(); ++i) {
      const std::uint16_t v = static_cast<std::uint16_t>((bytes[162 + 2 * i] << 8) | bytes[163 + 2 * i]);
      if (v != (*pixels)[i]) {
        *problem = "output pixel " + std::to_string(i) + " is " + std::to_string(v) + ", expected " +
                   std::to_string((*pixels)[i]);
        return false;
      }
    }
  }
  return true;
}

}  // namespace kelvane::fuzz
