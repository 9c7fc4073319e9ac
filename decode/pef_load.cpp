#include "decode/pef_load.h"

#include <vector>

#include "container/input_file.h"
#include "decode/byte_window.h"
#include "decode/nef_unpack.h"
#include "tiff_out/plane_output.h"

namespace kelvane {

int load_pef_packed(const char* path, const raw_image_info* info, const output_options* options, double gain) {
  if (info->width == 0 || info->height == 0) return pef_empty_image;
  // n = (3 * pixels) / 2 must fit in 32 bits. The pixel count is checked
  // before it is tripled, which could wrap even a 64-bit number.
  const std::uint64_t pixels = std::uint64_t{info->width} * info->height;
  constexpr std::uint64_t max_pixels = (2 * std::uint64_t{0xFFFFFFFFu} + 1) / 3;
  if (pixels > max_pixels) return pef_too_large;
  const std::uint64_t n = (3 * pixels) / 2;

  input_file file;
  if (!file.open(path)) return pef_cannot_open;
  // The whole 4-byte items must be there; the n mod 4 bytes after them are
  // read when the file has them, else taken as 0, and so is anything past n.
  const std::uint64_t item_bytes = n / 4 * 4;
  if (item_bytes != 0 && !file.holds(info->data_offset, item_bytes)) return pef_short_data;

  const std::uint32_t width = info->width;
  const plane_geometry g = pef_plane_geometry(width, info->height, options->plane_selector);
  std::vector<output_sample> table(4096);
  build_output_table(nullptr, table.size(), gain, table.data());

  plane_output out;
  out.begin(path, nullptr, g.out_width, g.out_height);
  // Only the plane's rows are read.
  byte_window window(&file, info->data_offset, n);
  std::vector<std::uint16_t> row(std::size_t{width} + 1);
  for (std::uint32_t r = 0; r < g.out_height; ++r) {
    const std::uint32_t y = 2 * r + g.row_offset;
    put_mosaic_row(unpack_packed_row(&window, y, width, row.data()), y, g, table.data(), &out);
  }
  const int s = out.finish();
  return s == 0 ? 0 : 100 + s;
}

}  // namespace kelvane
