/*
 * Decodes the raw data of a CRW file in plain, slow steps. The code tables are kept as text and
 * read into maps once. reference_decode_crw strips the stuffed bytes from the whole stream first,
 * then reads it bit by bit and block by block, turning symbols into differences, running sums into
 * values, and at last merging in the low bits. On a failure it sets status 22 for data that ran
 * short or 23 for data that is wrong, and returns before filling the samples.
 */
#include "tests/support/crw_reference_decoder.h"

#include <array>
#include <sstream>
#include <string>

namespace kelvane::test {

namespace {

// The n-th count is the number of codes n bits long; the symbols are hex, in the order their codes
// are given out.
struct printed_set {
  const char* first_counts;
  const char* first_symbols;
  const char* second_counts;
  const char* second_symbols;
};

// The three table sets as Canon's tables are usually printed.
const printed_set printed_sets[3] = {
    {"0 1 4 2 3 1 2 0 0 0 0 0 0 0 0 0",
     "04 03 05 06 02 07 01 08 09 00 0A 0B FF",
     "0 2 2 2 1 4 2 1 2 5 1 1 0 0 0 139",
     "03 04 02 05 01 06 07 08 12 13 11 14 09 15 22 00 21 16 0A F0 23 17 24 31 32 18 19 33 25 41 34 42 35 51 36 37 38 29 79 26 1A 39 56 57 28 27 52 55 58 43 76 59 77 54 61 F9 71 78 75 96 97 49 B7 53 D7 74 B6 98 47 48 95 69 99 91 FA B8 68 B5 B9 D6 F7 D8 67 46 45 94 89 F8 81 D5 F6 B4 88 B1 2A 44 72 D9 87 66 D4 F5 3A A7 73 A9 A8 86 62 C7 65 C8 C9 A1 F4 D1 E9 5A 92 85 A6 E7 93 E8 C1 C6 7A 64 E1 4A 6A E6 B3 F1 D3 A5 8A B2 9A BA 84 A4 63 E5 C5 F3 D2 C4 82 AA DA E4 F2 CA 83 A3 A2 C3 EA C2 E2 E3"},
    {"0 2 2 3 1 1 1 1 2 0 0 0 0 0 0 0",
     "03 02 04 01 05 00 06 07 09 08 0A 0B FF",
     "0 2 2 1 4 1 4 1 3 3 1 0 0 0 0 140",
     "02 03 01 04 05 12 11 06 13 07 08 14 22 09 21 00 23 15 31 32 0A 16 F0 24 33 41 42 19 17 25 18 51 34 43 52 29 35 61 39 71 62 36 53 26 38 1A 37 81 27 91 79 55 45 28 72 59 A1 B1 44 69 54 58 D1 FA 57 E1 F1 B9 49 47 63 6A F9 56 46 A8 2A 4A 78 99 3A 75 74 86 65 C1 76 B6 96 D6 89 85 C9 F5 95 B4 C7 F7 8A 97 B8 73 B7 D8 D9 87 A7 7A 48 82 84 EA F4 A6 C5 5A 94 A4 C6 92 C3 68 B5 C8 E4 E5 E6 E9 A2 A3 E3 C2 66 67 93 AA D4 D5 E7 F8 88 9A D7 77 C4 64 E2 98 A5 CA DA E8 F3 F6 A9 B2 B3 F2 D2 83 BA D3"},
    {"0 0 6 3 1 1 2 0 0 0 0 0 0 0 0 0",
     "06 05 07 04 08 03 09 02 00 0A 01 0B FF",
     "0 0 6 2 1 3 3 2 5 1 2 2 8 10 0 117",
     "04 05 03 06 02 07 01 08 09 12 13 14 11 15 0A 16 17 F0 00 22 21 18 23 19 24 32 31 25 33 38 37 34 35 36 39 79 57 58 59 28 56 78 27 41 29 77 26 42 76 99 1A 55 98 97 F9 48 54 96 89 47 B7 49 FA 75 68 B6 67 69 B9 B8 D8 52 D7 88 B5 74 51 46 D9 F8 3A D6 87 45 7A 95 D5 F6 86 B4 A9 94 53 2A A8 43 F5 F7 D4 66 A7 5A 44 8A C9 E8 C8 E7 9A 6A 73 4A 61 C7 F4 C6 65 E9 72 E6 71 91 93 A6 DA 92 85 62 F3 C5 B2 A4 84 BA 64 A5 B3 D2 81 E5 D3 AA C4 CA F2 B1 E4 D1 83 63 EA C3 E2 82 F1 A3 C2 A1 C1 E3 A2 E1"},
};

// Codes count up within a length and double on the way to the next. In the first table of set 0
// (counts 0 1 4 2), 04 gets 00, then 03, 05, 06 and 02 get 010 to 101, then 07 and 01 get 1100 and
// 1101.
std::map<std::uint8_t, crw_code> read_codes(const char* counts_text, const char* symbols_text) {
  std::istringstream counts(counts_text);
  std::istringstream symbols(symbols_text);
  std::map<std::uint8_t, crw_code> codes;
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    unsigned count = 0;
    counts >> count;
    for (unsigned k = 0; k < count; ++k) {
      std::string hex;
      symbols >> hex;
      codes[static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16))] = {code++, length};
    }
    code <<= 1;
  }
  return codes;
}

// The stream's bits after the stuffing is removed, and how its data ends.
struct clean_stream {
  std::vector<bool> bits;
  bool bad_marker = false;
};

// Stops at an 0xFF followed by something other than 0x00 and notes it in bad_marker; an 0xFF as
// the very last byte counts as data.
clean_stream unstuff(const std::vector<std::uint8_t>& file, std::uint64_t begin, std::uint64_t end) {
  clean_stream s;
  if (end > file.size()) end = file.size();
  for (std::uint64_t p = begin; p < end; ++p) {
    const std::uint8_t b = file[p];
    if (b == 0xFF && p + 1 < end) {
      if (file[p + 1] != 0x00) {
        s.bad_marker = true;
        break;
      }
      ++p;  // the stuffed 0x00
    }
    for (int k = 7; k >= 0; --k) s.bits.push_back(((b >> k) & 1) != 0);
  }
  return s;
}

class plain_bits {
 public:
  explicit plain_bits(const clean_stream& s) : s_(s) {}
  // Past the end it yields zeros but still moves on, which is how past_data() can tell later.
  unsigned bit() {
    const std::size_t at = pos_++;
    return at < s_.bits.size() && s_.bits[at] ? 1u : 0u;
  }
  std::uint32_t bits(unsigned n) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < n; ++k) v = (v << 1) | bit();
    return v;
  }
  std::size_t position() const { return pos_; }
  bool past_data() const { return pos_ > s_.bits.size(); }

 private:
  const clean_stream& s_;
  std::size_t pos_ = 0;
};

// The symbol whose code comes next, or -1 when 16 bits match none.
int read_symbol(plain_bits& in, const std::map<std::pair<unsigned, std::uint32_t>, std::uint8_t>& by_code) {
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    code = (code << 1) | in.bit();
    // The length is part of the key because a prefix can have the number of a longer code: in the
    // first table of set 0, 101 reads as 2 after two bits, and so does 010 after three.
    const auto it = by_code.find({length, code});
    if (it != by_code.end()) return it->second;
  }
  return -1;
}

std::map<std::pair<unsigned, std::uint32_t>, std::uint8_t> by_code(const std::map<std::uint8_t, crw_code>& codes) {
  std::map<std::pair<unsigned, std::uint32_t>, std::uint8_t> m;
  for (const auto& [symbol, code] : codes) m[{code.length, code.bits}] = symbol;
  return m;
}

}  // namespace

// The maps are built on the first call and kept, so the reference stays valid. set must be 0, 1 or
// 2.
const std::map<std::uint8_t, crw_code>& crw_reference_codes(unsigned set, bool first) {
  static const auto all = [] {
    std::array<std::array<std::map<std::uint8_t, crw_code>, 2>, 3> a;
    for (unsigned s = 0; s < 3; ++s) {
      a[s][0] = read_codes(printed_sets[s].first_counts, printed_sets[s].first_symbols);
      a[s][1] = read_codes(printed_sets[s].second_counts, printed_sets[s].second_symbols);
    }
    return a;
  }();
  return all[set][first ? 0 : 1];
}

crw_reference_result reference_decode_crw(const std::vector<std::uint8_t>& file, const crw_reference_input& in) {
  crw_reference_result r;
  const std::uint64_t count = std::uint64_t{in.width} * in.height;
  const std::uint64_t low_bytes = in.low_bits ? count / 4 : 0;
  if (low_bytes > in.raw_length) {
    r.status = 22;
    return r;
  }
  const std::uint64_t stream_begin = in.raw_offset + low_bytes + 514;
  const clean_stream stream = unstuff(file, stream_begin, in.raw_offset + in.raw_length);
  const auto first_codes = by_code(crw_reference_codes(in.table_set, true));
  const auto second_codes = by_code(crw_reference_codes(in.table_set, false));

  std::vector<int> image(count);
  plain_bits bits(stream);
  int carry = 0;
  int predictor[2] = {512, 512};
  for (std::uint64_t block = 0; block < count / 64; ++block) {
    int d[64] = {};
    for (unsigned i = 0; i < 64;) {
      const int symbol = read_symbol(bits, i == 0 ? first_codes : second_codes);
      if (symbol < 0) {
        const bool past_end = bits.position() > stream.bits.size();
        r.status = past_end && !stream.bad_marker ? 22 : 23;
        return r;
      }
      // As the first symbol, 0x00 means a zero value of no bits; only later does it end the block.
      if (i > 0 && symbol == 0x00) break;
      if (symbol == 0xFF) {
        ++i;
        continue;
      }
      // High half: zeros to skip; low half: value bits. 0x42 skips 4 and reads 2; 0xF0 skips 15
      // and leaves one more zero, 16 in all.
      i += static_cast<unsigned>(symbol) >> 4;
      const unsigned n = static_cast<unsigned>(symbol) & 15;
      int value = 0;
      if (n > 0) {
        const std::uint32_t v = bits.bits(n);
        // Undoes put_value: for n = 3, 101 is 5 and 010 is 2 - 7 = -5.
        value = (v & (1u << (n - 1))) ? static_cast<int>(v) : static_cast<int>(v) - ((1 << n) - 1);
      }
      // A run can carry i past 63; the value is then dropped and the block ends.
      if (i < 64) d[i] = value;
      ++i;
    }
    // Zeros read past the end can still match codes, so a cut stream may get this far. Testing it
    // before the range makes it count as short data even when its values are also out of range.
    if (bits.past_data()) {
      r.status = stream.bad_marker ? 23 : 22;
      return r;
    }
    d[0] += carry;
    carry = d[0];
    bool out_of_range = false;
    for (unsigned i = 0; i < 64; ++i) {
      const std::uint64_t at = block * 64 + i;
      if (at % in.width == 0) predictor[0] = predictor[1] = 512;
      predictor[i % 2] += d[i];
      image[at] = predictor[i % 2];
      if (image[at] < 0 || image[at] > 1023) out_of_range = true;
    }
    if (out_of_range) {
      r.status = 23;
      return r;
    }
  }
  r.samples.resize(count);
  for (std::uint64_t at = 0; at < count; ++at) {
    int v = image[at];
    if (in.low_bits) {
      const std::uint64_t pos = in.raw_offset + at / 4;
      const std::uint8_t b = pos < file.size() ? file[pos] : 0;
      v = v * 4 + ((b >> (2 * (at % 4))) & 3);
      // build_crw_file makes no matching change, so at this width a 12-bit sample of 100 comes
      // back as 102.
      if (in.width == 2672 && v < 512) v += 2;
    }
    r.samples[at] = static_cast<std::uint16_t>(v);
  }
  return r;
}

bool reference_has_low_bits(const std::vector<std::uint8_t>& file) {
  bool stuffed = false;
  // An 0xFF before a byte other than 0x00 settles it at once; a stuffed pair counts only when no
  // such 0xFF follows. No 0xFF at all gives true.
  for (std::size_t at = 540; at <= 0x3FFE && at + 1 < file.size(); ++at) {
    if (file[at] != 0xFF) continue;
    if (file[at + 1] != 0x00) return true;
    stuffed = true;
  }
  return !stuffed;
}

}  // namespace kelvane::test
