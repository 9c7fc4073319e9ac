#include "decode/nef_unpack.h"

#include "container/input_file.h"
#include "container/byte_source.h"
#include "decode/packed_12.h"

namespace kelvane {

namespace {

// One 16-bit word per sample in the file's byte order, taken as it is.
void put_word_rows(input_file& file, const raw_layout& layout, row_sink& sink) {
  const bool big_endian = layout.nef().words_big_endian;
  const std::uint64_t row_bytes = 2 * std::uint64_t{layout.width};
  byte_source window(&file, layout.data_offset, row_bytes * layout.height);
  put_kept_rows(layout, sink, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t n, std::uint16_t* values) {
    const std::uint8_t* p = window.bytes_at(y * row_bytes + 2 * std::uint64_t{x0}, 2 * std::size_t{n});
    for (std::uint32_t x = 0; x < n; ++x) values[x] = load_u16(p + 2 * std::size_t{x}, big_endian);
    return values;
  });
}

}  // namespace

int decode_nef_uncompressed(input_file& file, const raw_layout& layout, row_sink& sink) {
  const std::uint64_t count = std::uint64_t{layout.width} * layout.height;
  if (count > 0xFFFFFFFFu / 2) return unpack_too_large;  // the samples' bytes must fit in 32 bits

  // The data must be there before anything is written: for packed data its
  // whole 4-byte items (the few bytes after them are read when the file has
  // them, else taken as 0), for words every word.
  const bool packed = layout.kind == raw_kind::nef_packed_12;
  const std::uint64_t needed = packed ? (3 * count) / 8 * 4 : 2 * count;
  if (needed != 0 && !file.holds(layout.data_offset, needed)) return unpack_short_data;
  if (packed)
    put_packed_rows(file, layout, packed_12bit_bytes(count), sink);
  else
    put_word_rows(file, layout, sink);
  return 0;
}

}  // namespace kelvane
