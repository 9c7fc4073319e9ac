#include "tiff_out/pef_plane_writer.h"

#include <string>
#include <vector>

#include "tiff_out/plane_writer.h"
#include "tiff_out/tiff_layout.h"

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
  const plane_choice plane = choose_plane(options->plane_selector);
  // No whole-mosaic mode here: selectors of 10 and above pick a plane by the
  // same row and column rule, so "-a" (10) gives the plane of "-b" (2).
  const std::uint32_t co = plane.column_offset;
  const std::uint32_t ro = plane.row_offset;
  const std::uint32_t out_w = width / 2;
  const std::uint32_t out_h = info->height / 2;

  std::string name;
  if (!make_output_name(input_path, nullptr, &name)) return write_cannot_create;
  output_file out;
  if (out.create(name) != write_ok) return write_cannot_create;

  std::uint8_t header[tiff_header_size];
  fill_tiff_header(out_w, out_h, header);
  out.write(header, sizeof header);

  std::vector<std::uint16_t> values(out_w);
  std::vector<std::uint8_t> row(2 * std::size_t{out_w});
  for (std::uint32_t r = 0; r < out_h; ++r) {
    const std::uint64_t first = (2 * std::uint64_t{r} + ro) * width + co;
    for (std::uint32_t k = 0; k < out_w; ++k) values[k] = packed_pixel(packed, first + 2 * std::uint64_t{k});
    encode_row(values.data(), 1, out_w, gain, row.data());
    out.write(row.data(), row.size());
  }
  return out.commit();
}

}  // namespace kelvane
