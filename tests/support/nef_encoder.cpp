/*
 * Turns sample values into two kinds of compressed bit stream and makes the values to feed them.
 * In both, each pixel's step from its prediction becomes a prefix code and difference bits,
 * written through bit_writer. The first kind has one fixed code table; the second picks a table
 * per row and looks steps up in maps built on first use. Some of those tables cannot express every
 * step, so encodable_values or random_encodable_values is meant to choose the values before
 * encode_layout_stream runs. The random generators use only integer arithmetic.
 */
#include "tests/support/nef_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

namespace kelvane::test {

// A zero byte is opened whenever the count is a multiple of 8, so only 1 bits need setting. put(5,
// 3) on an empty writer leaves the byte 0xA0 and a count of 3; n of 0 appends nothing, and n may
// not exceed 32, the width of value.
void bit_writer::put(std::uint32_t value, int n) {
  for (int k = n - 1; k >= 0; --k) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if ((value >> k) & 1u) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> (bit_count_ % 8)));
    ++bit_count_;
  }
}

std::vector<std::uint8_t> bit_writer::finish(int pad_bit) const {
  std::vector<std::uint8_t> out = bytes_;
  const std::size_t used = bit_count_ % 8;
  // With 3 bits used, 0xFF >> 3 is 0x1F and sets the five free bits. used is 0 for a full last
  // byte and for an empty writer, which has no back() to change.
  if (used != 0 && pad_bit != 0) out.back() = static_cast<std::uint8_t>(out.back() | (0xFFu >> used));
  return out;
}

length_code length_code_for(int difference_length) {
  // The code table, first bit on the left, by difference length 0 to 12.
  static constexpr length_code codes[13] = {
      {0b11110, 5},   {0b1110, 4},       {0b101, 3},       {0b011, 3},       {0b010, 3},
      {0b00, 2},      {0b100, 3},        {0b110, 3},       {0b111110, 6},    {0b1111110, 7},
      {0b111111110, 9}, {0b11111110, 8}, {0b1111111110, 10},
  };
  if (difference_length < 0 || difference_length > 12) return {0, 0};
  return codes[difference_length];
}

// The length is the position of the highest set bit of the magnitude: 5 is binary 101 and needs 3,
// while 4095 needs 12, the longest length with a code.
int difference_length_for(int difference) {
  const int magnitude = std::abs(difference);
  if (magnitude > 4095) return -1;
  int n = 0;
  while ((magnitude >> n) != 0) ++n;
  return n;
}

bool put_difference(bit_writer& out, int difference) {
  const int n = difference_length_for(difference);
  if (n < 0) return false;
  const length_code code = length_code_for(n);
  out.put(code.bits, code.length);
  if (n == 0) return true;
  // Negative values are stored as d + 2^n - 1, whose first bit is 0.
  const int stored = difference > 0 ? difference : difference + (1 << n) - 1;
  // With n = 2, the values -3, -2, 2 and 3 are stored as 0, 1, 2 and 3. After the length code 101,
  // -3 therefore comes out as 10100.
  out.put(static_cast<std::uint32_t>(stored), n);
  return true;
}

// "101 10" gives 0xB0 with pad_bit 0 and 0xB7 with pad_bit 1.
std::vector<std::uint8_t> bytes_from_bits(const std::string& bits, int pad_bit) {
  bit_writer out;
  for (char c : bits)
    if (c == '0' || c == '1') out.put(c == '1' ? 1u : 0u, 1);
  return out.finish(pad_bit);
}

// Samples beyond width x height are ignored and too few are refused. The stream is assigned only
// at the end, so a false return leaves the caller's vector as it was.
bool encode_nef_stream(const std::vector<std::uint16_t>& samples, std::uint32_t width, std::uint32_t height,
                       std::uint16_t start_value, std::vector<std::uint8_t>* stream, int pad_bit) {
  const std::size_t count = std::size_t{width} * height;
  if (samples.size() < count) return false;
  bit_writer out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t x = i % width;
    const std::size_t y = i / width;
    // Two columns or two rows away lies a pixel of the same colour in a Bayer mosaic; only pixels
    // with both x and y below 2 use start_value.
    const std::uint16_t prediction = x >= 2 ? samples[i - 2] : y >= 2 ? samples[i - 2 * std::size_t{width}] : start_value;
    // The casts wrap the step: from prediction 65535 to sample 1 the plain difference -65534
    // becomes 2, which can be encoded.
    const int difference = static_cast<std::int16_t>(static_cast<std::uint16_t>(samples[i] - prediction));
    if (!put_difference(out, difference)) return false;
  }
  *stream = out.finish(pad_bit);
  return true;
}

std::vector<std::uint16_t> identity_curve(std::size_t entries) {
  std::vector<std::uint16_t> curve(entries);
  for (std::size_t i = 0; i < entries; ++i) curve[i] = static_cast<std::uint16_t>(i);
  return curve;
}

nef_file build_compressed_nef(const compressed_nef_plan& plan) {
  nef_layout n;
  n.big_endian = plan.big_endian;
  n.width = plan.width;
  n.height = plan.height;
  n.compression = plan.compression;
  n.model = plan.model;
  n.curve_start = plan.start_value;
  n.curve = plan.curve;
  // On failure build_nef is not reached, and the result has empty bytes and zero offsets.
  if (!encode_nef_stream(plan.samples, plan.width, plan.height, plan.start_value, &n.data)) return {};
  n.data.insert(n.data.end(), plan.trailing.begin(), plan.trailing.end());
  return build_nef(n);
}

// Rows are picked by the enum's numeric value, so their order must follow nef_code. Only the two
// "after split" tables hold symbols with a high nibble, which make large steps coarser.
const code_description& describe_code(nef_code code) {
  static const code_description codes[nef_code_count] = {
      // 12-bit lossy
      {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12}},
      // 12-bit lossy after split
      {{0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0},
       {0x39, 0x5a, 0x38, 0x27, 0x16, 5, 4, 3, 2, 1, 0, 11, 12, 12}},
      // 12-bit lossless
      {{0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12}},
      // 14-bit lossy
      {{0, 1, 4, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0}, {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14}},
      // 14-bit lossy after split
      {{0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0},
       {8, 0x5c, 0x4b, 0x3a, 0x29, 7, 6, 5, 4, 3, 2, 1, 0, 13, 14}},
      // 14-bit lossless
      {{0, 1, 4, 2, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}},
  };
  return codes[static_cast<int>(code)];
}

std::vector<code_word> code_words(nef_code code) {
  const code_description& description = describe_code(code);
  std::vector<code_word> words;
  std::uint32_t next = 0;
  std::size_t symbol = 0;
  // In the first table the only 2-bit code is 00, for symbol 5. next is then 1 and doubles to 2,
  // so the five 3-bit codes run from 010 to 110; 7 doubles to 14, which makes 1110 the code for
  // symbol 1.
  for (int length = 1; length <= 16; ++length) {
    // The first table counts 14 codes but has 13 symbols, so the bound on symbol keeps the last
    // code from reading past the list.
    for (int k = 0; k < description.counts[length - 1]; ++k, ++next)
      if (symbol < description.symbols.size()) words.push_back({next, length, description.symbols[symbol++]});
    next <<= 1;
  }
  return words;
}

int symbol_difference(std::uint8_t symbol, std::uint32_t b) {
  const int len = symbol & 15;
  const int shl = symbol >> 4;
  if (len == 0) return 0;
  // Puts the result in the middle of the span left open by the shl missing bits: symbol 0x39 (len
  // 9, shl 3) with b = 32 gives (65 << 3) >> 1 = 260, within 256 to 263. When shl is 0 the result
  // is b itself.
  int diff = static_cast<int>((((b << 1) + 1) << shl) >> 1);
  // A clear top bit marks a negative difference. Symbol 5 with b = 3 gives 3 - 31 = -28; symbol
  // 0x39 with b = 31 gives 252 - 512 = -260, the mirror image of 260.
  if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - (shl == 0 ? 1 : 0);
  return diff;
}

namespace {

struct code_encodings {
  std::map<int, encoded_difference> by_difference;
  std::vector<int> differences;
};

// Inverts a code by running each symbol through all the values its extra bits can take.
code_encodings make_encodings(nef_code code) {
  code_encodings e;
  for (const code_word& w : code_words(code)) {
    const int len = w.symbol & 15;
    const int shl = w.symbol >> 4;
    // With len 0 the loop below still runs once, as 1 << 0 is 1, and that pass enters difference
    // 0.
    const int bit_count = len == 0 ? 0 : len - shl;
    for (std::uint32_t b = 0; b < (1u << bit_count); ++b) {
      const int d = symbol_difference(w.symbol, b);
      const encoded_difference candidate{w, b, bit_count};
      // Two words can give the same difference: the second table lists symbol 12 twice, both times
      // with a 10-bit code. The comparison is strict, so the first word stays on a tie.
      auto found = e.by_difference.find(d);
      if (found == e.by_difference.end())
        e.by_difference.emplace(d, candidate);
      else if (w.length + bit_count < found->second.code.length + found->second.bit_count)
        found->second = candidate;
    }
  }
  // A std::map is walked in ascending key order, so the list comes out sorted, as the binary
  // searches in nearest_encodable and random_encodable_values require.
  for (const auto& [d, encoding] : e.by_difference) e.differences.push_back(d);
  return e;
}

// The first call builds the maps for all codes; later calls only index the static array, so
// returned references stay valid between calls.
const code_encodings& encodings(nef_code code) {
  static const std::array<code_encodings, nef_code_count> all = [] {
    std::array<code_encodings, nef_code_count> a;
    for (int c = 0; c < nef_code_count; ++c) a[c] = make_encodings(static_cast<nef_code>(c));
    return a;
  }();
  return all[static_cast<int>(code)];
}

}  // namespace

bool find_encoding(nef_code code, int difference, encoded_difference* out) {
  const code_encodings& e = encodings(code);
  const auto found = e.by_difference.find(difference);
  if (found == e.by_difference.end()) return false;
  *out = found->second;
  return true;
}

// The lookup comes before any output, so a failure appends nothing.
bool put_code_difference(bit_writer& out, nef_code code, int difference) {
  encoded_difference e;
  if (!find_encoding(code, difference, &e)) return false;
  out.put(e.code.bits, e.code.length);
  out.put(e.bits, e.bit_count);
  return true;
}

const std::vector<int>& encodable_differences(nef_code code) { return encodings(code).differences; }

int nearest_encodable(nef_code code, int difference) {
  const std::vector<int>& d = encodable_differences(code);
  const auto above = std::lower_bound(d.begin(), d.end(), difference);
  // Differences beyond either end of the list are clamped to that end.
  if (above == d.end()) return d.back();
  if (above == d.begin() || *above == difference) return *above;
  const int below = *(above - 1);
  // In the second table 31 is followed by 33, 35 and so on, so 34 is a tie and becomes 33, while
  // -32 becomes -33.
  return difference - below <= *above - difference ? below : *above;
}

std::uint16_t layout_prediction(const std::vector<std::uint16_t>& values, const layout_stream_plan& plan,
                                std::uint32_t x, std::uint32_t y) {
  const std::size_t i = std::size_t{y} * plan.width + x;
  if (x >= 2) return values[i - 2];
  if (y >= 2) return values[i - 2 * std::size_t{plan.width}];
  // Reached only with x and y below 2, so the index runs from 0 to 3; pixel (1, 1) takes start[3].
  return plan.start[2 * (y & 1) + x];
}

bool encode_layout_stream(const std::vector<std::uint16_t>& values, const layout_stream_plan& plan,
                          std::vector<std::uint8_t>* stream, int pad_bit) {
  if (values.size() < std::size_t{plan.width} * plan.height) return false;
  bit_writer out;
  for (std::uint32_t y = 0; y < plan.height; ++y)
    for (std::uint32_t x = 0; x < plan.width; ++x) {
      // Only the code changes at split_row; predictions still reach two rows up across it.
      const std::uint16_t prediction = layout_prediction(values, plan, x, y);
      const int step = static_cast<std::int16_t>(
          static_cast<std::uint16_t>(values[std::size_t{y} * plan.width + x] - prediction));
      if (!put_code_difference(out, row_code(plan, y), step)) return false;
    }
  *stream = out.finish(pad_bit);
  return true;
}

std::vector<std::uint16_t> encodable_values(const std::vector<std::uint16_t>& target, const layout_stream_plan& plan) {
  std::vector<std::uint16_t> values(std::size_t{plan.width} * plan.height);
  for (std::uint32_t y = 0; y < plan.height; ++y)
    for (std::uint32_t x = 0; x < plan.width; ++x) {
      const std::size_t i = std::size_t{y} * plan.width + x;
      // Predicting from the values already chosen, not from target, keeps rounding errors from
      // adding up. With the second table, prediction 1000 and target 1034 ask for 34; the nearest
      // step, 33, gives 1033, and the next pixel predicted from this one starts there.
      const std::uint16_t prediction = layout_prediction(values, plan, x, y);
      // at() throws std::out_of_range when target is shorter than the plan's area.
      const int wanted = static_cast<std::int16_t>(static_cast<std::uint16_t>(target.at(i) - prediction));
      values[i] = static_cast<std::uint16_t>(prediction + nearest_encodable(row_code(plan, y), wanted));
    }
  return values;
}

namespace {

// splitmix64: small, fast, and the same sequence everywhere.
struct scene_random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Roughly normal, spread about levels: the sum of four uniform values.
  int noise(int levels) {
    // One draw supplies all four 16-bit parts, so a pixel advances the state once whatever levels
    // is. The result lies between -2 * levels and 2 * levels.
    const std::uint64_t r = next();
    int sum = 0;
    for (int k = 0; k < 4; ++k) sum += static_cast<int>((r >> (16 * k)) & 0xFFFF) - 32768;
    return static_cast<int>(static_cast<std::int64_t>(sum) * levels / 65536);
  }
};

struct disc {
  std::int64_t cx, cy, r;  // in thousandths of the width and height
  int level;
};

}  // namespace

std::vector<std::uint16_t> make_camera_scene(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                                             int noise_levels) {
  std::vector<std::uint16_t> out(std::size_t{width} * height);
  scene_random random{seed * 0x2545F4914F6CDD1Dull + 1};
  const std::int64_t w = std::max<std::uint32_t>(width, 1);
  const std::int64_t h = std::max<std::uint32_t>(height, 1);
  static constexpr disc discs[] = {
      {300, 350, 120, 700}, {650, 600, 200, -500}, {820, 250, 80, 1100}, {150, 800, 150, -300}};
  // Per-colour levels of an RGGB mosaic, in 256ths.
  static constexpr int colour_scale[2][2] = {{150, 256}, {256, 190}};
  for (std::uint32_t y = 0; y < height; ++y) {
    // Both axes run from 0 to 999, so the scene scales with the frame; when it is not square the
    // discs become ellipses.
    const std::int64_t fy = 1000 * std::int64_t{y} / h;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::int64_t fx = 1000 * std::int64_t{x} / w;
      // A sky-like gradient down the frame and a broad, soft highlight.
      std::int64_t v = 500 + (1000 - fy) * 1400 / 1000 + fx * 300 / 1000;
      const std::int64_t dx = fx - 600, dy = fy - 300;
      const std::int64_t d2 = dx * dx + dy * dy;
      // The highlight fades from 800 at its centre to 0 at distance 400, so it leaves no edge.
      if (d2 < 400 * 400) v += (400 * 400 - d2) * 800 / (400 * 400);
      // Sharp-edged objects, each with its own shading.
      for (const disc& c : discs) {
        const std::int64_t ex = fx - c.cx, ey = fy - c.cy;
        if (ex * ex + ey * ey < c.r * c.r) v += c.level + ex * 2;
      }
      // Assigned and not added, so it has to follow the gradient and discs it covers.
      if (fx > 420 && fx < 560 && fy > 650) v = 300 + (fy - 650) * 2;  // a dark post
      // Noise is added after the colour scaling and is equally strong in each colour. The top left
      // pixel has 1900 * 150 / 256 = 1113 before noise.
      v = v * colour_scale[y & 1][x & 1] / 256 + random.noise(noise_levels);
      // Without the clamp, a value pushed below 0 would wrap to nearly 65535 in the cast.
      out[std::size_t{y} * width + x] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 4095));
    }
  }
  return out;
}

std::vector<std::uint16_t> random_encodable_values(const layout_stream_plan& plan, std::uint32_t seed,
                                                   int max_step) {
  scene_random random{seed * 0x9E3779B97F4A7C15ull + 7};
  std::vector<std::uint16_t> values(std::size_t{plan.width} * plan.height);
  for (std::uint32_t y = 0; y < plan.height; ++y)
    for (std::uint32_t x = 0; x < plan.width; ++x) {
      const std::vector<int>& all = encodable_differences(row_code(plan, y));
      // The two searches cut the run from -max_step to max_step out of the sorted list; max_step 2
      // with the first table leaves the five steps -2 to 2.
      const auto first = std::lower_bound(all.begin(), all.end(), -max_step);
      const auto last = std::upper_bound(all.begin(), all.end(), max_step);
      const std::size_t n = static_cast<std::size_t>(last - first);
      const int step = n == 0 ? 0 : *(first + static_cast<std::ptrdiff_t>(random.next() % n));
      const std::size_t i = std::size_t{y} * plan.width + x;
      // The sum may wrap modulo 65536; encode_layout_stream wraps its subtraction the same way and
      // gets the drawn step back.
      values[i] = static_cast<std::uint16_t>(layout_prediction(values, plan, x, y) + step);
    }
  return values;
}

std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
  // The addend 3, against 1 and 7 in the generators above, gives a different starting state even
  // for seed 0.
  scene_random random{seed * 0xD1B54A32D192ED03ull + 3};
  std::vector<std::uint8_t> out(count);
  for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(random.next() >> 56);
  return out;
}

}  // namespace kelvane::test
