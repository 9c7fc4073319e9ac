#pragma once
// What a file's raw data is, chosen once from its record: everything a
// decoder needs to turn the data into mosaic rows, and nothing about where
// the rows go.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/raw_image_info.h"
#include "decode/crw_decode.h"
#include "decode/decode_tuning.h"
#include "decode/nef_layout.h"
#include "decode/pef_codes.h"

namespace kelvane {

// The reader a file's name chose.
enum class raw_format { nef, pef, crw };

// The decoders, one per kind of raw data.
enum class raw_kind {
  nef_packed_12,   // uncompressed NEF, 12-bit samples packed two in three bytes
  nef_words,       // uncompressed NEF, one 16-bit word per sample
  nef_compressed,  // Nikon's prefix-coded differences with a curve
  pef_packed,      // the *ist DS's packed 12-bit data
  pef_huffman,     // Pentax's prefix-coded differences, 12 or 14 bits
  crw_compressed,  // Canon's blocks of 64 coded differences, with or without low bits
};

struct raw_layout {
  raw_kind kind = raw_kind::nef_packed_12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t byte_count = 0;  // the stream's length (compressed NEF)

  // NEF: the layout's details, and the curve block's version bytes, start
  // values and points as the walk found them.
  nef_layout nef;
  std::uint16_t curve_header[6] = {};
  std::vector<std::uint16_t> curve;
  std::uint16_t curve_split_row = 0;

  // Compressed PEF: bits per sample (12 or 14) and the maker note's codes.
  unsigned pef_bits = 12;
  pef_codes pef_table;

  // CRW: where the raw data lies and which code tables it uses.
  crw_layout crw;

  decode_tuning tuning;
};

// Layout statuses: the raw data is of a kind this program does not read.
constexpr int layout_unsupported = 1;

// Fills *layout from the walked record (the curve moves out of it; it is
// released on every outcome) and returns 0, or layout_unsupported (for a
// CRW file: crw_not_readable's reasons).
int choose_layout(raw_format format, raw_image_info* info, raw_layout* layout);

}  // namespace kelvane
