// Where a CRW file's image lies and how it is coded: size, table set and
// whether low bits come first.
#include <cstdint>

#include "container/input_file.h"
#include "decode/crw_decode.h"

namespace kelvane {

namespace {

// The bytes that tell whether a file has low bits.
constexpr std::uint64_t low_bits_test_begin = 540;
constexpr std::uint64_t low_bits_test_end = 0x4000;

}  // namespace

bool crw_size_fits(std::uint32_t width, std::uint32_t height) {
  if (width < crw_min_side || height < crw_min_side || width > crw_max_side || height > crw_max_side) return false;
  return width % 8 == 0 && (std::uint64_t{width} * height) % 64 == 0;
}

bool crw_has_low_bits(input_file& file) {
  std::uint8_t bytes[low_bits_test_end - low_bits_test_begin];
  const std::size_t n = file.read_upto(low_bits_test_begin, bytes, sizeof bytes);
  bool seen_stuffed_ff = false;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (bytes[k] != 0xFF) continue;
    // A compressed stream never holds 0xFF followed by anything but 0x00.
    if (bytes[k + 1] != 0x00) return true;
    seen_stuffed_ff = true;
  }
  return !seen_stuffed_ff;
}

int choose_crw_layout(const raw_image_info& info, crw_layout* out) {
  const crw_record& crw = info.crw();
  if (!crw.has_raw || crw.raw_offset != crw_raw_data_offset) return crw_not_readable;
  if (!crw_size_fits(info.width, info.height)) return crw_not_readable;
  crw_layout layout;
  layout.width = info.width;
  layout.height = info.height;
  layout.table_set = !crw.has_table_set ? 0u : crw.table_set > 2 ? 2u : crw.table_set;
  layout.raw_offset = crw.raw_offset;
  layout.raw_length = crw.raw_length;
  *out = layout;
  return 0;
}

int decode_crw_file(input_file& file, const crw_layout& layout, row_sink& sink, const decode_tuning& tuning) {
  crw_layout tested = layout;
  tested.low_bits = crw_has_low_bits(file);
  return decode_crw(file, tested, sink, tuning);
}

}  // namespace kelvane
