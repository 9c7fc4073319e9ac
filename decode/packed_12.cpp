#include "decode/packed_12.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif
#include "container/byte_order.h"
#include "container/input_file.h"
#include "container/byte_source.h"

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

const std::uint16_t* unpack_packed_run(byte_source* window, std::uint64_t first, std::uint32_t n,
                                       std::uint16_t* values) {
  const std::uint64_t even = first & ~std::uint64_t{1};
  const std::size_t count = static_cast<std::size_t>(first + n - even);
  const std::size_t bytes = static_cast<std::size_t>(packed_12bit_bytes(count));
  unpack_12bit(window->bytes_at(3 * even / 2, bytes), bytes, values, count);
  return values + (first - even);
}


void put_packed_rows(input_file& file, const raw_layout& layout, std::uint64_t data_length, row_sink& sink) {
  byte_source window(&file, layout.data_offset, data_length);
  put_kept_rows(layout, sink, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t n, std::uint16_t* values) {
    return unpack_packed_run(&window, std::uint64_t{y} * layout.width + x0, n, values);
  });
}

}  // namespace kelvane
