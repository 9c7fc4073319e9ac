#include "tests/support/nef_reference_decoder.h"

#include <cmath>

#include "decode/nef_compressed.h"

namespace kelvane::test {

namespace {
constexpr int difference_length_table[13] = {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};
}  // namespace

int reference_decode_nef_stream(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                                std::uint32_t height, std::uint16_t start_value, std::uint16_t* samples) {
  const std::uint64_t count = std::uint64_t{width} * height;
  std::int16_t accumulator = 0;
  std::int16_t bits_gathered = 0;
  bool length_known = false;
  int difference_length = 0;
  std::uint32_t index = 0;

  auto produce = [&](int difference) {
    const std::uint32_t i = index;
    std::int16_t prediction;
    if (i % width >= 2)
      prediction = static_cast<std::int16_t>(samples[i - 2]);
    else if (i / width >= 2)
      prediction = static_cast<std::int16_t>(samples[i - 2 * width]);
    else
      prediction = static_cast<std::int16_t>(start_value);
    samples[i] = static_cast<std::uint16_t>(difference + prediction);
    ++index;
    accumulator = 0;
    bits_gathered = 0;
    length_known = false;
  };

  if (count == 0) return 0;
  for (std::size_t byte = 0; byte < size; ++byte) {
    for (int bit = 7; bit >= 0; --bit) {
      const int b = (data[byte] >> bit) & 1;
      accumulator = static_cast<std::int16_t>(accumulator * 2 + b);
      ++bits_gathered;

      if (!length_known) {
        int position = -1;
        if (bits_gathered == 2 && accumulator == 0)
          position = 0;
        else if (bits_gathered == 3 && accumulator >= 2 && accumulator <= 6)
          position = accumulator - 1;
        else if (bits_gathered >= 4 && accumulator % 2 == 0)
          position = bits_gathered + 2;
        if (position < 0) {
          // Only 1-bits so far: ten of them begin no length code.
          if (bits_gathered >= 10) return nef_bad_length_code;
          continue;
        }
        difference_length = difference_length_table[position];
        accumulator = 0;
        bits_gathered = 0;
        length_known = true;
        if (difference_length == 0) {
          produce(0);
          if (index == count) return 0;
        }
        continue;
      }

      if (bits_gathered == difference_length) {
        const int n = difference_length;
        const int v = accumulator;
        int difference;
        if ((v >> (n - 1)) & 1)
          difference = v;
        else
          difference = static_cast<int>(v - std::pow(2.0, n) + 1.0);
        produce(difference);
        if (index == count) return 0;
      }
    }
  }
  return nef_incomplete;
}

}  // namespace kelvane::test
