#include "tiff_out/pef_plane_writer.h"

#include <vector>

#include "tiff_out/plane_output.h"

namespace kelvane {

namespace {

// The 12-bit pixel with index i (y * width + x) of the packed data; bytes
// past the data read as 0.
inline std::uint16_t packed_pixel(std::span<const std::uint8_t> packed, std::uint64_t i) {
  const std::uint64_t at = (3 * i) / 2;
  const std::uint8_t b0 = at < packed.size() ? packed[at] : 0;
  const std::uint8_t b1 = at + 1 < packed.size() ? packed[at + 1] : 0;
  return (i & 1) ? static_cast<std::uint16_t>(((b0 & 0x0F) << 8) | b1)
                 : static_cast<std::uint16_t>((b0 << 4) | (b1 >> 4));
}

}  // namespace

int write_pef_plane_tiff(const char* input_path, const raw_image_info* info, std::span<const std::uint8_t> packed,
                         const output_options* options, double gain) {
  const std::uint32_t width = info->width;
  // No whole-mosaic mode here: selectors of 10 and above pick a plane by the
  // same row and column rule, so "-a" (10) gives the plane of "-b" (2).
  const plane_geometry g = pef_plane_geometry(width, info->height, options->plane_selector);
  std::vector<output_sample> table(4096);
  build_output_table(nullptr, table.size(), gain, table.data());

  plane_output out;
  out.begin(input_path, nullptr, g.out_width, g.out_height);
  for (std::uint32_t r = 0; r < g.out_height; ++r) {
    const std::uint64_t first = (2 * std::uint64_t{r} + g.row_offset) * width + g.column_offset;
    output_sample* o = out.next_row();
    for (std::uint32_t k = 0; k < g.out_width; ++k) o[k] = table[packed_pixel(packed, first + 2 * std::uint64_t{k})];
    out.row_done();
  }
  return out.finish();
}

}  // namespace kelvane
