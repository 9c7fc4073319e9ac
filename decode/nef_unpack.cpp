#include "decode/nef_unpack.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "container/input_file.h"
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif
#include "decode/byte_window.h"
#include "tiff_out/plane_output.h"

namespace kelvane {

namespace {

inline std::uint16_t even_sample(const std::uint8_t* b) {
  return static_cast<std::uint16_t>((b[0] << 4) | (b[1] >> 4));
}
inline std::uint16_t odd_sample(const std::uint8_t* b) {
  return static_cast<std::uint16_t>(((b[0] & 0x0F) << 8) | b[1]);
}

// Whole groups, eight samples from twelve bytes read as three big-endian words.
void unpack_groups_scalar(const std::uint8_t* p, std::uint16_t* s, std::size_t groups) {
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
}

#if defined(__x86_64__) || defined(__i386__)
#define KELVANE_UNPACK_SSSE3 1
// The same groups with one byte shuffle: each pair b0 b1 b2 becomes the
// 16-bit lanes b0b1 and b1b2; the even lane is shifted down by four, the odd
// one masked to twelve bits. Reads 16 bytes per group, so the caller keeps
// the last group for the scalar loop.
__attribute__((target("ssse3"))) void unpack_groups_ssse3(const std::uint8_t* p, std::uint16_t* s,
                                                          std::size_t groups) {
  const __m128i shuffle = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i even_lanes = _mm_set1_epi32(0x0000FFFF);
  const __m128i odd_lanes = _mm_set1_epi32(0x0FFF0000);
  for (std::size_t g = 0; g < groups; ++g, p += 12, s += 8) {
    const __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shuffle);
    const __m128i even = _mm_and_si128(_mm_srli_epi16(x, 4), even_lanes);
    const __m128i odd = _mm_and_si128(x, odd_lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), _mm_or_si128(even, odd));
  }
}
#endif

}  // namespace

void unpack_12bit(const std::uint8_t* packed, std::size_t packed_size, std::uint16_t* samples, std::size_t count) {
  const std::size_t groups = std::min(count / 8, packed_size / 12);
  std::size_t done = 0;
#ifdef KELVANE_UNPACK_SSSE3
  static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
  if (has_ssse3 && groups > 1) {
    unpack_groups_ssse3(packed, samples, groups - 1);
    done = groups - 1;
  }
#endif
  unpack_groups_scalar(packed + 12 * done, samples + 8 * done, groups - done);
  // The rest, pair by pair from three bytes, with bytes past the data as 0.
  for (std::size_t i = groups * 8; i < count; ++i) {
    const std::size_t at = 3 * (i / 2) + (i & 1);
    std::uint8_t b[2] = {0, 0};
    if (at < packed_size) b[0] = packed[at];
    if (at + 1 < packed_size) b[1] = packed[at + 1];
    samples[i] = (i & 1) ? odd_sample(b) : even_sample(b);
  }
}

const std::uint16_t* unpack_packed_row(byte_window* window, std::uint32_t y, std::uint32_t width,
                                       std::uint16_t* row) {
  const std::uint64_t first = std::uint64_t{y} * width;
  const std::uint64_t even = first & ~std::uint64_t{1};
  const std::size_t n = static_cast<std::size_t>(first + width - even);
  const std::size_t bytes = static_cast<std::size_t>(packed_12bit_bytes(n));
  unpack_12bit(window->get(3 * even / 2, bytes), bytes, row, n);
  return row + (first - even);
}

namespace {

// The packed 12-bit stream, row by row.
int convert_packed_12(input_file* file, const raw_image_info* info, const plane_geometry& g,
                      const output_sample* table, plane_output* out) {
  const std::uint32_t width = info->width;
  const std::uint64_t count = std::uint64_t{width} * info->height;
  byte_window window(file, info->data_offset, packed_12bit_bytes(count));
  std::vector<std::uint16_t> row(std::size_t{width} + 1);
  for (std::uint32_t y = 0; y < info->height; ++y)
    put_mosaic_row(unpack_packed_row(&window, y, width, row.data()), y, g, table, out);
  return 0;
}

// One 16-bit word per sample in the file's byte order, taken as it is.
int convert_words(input_file* file, const raw_image_info* info, bool big_endian, const plane_geometry& g,
                  const output_sample* table, plane_output* out) {
  const std::uint32_t width = info->width;
  const std::uint64_t row_bytes = 2 * std::uint64_t{width};
  byte_window window(file, info->data_offset, row_bytes * info->height);
  std::vector<std::uint16_t> row(width);
  for (std::uint32_t y = 0; y < info->height; ++y) {
    const std::uint8_t* p = window.get(y * row_bytes, static_cast<std::size_t>(row_bytes));
    for (std::uint32_t x = 0; x < width; ++x) row[x] = load_u16(p + 2 * std::size_t{x}, big_endian);
    put_mosaic_row(row.data(), y, g, table, out);
  }
  return 0;
}

}  // namespace

int unpack_nef_12bit(const char* path, const raw_image_info* info, const output_options* options, double gain) {
  // The record says packed data or words; anything else is taken as packed.
  nef_layout layout;
  if (choose_nef_layout(info, &layout) != 0 || layout.data == nef_data::compressed) layout = nef_layout{};

  if (info->width == 0 || info->height == 0) return unpack_empty_image;
  const std::uint64_t count = std::uint64_t{info->width} * info->height;
  if (count > 0xFFFFFFFFu / 2) return unpack_too_large;  // the samples' bytes must fit in 32 bits

  input_file file;
  if (!file.open(path)) return unpack_cannot_open;

  // The data must be there before anything is written: for packed data its
  // whole 4-byte items (the few bytes after them are read when the file has
  // them, else taken as 0), for words every word.
  const bool packed = layout.data == nef_data::packed_12;
  const std::uint64_t needed = packed ? (3 * count) / 8 * 4 : 2 * count;
  if (needed != 0 && !file.holds(info->data_offset, needed)) return unpack_short_data;

  // Packed samples are 12-bit; words are taken as they are, all 16 bits.
  std::vector<output_sample> table(packed ? 4096 : 65536);
  build_output_table(nullptr, table.size(), gain, table.data());

  const plane_geometry g = nef_plane_geometry(info->width, info->height, options->plane_selector);
  plane_output out;
  out.begin(path, options->output_name, g.out_width, g.out_height);
  const int status = packed ? convert_packed_12(&file, info, g, table.data(), &out)
                            : convert_words(&file, info, layout.words_big_endian, g, table.data(), &out);
  if (status != 0) return status;
  const int s = out.finish();
  return s == 0 ? 0 : 100 + s;
}

}  // namespace kelvane
