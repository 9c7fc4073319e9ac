#include "tests/support/nef_encoder.h"

#include <algorithm>
#include <cstdlib>

namespace kelvane::test {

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
  out.put(static_cast<std::uint32_t>(stored), n);
  return true;
}

std::vector<std::uint8_t> bytes_from_bits(const std::string& bits, int pad_bit) {
  bit_writer out;
  for (char c : bits)
    if (c == '0' || c == '1') out.put(c == '1' ? 1u : 0u, 1);
  return out.finish(pad_bit);
}

bool encode_nef_stream(const std::vector<std::uint16_t>& samples, std::uint32_t width, std::uint32_t height,
                       std::uint16_t start_value, std::vector<std::uint8_t>* stream, int pad_bit) {
  const std::size_t count = std::size_t{width} * height;
  if (samples.size() < count) return false;
  bit_writer out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t x = i % width;
    const std::size_t y = i / width;
    const std::uint16_t prediction = x >= 2 ? samples[i - 2] : y >= 2 ? samples[i - 2 * std::size_t{width}] : start_value;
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
  if (!encode_nef_stream(plan.samples, plan.width, plan.height, plan.start_value, &n.data)) return {};
  n.data.insert(n.data.end(), plan.trailing.begin(), plan.trailing.end());
  return build_nef(n);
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
    const std::int64_t fy = 1000 * std::int64_t{y} / h;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::int64_t fx = 1000 * std::int64_t{x} / w;
      // A sky-like gradient down the frame and a broad, soft highlight.
      std::int64_t v = 500 + (1000 - fy) * 1400 / 1000 + fx * 300 / 1000;
      const std::int64_t dx = fx - 600, dy = fy - 300;
      const std::int64_t d2 = dx * dx + dy * dy;
      if (d2 < 400 * 400) v += (400 * 400 - d2) * 800 / (400 * 400);
      // Sharp-edged objects, each with its own shading.
      for (const disc& c : discs) {
        const std::int64_t ex = fx - c.cx, ey = fy - c.cy;
        if (ex * ex + ey * ey < c.r * c.r) v += c.level + ex * 2;
      }
      if (fx > 420 && fx < 560 && fy > 650) v = 300 + (fy - 650) * 2;  // a dark post
      v = v * colour_scale[y & 1][x & 1] / 256 + random.noise(noise_levels);
      out[std::size_t{y} * width + x] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 4095));
    }
  }
  return out;
}

}  // namespace kelvane::test
