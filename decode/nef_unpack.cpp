#include "decode/nef_unpack.h"

#include <algorithm>
#include <memory>
#include <new>

#include "container/input_file.h"
#include "tiff_out/plane_writer.h"

namespace kelvane {

namespace {

inline std::uint16_t even_sample(const std::uint8_t* b) {
  return static_cast<std::uint16_t>((b[0] << 4) | (b[1] >> 4));
}
inline std::uint16_t odd_sample(const std::uint8_t* b) {
  return static_cast<std::uint16_t>(((b[0] & 0x0F) << 8) | b[1]);
}

}  // namespace

void unpack_12bit(const std::uint8_t* packed, std::size_t packed_size, std::uint16_t* samples, std::size_t count) {
  // Whole groups: twelve bytes, eight samples, read as three big-endian words.
  const std::size_t groups = std::min(count / 8, packed_size / 12);
  const std::uint8_t* p = packed;
  std::uint16_t* s = samples;
  for (std::size_t g = 0; g < groups; ++g, p += 12, s += 8) {
    const std::uint32_t w0 = load_u32(p, true);
    const std::uint32_t w1 = load_u32(p + 4, true);
    const std::uint32_t w2 = load_u32(p + 8, true);
    s[0] = static_cast<std::uint16_t>(w0 >> 20);
    s[1] = static_cast<std::uint16_t>((w0 >> 8) & 0xFFF);
    s[2] = static_cast<std::uint16_t>(((w0 & 0xFF) << 4) | (w1 >> 28));
    s[3] = static_cast<std::uint16_t>((w1 >> 16) & 0xFFF);
    s[4] = static_cast<std::uint16_t>((w1 >> 4) & 0xFFF);
    s[5] = static_cast<std::uint16_t>(((w1 & 0xF) << 8) | (w2 >> 24));
    s[6] = static_cast<std::uint16_t>((w2 >> 12) & 0xFFF);
    s[7] = static_cast<std::uint16_t>(w2 & 0xFFF);
  }
  // The rest, pair by pair from three bytes, with bytes past the data as 0.
  for (std::size_t i = groups * 8; i < count; ++i) {
    const std::size_t at = 3 * (i / 2) + (i & 1);
    std::uint8_t b[2] = {0, 0};
    if (at < packed_size) b[0] = packed[at];
    if (at + 1 < packed_size) b[1] = packed[at + 1];
    samples[i] = (i & 1) ? odd_sample(b) : even_sample(b);
  }
}

int unpack_nef_12bit(const char* path, const raw_image_info* info, const output_options* options, double gain) {
  if (info->width == 0 || info->height == 0) return unpack_empty_image;
  const std::uint64_t count = std::uint64_t{info->width} * info->height;
  if (2 * count > 0xFFFFFFFFu) return unpack_too_large;

  input_file file;
  if (!file.open(path)) return unpack_cannot_open;

  // The whole 4-byte items must be there before anything large is allocated.
  const std::uint64_t item_bytes = (3 * count) / 8 * 4;
  if (!file.holds(info->data_offset, item_bytes)) return unpack_short_data;

  const std::size_t packed_size = static_cast<std::size_t>(packed_12bit_bytes(count));
  std::unique_ptr<std::uint8_t[]> packed(new (std::nothrow) std::uint8_t[packed_size]());
  std::unique_ptr<std::uint16_t[]> samples(new (std::nothrow) std::uint16_t[count]);
  if (!packed || !samples) return unpack_too_large;

  if (!file.read_exact(info->data_offset, packed.get(), static_cast<std::size_t>(item_bytes))) return unpack_short_data;
  // The few bytes after the whole items, when the file has them; else they stay 0.
  file.read_upto(std::uint64_t{info->data_offset} + item_bytes, packed.get() + item_bytes,
                 packed_size - static_cast<std::size_t>(item_bytes));

  unpack_12bit(packed.get(), packed_size, samples.get(), static_cast<std::size_t>(count));
  packed.reset();  // the writer needs only the samples

  const int s = write_plane_tiff(path, info, {samples.get(), static_cast<std::size_t>(count)}, options, gain);
  return s == 0 ? 0 : 100 + s;
}

}  // namespace kelvane
