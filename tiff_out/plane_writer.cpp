/*
 * Turns a decoded NEF mosaic into the output TIFF: the selector gives the geometry, a table gives
 * each sample's scaled bytes, and the rows are passed on from top to bottom.
 */
#include "tiff_out/plane_writer.h"

#include <cassert>
#include <vector>

#include "tiff_out/plane_output.h"

namespace kelvane {

int write_plane_tiff(const char* input_path, const raw_image_info* info, std::span<const std::uint16_t> samples,
                     const output_options* options, double gain) {
  const std::uint32_t width = info->width;
  assert(samples.size() >= std::uint64_t{width} * info->height);
  const plane_geometry g = nef_plane_geometry(width, info->height, options->plane_selector);
  // One entry for every 16-bit value, so no sample can index past the end.
  std::vector<output_sample> table(65536);
  build_output_table(nullptr, table.size(), gain, table.data());

  plane_output out;
  out.begin(input_path, options->output_name, g.out_width, g.out_height);
  for (std::uint32_t y = 0; y < info->height; ++y)
    put_mosaic_row(samples.data() + std::size_t{y} * width, y, g, table.data(), &out);
  return out.finish();
}

}  // namespace kelvane
