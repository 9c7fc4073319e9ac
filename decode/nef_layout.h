#pragma once
// Which kind of raw data a NEF file holds. The whole choice is made here, in
// one table, from the raw directory's Compression and BitsPerSample, its byte
// count and the curve block's version bytes; files of any other kind are
// refused before anything large is allocated.
#include <cstdint>

#include "container/raw_image_info.h"

namespace kelvane {

enum class nef_data {
  packed_12,   // 12-bit samples packed two in three bytes, most significant bit first
  words_12,    // one 16-bit word per sample in the file's byte order, 12 significant bits
  words_14,    // the same with 14 significant bits
  compressed,  // Nikon's prefix-coded differences
};

// The prefix codes of the compressed layouts.
enum class nef_code { lossy_12, lossy_12_after_split, lossless_12, lossy_14, lossy_14_after_split, lossless_14 };
constexpr int nef_code_count = 6;

// How a compressed layout turns decoded values into samples.
enum class nef_curve {
  nearest_end,           // the curve_header[5] points as a table; values outside it take the nearest end; none: unchanged
  interpolated,          // points every step apart, straight lines between them; identity elsewhere
  identity,              // no curve
  points_then_identity,  // the first curve_header[5] entries are the points (when there are at most 0x4001), the rest identity
};

struct nef_layout {
  nef_data data = nef_data::packed_12;
  unsigned bits = 12;                         // significant bits per sample: 12 or 14
  nef_code code = nef_code::lossy_12;         // compressed: the code from row 0
  nef_code split_code = nef_code::lossy_12;   // compressed: the code from split_row on
  std::uint32_t split_row = 0;                // 0: one code for the whole image
  nef_curve curve = nef_curve::nearest_end;
  // The first compressed layout: one start value (curve_header[1]) for all
  // four colours, and values looked up as they are. Every later layout has
  // four start values and holds values to 0..0x3fff before the lookup.
  bool first_layout = false;
  // 16-bit words: the file's byte order.
  bool words_big_endian = false;
};

// NEF decoder status (the front end shows it as 208): the raw data is of a
// kind this program does not read.
constexpr int nef_unsupported = 8;

// Fills *layout and returns 0, or returns nef_unsupported.
int choose_nef_layout(const raw_image_info* info, nef_layout* layout);

// The sample every 16-bit decoded value (the predictor sum, 0 to 65535)
// becomes in a compressed layout, before the gain: the curve, the clamp of the
// later layouts and the nearest-end rule of the first, in one table.
// curve_header and points as the walk read them from the curve block.
void build_nef_lookup(const std::uint16_t curve_header[6], const std::vector<std::uint16_t>& points,
                      const nef_layout& layout, std::uint16_t lookup[65536]);
inline void build_nef_lookup(const raw_image_info* info, const nef_layout& layout, std::uint16_t lookup[65536]) {
  build_nef_lookup(info->nef().curve_header, info->nef().curve, layout, lookup);
}

}  // namespace kelvane
