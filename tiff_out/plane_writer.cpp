#include "tiff_out/plane_writer.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "tiff_out/tiff_layout.h"

namespace kelvane {

plane_choice choose_plane(std::uint32_t plane_selector) {
  plane_choice c{};
  c.whole_mosaic = plane_selector >= 10;
  c.row_offset = (plane_selector & 1u) ? 0u : 1u;
  c.column_offset = plane_selector <= 1 ? 0u : 1u;
  return c;
}

int write_plane_tiff(const char* input_path, const raw_image_info* info, std::span<const std::uint16_t> samples,
                     const output_options* options, double gain) {
  const std::uint32_t width = info->width;
  const std::uint32_t height = info->height;
  assert(samples.size() >= std::uint64_t{width} * height);

  const plane_choice plane = choose_plane(options->plane_selector);
  const std::uint32_t out_w = plane.whole_mosaic ? width : width / 2;
  const std::uint32_t out_h = plane.whole_mosaic ? height : height / 2;

  std::string name;
  if (!make_output_name(input_path, options->output_name, &name)) return write_cannot_create;
  output_file out;
  if (out.create(name) != write_ok) return write_cannot_create;

  std::uint8_t header[tiff_header_size];
  fill_tiff_header(out_w, out_h, header);
  out.write(header, sizeof header);

  // Rows are encoded into a chunk of about 256 KiB and handed over whole.
  const std::size_t row_bytes = 2 * std::size_t{out_w};
  const std::size_t rows_per_chunk = row_bytes == 0 ? 1 : std::max<std::size_t>(1, (256u << 10) / row_bytes);
  std::vector<std::uint8_t> chunk(row_bytes * std::min<std::size_t>(rows_per_chunk, out_h));
  std::size_t filled = 0;
  for (std::uint32_t r = 0; r < out_h; ++r) {
    const std::uint16_t* first =
        plane.whole_mosaic
            ? samples.data() + std::size_t{r} * width
            : samples.data() + (2 * std::size_t{r} + plane.row_offset) * width + plane.column_offset;
    encode_row(first, plane.whole_mosaic ? 1 : 2, out_w, gain, chunk.data() + filled);
    filled += row_bytes;
    if (filled == chunk.size()) {
      out.write(chunk.data(), filled);
      filled = 0;
    }
  }
  out.write(chunk.data(), filled);
  return out.commit();
}

}  // namespace kelvane
