/*
 * Decodes Nikon compressed image data one bit at a time and maps the values through the file's
 * curve. reference_decode_nef_layout has reference_choose turn the bit depth and version bytes
 * into a layout, code and curve, then builds a 65536-entry lookup from them. The first layout goes
 * to reference_decode_nef_stream; the others are decoded in place with canonical prefix codes. In
 * both, a sample is a difference added to an earlier value, so pixels must come in row order, and
 * predictions use values from before the curve.
 */
#include "tests/support/nef_reference_decoder.h"

#include <algorithm>
#include <cmath>

#include "decode/nef_compressed.h"
#include "decode/nef_layout.h"

namespace kelvane::test {

namespace {
// Indexed by the code's place in code order: 00 is 0, 010 to 110 are 1 to 5, and three to nine
// 1-bits closed by a 0 are 6 to 12. So 100 stands at 3 and announces 6 difference bits.
constexpr int difference_length_table[13] = {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};

// A whole image of 16-bit values is a damaged stream when any of them,
// taken as a signed number, lies outside 0 .. 2^bits - 1.
int range_status(const std::uint16_t* values, std::size_t count, int bits) {
  for (std::size_t i = 0; i < count; ++i) {
    const int v = static_cast<std::int16_t>(values[i]);
    if (v < 0 || v > (1 << bits) - 1) return nef_out_of_range;
  }
  return 0;
}
}  // namespace

int reference_decode_nef_stream(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                                std::uint32_t height, std::uint16_t start_value, std::uint16_t* samples) {
  const std::uint64_t count = std::uint64_t{width} * height;
  std::int16_t accumulator = 0;
  std::int16_t bits_gathered = 0;
  bool length_known = false;
  int difference_length = 0;
  std::uint32_t index = 0;

  // Stores one sample and resets the bit state for the next length code. Predictions read samples
  // already written to the same buffer, so the order of calls matters.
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

  // Without samples, index would already be past count after the first one, and a zero width would
  // divide by zero in produce.
  if (count == 0) return 0;
  for (std::size_t byte = 0; byte < size; ++byte) {
    for (int bit = 7; bit >= 0; --bit) {
      const int b = (data[byte] >> bit) & 1;
      accumulator = static_cast<std::int16_t>(accumulator * 2 + b);
      ++bits_gathered;

      if (!length_known) {
        // Of the three-bit groups only 111 is left unmatched, so from four bits on an even
        // accumulator means a run of 1-bits has just ended: 11110 gives place 7, a length of 0.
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
        // A length of 0 has no difference bits, so the sample is made now; the comparison further
        // down would first see one bit gathered and miss 0.
        if (difference_length == 0) {
          produce(0);
          if (index == count) return range_status(samples, count, 12);
        }
        continue;
      }

      if (bits_gathered == difference_length) {
        const int n = difference_length;
        const int v = accumulator;
        int difference;
        // A leading 1 means a positive difference, a leading 0 a negative one: of three bits, 101
        // is 5 and 010 is 2 - 8 + 1 = -5.
        if ((v >> (n - 1)) & 1)
          difference = v;
        else
          difference = static_cast<int>(v - std::pow(2.0, n) + 1.0);
        produce(difference);
        if (index == count) return range_status(samples, count, 12);
      }
    }
  }
  return nef_incomplete;
}

namespace {

// The six codes as (codes per length 1..16, symbols in code order).
struct reference_code {
  int counts[16];
  std::vector<int> symbols;
};

const reference_code& reference_code_for(int bits, bool lossless, bool after_split) {
  // The counts add up to 14 codes but there are 13 symbols: the last code, ten 1-bits, has none
  // and is treated as a bad code.
  static const reference_code lossy_12 = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
                                          {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12}};
  static const reference_code lossy_12_split = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
                                                {0x39, 0x5a, 0x38, 0x27, 0x16, 5, 4, 3, 2, 1, 0, 11, 12, 12}};
  static const reference_code lossless_12 = {{0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                             {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}};
  static const reference_code lossy_14 = {{0, 1, 4, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
                                          {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14}};
  static const reference_code lossy_14_split = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0},
                                                {8, 0x5c, 0x4b, 0x3a, 0x29, 7, 6, 5, 4, 3, 2, 1, 0, 13, 14}};
  static const reference_code lossless_14 = {{0, 1, 4, 2, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0},
                                             {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}};
  if (after_split) return bits == 14 ? lossy_14_split : lossy_12_split;
  if (lossless) return bits == 14 ? lossless_14 : lossless_12;
  return bits == 14 ? lossy_14 : lossy_12;
}

// The symbol whose canonical code is the first length bits of value, or -1.
// Codes are numbered from 0, consecutive within a length; the first code of
// each length is (last code of the length before + 1) * 2.
int reference_symbol(const reference_code& code, int length, std::uint32_t value) {
  // For lossy_12, length 2 has one code, 00; length 3 then starts at (0 + 1) * 2 = 2, so its five
  // codes are 010 to 110. The bits 100 are value 4 and take index 1 + (4 - 2) = 3 of the symbols,
  // which is 6.
  std::uint32_t first = 0;
  std::size_t index = 0;
  for (int l = 1; l <= 16; ++l) {
    const int count = code.counts[l - 1];
    if (l == length) {
      if (value >= first && value < first + static_cast<std::uint32_t>(count)) {
        const std::size_t k = index + (value - first);
        return k < code.symbols.size() ? code.symbols[k] : -1;
      }
      return -1;
    }
    first = (first + static_cast<std::uint32_t>(count)) * 2;
    index += static_cast<std::size_t>(count);
  }
  return -1;
}

// True when some code that has a symbol begins with the first length bits value.
bool reference_prefix_of_a_code(const reference_code& code, int length, std::uint32_t value) {
  std::uint32_t first = 0;
  std::size_t index = 0;
  for (int l = 1; l <= 16; ++l) {
    const int count = code.counts[l - 1];
    // The shift cuts a longer code to its first length bits. In lossy_12 nine 1-bits still begin a
    // code, while ten do not.
    for (int k = 0; k < count; ++k)
      if (l >= length && index + static_cast<std::size_t>(k) < code.symbols.size() &&
          ((first + static_cast<std::uint32_t>(k)) >> (l - length)) == value)
        return true;
    first = (first + static_cast<std::uint32_t>(count)) * 2;
    index += static_cast<std::size_t>(count);
  }
  return false;
}

// The second form has n in the upper half, as a SHORT in the first two bytes of a four-byte
// big-endian field reads: 12 appears as 12 << 16.
bool form_of(std::uint32_t value, std::uint32_t n) { return value == n || value == (n << 16); }

}  // namespace

// False for a bit depth other than 12 or 14, with *choice left untouched; a depth of 0 counts as
// 12.
bool reference_choose(const raw_image_info& info, reference_choice* choice) {
  reference_choice c;
  if (info.bits_per_sample == 0 || form_of(info.bits_per_sample, 12))
    c.bits = 12;
  else if (form_of(info.bits_per_sample, 14))
    c.bits = 14;
  else
    return false;
  const int v0 = info.nef().curve_header[0] >> 8;
  const int v1 = info.nef().curve_header[0] & 0xFF;
  const int csize = info.nef().curve_header[5];
  c.first_layout = c.bits == 12 && v0 != 0x46 && v0 != 0x49 && v1 != 0x20 && v1 != 0x40 && v1 != 0x58;
  c.lossless = v0 == 0x46;
  int max = (1 << c.bits) & 0x7fff;
  int step = csize > 1 ? max / (csize - 1) : 0;
  // A step of 0 (one point or none, or more points than values) leaves
  // nothing to interpolate: such a block is read as plain points.
  if (v0 == 0x44 && step > 0 && (v1 == 0x20 || (v1 == 0x40 && step > 3))) {
    // This variant sets its points four times closer: with 14 bits and 257 points, step 16384 /
    // 256 = 64 becomes 16 and max becomes 4096. The test step > 3 above keeps the quarter from
    // being 0, which reference_curve_table divides by.
    if (v1 == 0x40) {
      step /= 4;
      max /= 4;
    }
    c.curve = reference_curve::interpolated;
    c.step = step;
    c.max = max;
    c.split_row = info.nef().curve_split_row;
    c.split = c.split_row != 0;
  } else if (v0 == 0x46) {
    c.curve = reference_curve::identity;
  } else if (c.first_layout) {
    c.curve = reference_curve::nearest_end;
  } else {
    c.curve = reference_curve::points;
  }
  *choice = c;
  return true;
}

std::vector<std::uint16_t> reference_curve_table(const raw_image_info& info, const reference_choice& choice) {
  std::vector<std::uint16_t> table(65536);
  // Starts as the identity, so entries that no point or interpolation reaches map to themselves.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i);
  const std::size_t csize = info.nef().curve_header[5];
  auto point = [&](std::size_t i) -> std::uint16_t { return i < info.nef().curve.size() ? info.nef().curve[i] : 0; };
  if (choice.curve == reference_curve::interpolated) {
    const std::size_t step = static_cast<std::size_t>(choice.step);
    for (std::size_t i = 0; i < csize; ++i)
      if (i * step < table.size()) table[i * step] = point(i);
    // Works in place because i ascends: at a multiple of step the sum gives the point back
    // unchanged, and the entry at low + step has not been visited yet. With step 16 and points 0
    // and 32, entry 4 is (0 * 12 + 32 * 4) / 16 = 8.
    for (std::size_t i = 0; i < static_cast<std::size_t>(choice.max); ++i) {
        const std::size_t r = i % step;
        const std::size_t low = i - r;
        const std::uint64_t sum = std::uint64_t{table[low]} * (step - r) + std::uint64_t{table[low + step]} * r;
        table[i] = static_cast<std::uint16_t>(sum / step);
      }
  } else if (choice.curve == reference_curve::points) {
    if (csize <= 0x4001)
      for (std::size_t i = 0; i < csize; ++i) table[i] = point(i);
  }
  return table;
}

std::vector<std::uint16_t> reference_lookup(const raw_image_info& info, const reference_choice& choice) {
  std::vector<std::uint16_t> lookup(65536);
  if (choice.first_layout) {
    // Uses no more points than are both declared and stored. Values below 0 take the first point
    // and values past the end the last, so 0xFFFF, read as -1, gives curve[0].
    const std::size_t n = std::min<std::size_t>(info.nef().curve_header[5], info.nef().curve.size());
    for (std::size_t v = 0; v < lookup.size(); ++v) {
      const int s = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
      if (n == 0)
        lookup[v] = static_cast<std::uint16_t>(v);
      else if (s < 0)
        lookup[v] = info.nef().curve[0];
      else if (static_cast<std::size_t>(s) >= n)
        lookup[v] = info.nef().curve[n - 1];
      else
        lookup[v] = info.nef().curve[static_cast<std::size_t>(s)];
    }
    return lookup;
  }
  const std::vector<std::uint16_t> table = reference_curve_table(info, choice);
  for (std::size_t v = 0; v < lookup.size(); ++v) {
    const int s = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    // The clamp to 0 .. 0x3fff is the same at both bit depths and keeps the index inside the
    // table.
    lookup[v] = table[static_cast<std::size_t>(s < 0 ? 0 : s > 0x3fff ? 0x3fff : s)];
  }
  return lookup;
}

reference_result reference_decode_nef_layout(const std::uint8_t* data, std::size_t size, const raw_image_info& info) {
  reference_result result;
  const std::size_t count = std::size_t{info.width} * info.height;
  result.values.assign(count, 0);
  result.samples.assign(count, 0);
  reference_choice choice;
  if (!reference_choose(info, &choice)) {
    result.status = nef_unsupported;
    return result;
  }
  const std::vector<std::uint16_t> lookup = reference_lookup(info, choice);

  if (choice.first_layout) {
    if (count > 0)
      result.status = reference_decode_nef_stream(data, size, info.width, info.height, info.nef().curve_header[1],
                                                  result.values.data());
    // The stream function returns a status but no count, so decoded is all or nothing here, while
    // the loop below counts sample by sample.
    result.decoded = result.status == 0 ? count : 0;
    if (result.status == 0)
      for (std::size_t i = 0; i < count; ++i) result.samples[i] = lookup[result.values[i]];
    return result;
  }

  std::size_t bit_position = 0;
  auto next_bit = [&]() -> int {
    if (bit_position >= size * 8) return -1;
    const int b = (data[bit_position / 8] >> (7 - bit_position % 8)) & 1;
    ++bit_position;
    return b;
  };
  for (std::uint32_t y = 0; y < info.height; ++y) {
    const bool after_split = choice.split && y >= choice.split_row;
    const reference_code& code = reference_code_for(choice.bits, choice.lossless, after_split);
    for (std::uint32_t x = 0; x < info.width; ++x) {
      int symbol = -1;
      std::uint32_t value = 0;
      for (int length = 1; symbol < 0; ++length) {
        if (length > 16) {
          result.status = nef_bad_length_code;
          return result;
        }
        const int b = next_bit();
        if (b < 0) {
          result.status = nef_incomplete;
          return result;
        }
        value = value * 2 + static_cast<std::uint32_t>(b);
        symbol = reference_symbol(code, length, value);
        if (symbol < 0 && !reference_prefix_of_a_code(code, length, value)) {
          // These bits begin no code: no further bit can make one.
          result.status = nef_bad_length_code;
          return result;
        }
      }
      const int len = symbol & 15;
      const int shl = symbol >> 4;
      int diff = 0;
      if (len != 0) {
        std::uint32_t bits = 0;
        for (int k = 0; k < len - shl; ++k) {
          const int b = next_bit();
          if (b < 0) {
            result.status = nef_incomplete;
            return result;
          }
          bits = bits * 2 + static_cast<std::uint32_t>(b);
        }
        // The shl low bits that the stream leaves out are filled with a 1 and then zeros, the
        // middle of their range. For symbol 0x39 (len 9, shl 3) six bits follow: 100000 gives 260,
        // and 000000 gives 4 - 512 = -508. With shl 0 the result is the same as in the first
        // layout.
        diff = static_cast<int>((((bits << 1) + 1) << shl) >> 1);
        if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - (shl == 0 ? 1 : 0);
      }
      const std::size_t i = std::size_t{y} * info.width + x;
      // The start values lie in curve_header[1] to [4], by row parity and then column: pixel x =
      // 1, y = 1 takes entry 1 + 2 + 1 = 4.
      std::uint16_t prediction;
      if (x >= 2)
        prediction = result.values[i - 2];
      else if (y >= 2)
        prediction = result.values[i - 2 * std::size_t{info.width}];
      else
        prediction = info.nef().curve_header[1 + 2 * (y & 1) + x];
      result.values[i] = static_cast<std::uint16_t>(prediction + diff);
      result.samples[i] = lookup[result.values[i]];
      ++result.decoded;
    }
  }
  // The range is tested after the whole image, so an out-of-range stream still leaves its values,
  // samples and full count in the result.
  result.status = range_status(result.values.data(), result.values.size(), choice.bits);
  return result;
}

int reference_decode_nef_words(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                               bool big_endian, std::vector<std::uint16_t>* samples) {
  const std::size_t count = std::size_t{width} * height;
  samples->assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    // Both bytes of a sample must be present; samples before a cut are kept and the rest stay 0.
    if (2 * i + 1 >= size) return 6;
    const std::uint16_t first = data[2 * i];
    const std::uint16_t second = data[2 * i + 1];
    (*samples)[i] = static_cast<std::uint16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  return 0;
}

}  // namespace kelvane::test
