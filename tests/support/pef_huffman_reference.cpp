/*
 * Parses a maker note's table bytes into prefix codes, then decodes a stream by searching those
 * codes after each bit. The decoder relies on what the parser checks: lengths of 1 to 12 and no
 * code beginning another. For each sample a code is matched, its entry number says how many
 * difference bits follow, and the difference is added to a sample decoded earlier. One bit_source
 * holds the read position throughout, so codes and difference bits must be taken in stream order.
 */
#include "tests/support/pef_huffman_reference.h"

namespace kelvane::test {

namespace {

struct bit_source {
  const std::uint8_t* data;
  std::uint64_t bit_count;
  std::uint64_t at = 0;
  // False when the stream has no more bits.
  bool next(unsigned* bit) {
    // Bits come most significant first: at = 10 reads byte 1 shifted right by 5, its third bit.
    if (at >= bit_count) return false;
    *bit = (data[at / 8] >> (7 - at % 8)) & 1u;
    ++at;
    return true;
  }
};

// The entry whose code the next bits are: 0, pef_bad_stream or pef_stream_ends.
int read_code(bit_source* in, const pef_codes& codes, unsigned* entry) {
  std::uint32_t prefix = 0;
  for (unsigned length = 1;; ++length) {
    unsigned bit = 0;
    if (!in->next(&bit)) return pef_stream_ends;
    prefix = (prefix << 1) | bit;
    bool begins_one = false;
    for (unsigned c = 0; c < codes.n; ++c) {
      if (codes.length[c] == length && codes.code[c] == prefix) {
        *entry = c;
        return 0;
      }
      // A longer code keeps the search going if its leading bits equal the prefix: after one bit
      // 1, code 110 gives 110 >> 2 = 1. At the longest length none is left, so the loop ends.
      if (codes.length[c] > length && (std::uint32_t{codes.code[c]} >> (codes.length[c] - length)) == prefix) begins_one = true;
    }
    if (!begins_one) return pef_bad_stream;
  }
}

}  // namespace

bool reference_read_pef_table(const std::vector<std::uint8_t>& bytes, unsigned bits, bool big_endian,
                              pef_codes* codes) {
  auto number = [&](std::size_t at) {
    return big_endian ? (unsigned{bytes[at]} << 8) | bytes[at + 1] : (unsigned{bytes[at + 1]} << 8) | bytes[at];
  };
  if (bytes.size() < 2) return false;
  // Only the low 4 bits of the sum count: a stored 1 gives 13 entries, a stored 3 gives 15.
  const unsigned n = (number(0) + 12) % 16;
  if (n != bits + 1 || (bits != 12 && bits != 14)) return false;
  if (bytes.size() < 14 + 3 * std::size_t{n}) return false;
  std::vector<std::string> texts;
  pef_codes out;
  out.n = n;
  for (unsigned c = 0; c < n; ++c) {
    const unsigned length = bytes[14 + 2 * n + c];
    if (length < 1 || length > 12) return false;
    const unsigned twelve = number(14 + 2 * c) % 4096;
    std::string text;
    for (unsigned i = 0; i < length; ++i) text += ((twelve >> (11 - i)) & 1u) ? '1' : '0';
    texts.push_back(text);
    out.length[c] = static_cast<std::uint8_t>(length);
    // The code sits at the top of the 12 bits: 0xA00 with length 3 gives 5, binary 101.
    out.code[c] = static_cast<std::uint16_t>(twelve >> (12 - length));
  }
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j)
      if (i != j && texts[j].compare(0, texts[i].size(), texts[i]) == 0) return false;
  *codes = out;
  return true;
}

pef_reference_result reference_decode_pef_huffman(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                                                  std::uint32_t height, unsigned bits, const pef_codes& codes) {
  pef_reference_result r;
  // A sample costs its code plus c difference bits, at most 12 + 14, so 100 is above any real
  // cost. Checking before the image is allocated also keeps a huge size with a short stream from
  // reserving memory.
  unsigned shortest = 100;
  for (unsigned c = 0; c < codes.n; ++c)
    if (codes.length[c] + c < shortest) shortest = codes.length[c] + c;
  if (std::uint64_t{width} * height > std::uint64_t{size} * 8 / shortest) {
    r.status = pef_stream_ends;
    return r;
  }
  bit_source in{data, std::uint64_t{size} * 8};
  const int top = (1 << bits) - 1;
  std::vector<std::uint16_t> image(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      unsigned c = 0;
      if (const int s = read_code(&in, codes, &c); s != 0) {
        r.status = s;
        r.samples.assign(image.begin(), image.begin() + std::size_t{y} * width);
        return r;
      }
      std::int64_t b = 0;
      for (unsigned i = 0; i < c; ++i) {
        unsigned bit = 0;
        if (!in.next(&bit)) {
          r.status = pef_stream_ends;
          r.samples.assign(image.begin(), image.begin() + std::size_t{y} * width);
          return r;
        }
        b = (b << 1) | bit;
      }
      std::int64_t difference = 0;
      // A leading 0 bit marks a negative difference: for c = 3, bits 101 give 5 and 010 give 2 - 7
      // = -5.
      if (c != 0) difference = (b >> (c - 1)) != 0 ? b : b - ((std::int64_t{1} << c) - 1);
      const std::size_t i = std::size_t{y} * width + x;
      std::int64_t prediction = 0;
      // Two columns back is the same mosaic colour; the first two columns look two rows up, and
      // the top left 2 x 2 block starts from 0.
      if (x >= 2)
        prediction = image[i - 2];
      else if (y >= 2)
        prediction = image[i - 2 * std::size_t{width}];
      const std::int64_t sample = prediction + difference;
      if (sample < 0 || sample > top) {
        r.status = pef_bad_stream;
        r.samples.assign(image.begin(), image.begin() + std::size_t{y} * width);
        return r;
      }
      image[i] = static_cast<std::uint16_t>(sample);
    }
  }
  r.samples = std::move(image);
  return r;
}

}  // namespace kelvane::test
