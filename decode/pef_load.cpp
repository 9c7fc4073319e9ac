#include "decode/pef_load.h"

#include <memory>
#include <new>

#include "container/input_file.h"
#include "tiff_out/pef_plane_writer.h"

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
  const std::uint64_t item_bytes = n / 4 * 4;
  if (!file.holds(info->data_offset, item_bytes)) return pef_short_data;

  const std::size_t size = static_cast<std::size_t>(n);
  std::unique_ptr<std::uint8_t[]> packed(new (std::nothrow) std::uint8_t[size]());
  if (!packed) return pef_too_large;
  if (!file.read_exact(info->data_offset, packed.get(), static_cast<std::size_t>(item_bytes))) return pef_short_data;
  // The n mod 4 bytes after the whole items, when the file has them; else 0.
  file.read_upto(std::uint64_t{info->data_offset} + item_bytes, packed.get() + item_bytes,
                 size - static_cast<std::size_t>(item_bytes));

  const int s = write_pef_plane_tiff(path, info, {packed.get(), size}, options, gain);
  return s == 0 ? 0 : 100 + s;
}

}  // namespace kelvane
