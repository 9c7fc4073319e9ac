#include "decode/pef_packed.h"

#include "decode/packed_12.h"

namespace kelvane {

int decode_pef_packed(input_file& file, const raw_layout& layout, row_sink& sink) {
  // n = (3 * pixels) / 2 must fit in 32 bits. The pixel count is checked
  // before it is tripled, which could wrap even a 64-bit number.
  const std::uint64_t pixels = std::uint64_t{layout.width} * layout.height;
  constexpr std::uint64_t max_pixels = (2 * std::uint64_t{0xFFFFFFFFu} + 1) / 3;
  if (pixels > max_pixels) return pef_too_large;
  const std::uint64_t n = (3 * pixels) / 2;

  // The whole 4-byte items must be there; the n mod 4 bytes after them are
  // read when the file has them, else taken as 0, and so is anything past n.
  const std::uint64_t item_bytes = n / 4 * 4;
  if (item_bytes != 0 && !file.holds(layout.data_offset, item_bytes)) return pef_short_data;
  put_packed_rows(file, layout, n, sink);
  return 0;
}

}  // namespace kelvane
