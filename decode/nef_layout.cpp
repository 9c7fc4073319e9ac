#include "decode/nef_layout.h"

#include <algorithm>

namespace kelvane {

namespace {

constexpr nef_code lossy_code(unsigned bits) { return bits == 14 ? nef_code::lossy_14 : nef_code::lossy_12; }
constexpr nef_code lossless_code(unsigned bits) { return bits == 14 ? nef_code::lossless_14 : nef_code::lossless_12; }
constexpr nef_code after_split_code(unsigned bits) {
  return bits == 14 ? nef_code::lossy_14_after_split : nef_code::lossy_12_after_split;
}

// The curve's range and point spacing of an interpolated curve; step 0 when
// there are fewer than two points or they cannot be spaced a step apart.
struct curve_spacing {
  std::uint32_t max;
  std::uint32_t step;
};
curve_spacing spacing(unsigned bits, std::uint16_t points) {
  const std::uint32_t max = (1u << bits) & 0x7fff;
  return {max, points > 1 ? max / (points - 1u) : 0u};
}

}  // namespace

int choose_nef_layout(const raw_image_info* info, nef_layout* layout) {
  *layout = nef_layout{};
  // No BitsPerSample entry means 12; a count above 1 leaves an offset here,
  // which is neither 12 nor 14.
  unsigned bits = 0;
  if (info->bits_per_sample == 0 || holds_short_value(info->bits_per_sample, 12))
    bits = 12;
  else if (holds_short_value(info->bits_per_sample, 14))
    bits = 14;
  else
    return nef_unsupported;
  layout->bits = bits;

  //  Compression  BitsPerSample  condition                              layout
  //  1            12             byte count is exactly 2 x width x height 16-bit words
  //  1            12             otherwise                               packed 12-bit
  //  1            14                                                     16-bit words
  //  34713        12 or 14                                               compressed
  //  anything else                                                       refused
  if (holds_short_value(info->compression, 1)) {
    const std::uint64_t word_bytes = 2 * std::uint64_t{info->width} * info->height;
    layout->words_big_endian = info->big_endian;
    if (bits == 14)
      layout->data = nef_data::words_14;
    else
      layout->data = info->byte_count == word_bytes ? nef_data::words_12 : nef_data::packed_12;
    return 0;
  }
  if (!holds_short_value(info->compression, 34713)) return nef_unsupported;

  layout->data = nef_data::compressed;
  const unsigned v0 = info->nef().curve_header[0] >> 8;
  const unsigned v1 = info->nef().curve_header[0] & 0xFF;
  layout->code = v0 == 0x46 ? lossless_code(bits) : lossy_code(bits);
  layout->split_code = layout->code;

  // The first compressed layout keeps its own rules: one start value, the
  // curve table with nearest-end lookups.
  if (bits == 12 && v0 != 0x46 && v0 != 0x49 && v1 != 0x20 && v1 != 0x40 && v1 != 0x58) {
    layout->first_layout = true;
    layout->curve = nef_curve::nearest_end;
    return 0;
  }

  const curve_spacing s = spacing(bits, info->nef().curve_header[5]);
  if (v0 == 0x44 && s.step > 0 && (v1 == 0x20 || (v1 == 0x40 && s.step > 3))) {
    layout->curve = nef_curve::interpolated;
    layout->split_row = info->nef().curve_split_row;
    if (layout->split_row != 0) layout->split_code = after_split_code(bits);
  } else if (v0 == 0x46) {
    layout->curve = nef_curve::identity;
  } else {
    layout->curve = nef_curve::points_then_identity;
  }
  return 0;
}

void build_nef_lookup(const std::uint16_t curve_header[6], const std::vector<std::uint16_t>& points,
                      const nef_layout& layout, std::uint16_t lookup[65536]) {
  const std::size_t csize = std::min<std::size_t>(curve_header[5], points.size());

  if (layout.first_layout) {
    // The table as it is; values taken as signed, those below 0 or past its
    // end take the nearest end's entry. No table: values pass unchanged.
    for (std::uint32_t v = 0; v < 65536; ++v) {
      if (csize == 0) {
        lookup[v] = static_cast<std::uint16_t>(v);
        continue;
      }
      const std::size_t index = v >= 0x8000 ? 0 : std::min<std::size_t>(v, csize - 1);
      lookup[v] = points[index];
    }
    return;
  }

  // The later layouts: a curve over 0..65535 that starts as the identity,
  // indexed by the value held to 0..0x3fff.
  std::vector<std::uint16_t> curve(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<std::uint16_t>(i);
  switch (layout.curve) {
    case nef_curve::interpolated: {
      curve_spacing s = spacing(layout.bits, curve_header[5]);
      if ((curve_header[0] & 0xFF) == 0x40) {
        s.step /= 4;
        s.max /= 4;
      }
      if (s.step == 0) break;
      for (std::size_t i = 0; i < csize; ++i) {
        const std::size_t at = i * s.step;
        if (at < curve.size()) curve[at] = points[i];
      }
      for (std::uint32_t i = 0; i < s.max; ++i) {
        const std::uint32_t r = i % s.step;
        const std::uint32_t below = curve[i - r];
        const std::uint32_t above = curve[i - r + s.step];
        curve[i] = static_cast<std::uint16_t>((below * (s.step - r) + above * r) / s.step);
      }
      break;
    }
    case nef_curve::points_then_identity:
      if (curve_header[5] <= 0x4001)
        for (std::size_t i = 0; i < csize; ++i) curve[i] = points[i];
      break;
    case nef_curve::identity:
    case nef_curve::nearest_end: break;
  }
  for (std::uint32_t v = 0; v < 65536; ++v) {
    const std::int32_t signed_value = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    lookup[v] = curve[static_cast<std::size_t>(std::clamp(signed_value, 0, 0x3fff))];
  }
}

}  // namespace kelvane
