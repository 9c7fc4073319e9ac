/*
 * Codes each sample as its difference from the sample two to the left, two rows up or the start
 * value. The difference's bit length selects a prefix code, and the difference bits follow it,
 * most significant bit first.
 */
#include "tests/support/nikon_lossless_encoder.h"

#include <cstdlib>

namespace kelvane::test {

namespace {

// The length code of each difference length 0 to 12: its bits and their number.
struct length_code {
  std::uint32_t bits;
  int size;
};
constexpr length_code length_codes[13] = {
    {0b11110, 5},     {0b1110, 4},     {0b101, 3},        {0b011, 3},        {0b010, 3},
    {0b00, 2},        {0b100, 3},      {0b110, 3},        {0b111110, 6},     {0b1111110, 7},
    {0b111111110, 9}, {0b11111110, 8}, {0b1111111110, 10},
};

class bit_writer {
 public:
  void put(std::uint32_t bits, int size) {
    for (int i = size - 1; i >= 0; --i) {
      acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((bits >> i) & 1u));
      if (++filled_ == 8) {
        out_.push_back(acc_);
        acc_ = 0;
        filled_ = 0;
      }
    }
  }
  // Moves the buffer out, so it is the last call on a writer.
  std::vector<std::uint8_t> finish() {
    if (filled_ > 0) put(0, 8 - filled_);
    return std::move(out_);
  }

 private:
  std::vector<std::uint8_t> out_;
  std::uint8_t acc_ = 0;
  int filled_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode_nikon_lossless(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                                                std::uint16_t start_value) {
  bit_writer w;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const int prediction = i % width >= 2 ? samples[i - 2] : i / width >= 2 ? samples[i - 2 * width] : start_value;
    const int d = static_cast<int>(samples[i]) - prediction;
    // Samples and start value below 4096 keep the difference within 4095 either way, so n is at
    // most 12, the last entry of length_codes.
    int n = 0;
    while ((std::abs(d) >> n) != 0) ++n;
    w.put(length_codes[n].bits, length_codes[n].size);
    // Negative differences are stored with a leading 0: -5 has n = 3 and becomes -5 + 8 - 1 = 2,
    // bits 010.
    if (n > 0) w.put(static_cast<std::uint32_t>(d >= 0 ? d : d + (1 << n) - 1), n);
  }
  return w.finish();
}

}  // namespace kelvane::test
