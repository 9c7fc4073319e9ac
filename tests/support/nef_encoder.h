#pragma once
// Writes Nikon lossless-compressed streams, the other way round from the
// decoder: per pixel a length code and the shortest difference that holds
// the step from the pixel's prediction. Also whole compressed NEF files made
// with build_nef, and a camera-like test scene.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// A 12-bit Bayer mosaic that looks like a photograph: smooth shading, a few
// sharp-edged shapes, per-colour levels and sensor noise of about
// noise_levels. The same seed gives the same image on every host.
std::vector<std::uint16_t> make_camera_scene(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                                             int noise_levels);

}  // namespace kelvane::test
