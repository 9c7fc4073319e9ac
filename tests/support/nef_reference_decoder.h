#pragma once
// The compressed NEF stream decoded the slow way: one bit at a time through
// an accumulator, exactly as the format is described, to check the fast
// decoder against.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/raw_image_info.h"

namespace kelvane::test {

// Same contract as decode_nef_stream: width * height samples, decoding stops
// once they are complete; returns 0, nef_bad_length_code (ten 1-bits where a
// length code should begin), nef_incomplete (the stream ends first) or, for a
// complete image, nef_out_of_range (a value outside 0 .. 4095). On a failure
// the samples decoded so far are stored and the rest left untouched.
int reference_decode_nef_stream(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                                std::uint32_t height, std::uint16_t start_value, std::uint16_t* samples);

// ---- Every compressed layout ----------------------------------------------
//
// Chosen and decoded from the record alone, the plain way: the code, the start
// values and the curve come from bits_per_sample (12 or 0xC0000, 14 or
// 0xE0000; 0 means 12), curve_header, curve and curve_split_row. Nothing here
// calls the program's own choice.

enum class reference_curve { nearest_end, interpolated, identity, points };

struct reference_choice {
  int bits = 12;
  bool first_layout = false;  // one start value, the curve as a table with nearest ends, no clamp
  bool lossless = false;
  bool split = false;          // split_row applies
  std::uint32_t split_row = 0;
  reference_curve curve = reference_curve::nearest_end;
  int step = 0;  // interpolated: the distance between points
  int max = 0;   // interpolated: the entries interpolated, 0 .. max - 1
};

// False when bits_per_sample is neither 12 nor 14 in either form.
bool reference_choose(const raw_image_info& info, reference_choice* choice);

// The final sample of every decoded 16-bit value v (the predictor sum), that
// is the curve with the clamp to 0..0x3fff of the later layouts or the
// nearest-end lookup of the first: 65536 entries.
std::vector<std::uint16_t> reference_lookup(const raw_image_info& info, const reference_choice& choice);

// The curve table of the later layouts (identity-filled, 65536 entries, the
// points and the interpolation), before any clamp.
std::vector<std::uint16_t> reference_curve_table(const raw_image_info& info, const reference_choice& choice);

struct reference_result {
  int status = 0;                      // 0, 6 (bits that begin no code, or a complete image with a value
                                       // outside 0 .. 2^bits - 1), 7 (stream ends first), 8 (not a bit depth read)
  std::vector<std::uint16_t> values;   // the decoded values before the curve, width * height (0 where none)
  std::vector<std::uint16_t> samples;  // the final samples, width * height (0 where none was decoded)
  std::size_t decoded = 0;             // samples completed
};

// Decodes the stream bit by bit in the layout the record describes.
reference_result reference_decode_nef_layout(const std::uint8_t* data, std::size_t size, const raw_image_info& info);

// 16-bit words, one per sample, rows without gaps, little-endian or
// big-endian, the value as it is. 0, or 6 when the data lacks a word.
int reference_decode_nef_words(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                               bool big_endian, std::vector<std::uint16_t>* samples);

}  // namespace kelvane::test
