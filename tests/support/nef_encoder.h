#pragma once
// Writes Nikon lossless-compressed streams, the other way round from the
// decoder: per pixel a length code and the shortest difference that holds
// the step from the pixel's prediction. Also whole compressed NEF files made
// with build_nef, and a camera-like test scene.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/nef_layout.h"
#include "tests/support/fixture.h"

namespace kelvane::test {

// Bits appended most significant first; the last byte is filled up with pad_bit.
class bit_writer {
 public:
  void put(std::uint32_t value, int n);  // the low n bits of value
  std::size_t bit_count() const { return bit_count_; }
  std::vector<std::uint8_t> finish(int pad_bit = 0) const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bit_count_ = 0;
};

struct length_code {
  std::uint32_t bits;
  int length;
};
// The length code announcing a difference of n bits (0 to 12); {0, 0} for others.
length_code length_code_for(int difference_length);
// The fewest difference bits that hold d (0 for 0); -1 beyond +-4095.
int difference_length_for(int difference);
// Appends the length code and difference bits of d; false, with nothing
// appended, when |d| > 4095.
bool put_difference(bit_writer& out, int difference);

// "101 10 0..." as bytes: '0' and '1' are bits, anything else is skipped;
// the last byte is filled up with pad_bit.
std::vector<std::uint8_t> bytes_from_bits(const std::string& bits, int pad_bit = 0);

// The stream for width x height samples, each predicted as the decoder does
// (two columns left, else two rows up, else start_value). False when a step
// from a prediction, taken modulo 65536 as a signed value, lies beyond +-4095.
bool encode_nef_stream(const std::vector<std::uint16_t>& samples, std::uint32_t width, std::uint32_t height,
                       std::uint16_t start_value, std::vector<std::uint8_t>* stream, int pad_bit = 0);

// The curve that maps every value to itself.
std::vector<std::uint16_t> identity_curve(std::size_t entries);

struct compressed_nef_plan {
  bool big_endian = true;
  std::uint32_t width = 16;
  std::uint32_t height = 8;
  std::vector<std::uint16_t> samples;  // width x height values, before the curve
  std::uint16_t start_value = 0;       // curve_header[1]
  std::vector<std::uint16_t> curve = identity_curve(4096);
  std::string model = "NIKON D70";
  std::uint16_t compression = 34713;  // stored as a SHORT
  std::vector<std::uint8_t> trailing;  // bytes appended to the stream (padding)
};

// A whole compressed NEF built with build_nef; the stream is the data.
// bytes is empty when the samples cannot be encoded.
nef_file build_compressed_nef(const compressed_nef_plan& plan);

// ---- The prefix codes of the later layouts ----------------------------------
//
// Each code is written down as the number of codes of each length 1 to 16 and
// its symbols in code order; the codes themselves are canonical (consecutive
// within a length, shorter lengths first, starting at 0). A symbol s
// announces len = s & 15 and shl = s >> 4: len - shl bits follow, and only
// the differences those bits can give are encodable.

struct code_description {
  std::uint8_t counts[16];
  std::vector<std::uint8_t> symbols;
};
const code_description& describe_code(nef_code code);

struct code_word {
  std::uint32_t bits = 0;  // the code, first bit the most significant of length bits
  int length = 0;
  std::uint8_t symbol = 0;
};
// Every code of a table, in code order (a code without a symbol is not listed).
std::vector<code_word> code_words(nef_code code);

// The difference that the len - shl bits b give under symbol s.
int symbol_difference(std::uint8_t symbol, std::uint32_t b);

// The code and the bits that encode difference d with the fewest bits; false
// when no symbol of the code gives d.
struct encoded_difference {
  code_word code;
  std::uint32_t bits = 0;
  int bit_count = 0;  // len - shl, 0 for len 0
};
bool find_encoding(nef_code code, int difference, encoded_difference* out);
bool put_code_difference(bit_writer& out, nef_code code, int difference);

// Every difference the code can encode, ascending (0 among them).
const std::vector<int>& encodable_differences(nef_code code);
// The encodable difference nearest to d (the smaller one on a tie).
int nearest_encodable(nef_code code, int difference);

// How a later-layout stream is put together: four start values (column 0 and
// 1 of even rows, column 0 and 1 of odd rows), one code from row 0 and,
// when split_row is not 0, another from that row on.
struct layout_stream_plan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  nef_code code = nef_code::lossy_12;
  nef_code split_code = nef_code::lossy_12_after_split;
  std::uint32_t split_row = 0;
  std::uint16_t start[4] = {};
};

// The code that row y is written with.
inline nef_code row_code(const layout_stream_plan& plan, std::uint32_t y) {
  return plan.split_row != 0 && y >= plan.split_row ? plan.split_code : plan.code;
}

// The prediction of pixel (x, y) from the values before it: two columns left,
// else two rows up, else the start value of its colour.
std::uint16_t layout_prediction(const std::vector<std::uint16_t>& values, const layout_stream_plan& plan,
                                std::uint32_t x, std::uint32_t y);

// The stream for width x height decoded values (before any curve). False when
// a step from a prediction (modulo 65536, taken as a signed 16-bit number)
// has no encoding in the code of its row.
bool encode_layout_stream(const std::vector<std::uint16_t>& values, const layout_stream_plan& plan,
                          std::vector<std::uint8_t>* stream, int pad_bit = 0);

// Values the plan can encode, as near the target as its codes allow: each
// value is its prediction plus the encodable difference nearest to the step
// the target asks for, so values are chosen from differences and every step
// is representable.
std::vector<std::uint16_t> encodable_values(const std::vector<std::uint16_t>& target, const layout_stream_plan& plan);

// Values made from random differences: each step is an encodable difference
// of the row's code, drawn uniformly from those with magnitude up to
// max_step. The same seed gives the same values on every host.
std::vector<std::uint16_t> random_encodable_values(const layout_stream_plan& plan, std::uint32_t seed,
                                                   int max_step);

// Random bytes (the same seed gives the same bytes everywhere).
std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed);

// A 12-bit Bayer mosaic that looks like a photograph: smooth shading, a few
// sharp-edged shapes, per-colour levels and sensor noise of about
// noise_levels. The same seed gives the same image on every host.
std::vector<std::uint16_t> make_camera_scene(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                                             int noise_levels);

}  // namespace kelvane::test
