#pragma once
// The writer the program uses, given a whole mosaic in memory: its rows go
// into the writer's row sink as a decoder's would, then the output is
// committed. Returns the writer's status.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/raw_image_info.h"
#include "decode/packed_12.h"
#include "tiff_out/output_options.h"
#include "tiff_out/plane_output.h"

namespace kelvane::test {

inline int write_mosaic(const std::string& input, const char* output_name, const plane_geometry& g, double gain,
                        std::uint32_t width, std::uint32_t height, std::span<const std::uint16_t> samples) {
  plane_output out;
  if (const int s = out.begin(input.c_str(), output_name, g, gain); s != write_ok) return s;
  for (std::uint32_t y = 0; y < height; ++y) put_mosaic_row(samples.data() + std::size_t{y} * width, y, out);
  return out.commit();
}

// A NEF's mosaic: the plane of the options' selector, or the whole mosaic,
// under the options' output name or the default one.
inline int write_nef_mosaic(const std::string& input, const raw_image_info& info,
                            std::span<const std::uint16_t> samples, const output_options& options, double gain) {
  return write_mosaic(input, options.output_name, nef_plane_geometry(info.width, info.height, options.plane_selector),
                      gain, info.width, info.height, samples);
}

// A PEF's packed 12-bit data (bytes past it read as 0): always a plane,
// always under the default name.
inline int write_pef_packed(const std::string& input, const raw_image_info& info, std::span<const std::uint8_t> packed,
                            const output_options& options, double gain) {
  std::vector<std::uint16_t> samples(std::size_t{info.width} * info.height);
  unpack_12bit(packed.data(), packed.size(), samples.data(), samples.size());
  return write_mosaic(input, nullptr, pef_plane_geometry(info.width, info.height, options.plane_selector), gain,
                      info.width, info.height, samples);
}

}  // namespace kelvane::test
