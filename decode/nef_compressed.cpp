#include "decode/nef_compressed.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "container/input_file.h"
#include "tiff_out/plane_writer.h"

namespace kelvane {

namespace {

// Difference lengths in the order of their length codes (canonical: one code
// of 2 bits, five of 3 bits, then one each of 4 to 10 bits).
constexpr int difference_length_table[13] = {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};

// The lookup table is indexed by the next peek_bits bits of the stream.
constexpr int peek_bits = 12;
constexpr int longest_code = 10;
constexpr int longest_sample = longest_code + 12;  // a length code and its difference bits

// What the next peek_bits bits say about the next sample.
//   bad:    ten 1-bits, which begin no length code.
//   whole:  code and difference both lie in the peeked bits; used is their
//           total length and difference the value.
//   else:   used is the code's length; difference_bits more bits follow it.
struct code_entry {
  std::int16_t difference;
  std::uint8_t used;
  std::uint8_t difference_bits : 4;
  std::uint8_t whole : 1;
  std::uint8_t bad : 1;
};

// The difference from n raw bits v: v when its first bit is 1, else v - 2^n + 1.
constexpr int extend(std::uint32_t v, int n) {
  return (v >> (n - 1)) != 0 ? static_cast<int>(v) : static_cast<int>(v) - (1 << n) + 1;
}

constexpr std::array<code_entry, 1u << peek_bits> make_code_table() {
  std::array<code_entry, 1u << peek_bits> table{};
  for (std::uint32_t index = 0; index < table.size(); ++index) {
    // Length of the code at the front of index, and its table position.
    int code_length = 0;
    int position = 0;
    const std::uint32_t top2 = index >> (peek_bits - 2);
    const std::uint32_t top3 = index >> (peek_bits - 3);
    if (top2 == 0) {
      code_length = 2;
      position = 0;
    } else if (top3 >= 2 && top3 <= 6) {
      code_length = 3;
      position = static_cast<int>(top3) - 1;
    } else {
      // 111 followed by more 1-bits and a closing 0.
      int ones = 3;
      while (ones < longest_code && ((index >> (peek_bits - 1 - ones)) & 1u) != 0) ++ones;
      if (ones == longest_code) {
        table[index] = code_entry{0, 0, 0, 0, 1};
        continue;
      }
      code_length = ones + 1;
      position = code_length + 2;
    }
    const int n = difference_length_table[position];
    code_entry e{0, static_cast<std::uint8_t>(code_length), static_cast<std::uint8_t>(n), 0, 0};
    if (code_length + n <= peek_bits) {
      const std::uint32_t v = n == 0 ? 0 : (index >> (peek_bits - code_length - n)) & ((1u << n) - 1);
      e.difference = static_cast<std::int16_t>(n == 0 ? 0 : extend(v, n));
      e.used = static_cast<std::uint8_t>(code_length + n);
      e.whole = 1;
    }
    table[index] = e;
  }
  return table;
}

constexpr std::array<code_entry, 1u << peek_bits> code_table = make_code_table();

inline std::uint64_t load_u64_be(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
    w = __builtin_bswap64(w);
#else
    w = (w >> 56) | ((w >> 40) & 0xFF00u) | ((w >> 24) & 0xFF0000u) | ((w >> 8) & 0xFF000000u) |
        ((w << 8) & 0xFF00000000ull) | ((w << 24) & 0xFF0000000000ull) | ((w << 40) & 0xFF000000000000ull) |
        (w << 56);
#endif
  }
  return w;
}

// Bits of the stream, most significant first, in a 64-bit buffer whose top
// bit is the next one. valid counts the stream bits in it; the bits below
// them are either further stream bits (already loaded, and loaded again
// identically) or zero past the end of the data.
class bit_reader {
 public:
  bit_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Tops the buffer up to at least 56 bits while the data lasts.
  inline void refill() {
    if (size_ - pos_ >= 8) {
      buffer_ |= load_u64_be(data_ + pos_) >> valid_;
      const unsigned whole_bytes = (63u - valid_) >> 3;
      pos_ += whole_bytes;
      valid_ += whole_bytes * 8;
    } else {
      while (valid_ <= 56 && pos_ < size_) {
        buffer_ |= std::uint64_t{data_[pos_++]} << (56 - valid_);
        valid_ += 8;
      }
    }
  }
  inline std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(buffer_ >> (64 - n)); }
  inline void consume(unsigned n) {
    buffer_ <<= n;
    valid_ -= n;
  }
  inline unsigned valid() const { return valid_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint64_t buffer_ = 0;
  unsigned valid_ = 0;
};

// Reads the next sample's difference from the bits already in the buffer.
// Returns 0, or the status that ends decoding.
inline int take_difference(bit_reader& bits, int* difference) {
  const code_entry e = code_table[bits.peek(peek_bits)];
  if (e.whole) {
    if (e.used > bits.valid()) return nef_incomplete;
    *difference = e.difference;
    bits.consume(e.used);
    return 0;
  }
  // Past the end the buffer holds 0-bits, so ten 1-bits are always stream bits.
  if (e.bad) return nef_bad_length_code;
  const unsigned n = e.difference_bits;
  if (e.used + n > bits.valid()) return nef_incomplete;
  bits.consume(e.used);
  *difference = extend(bits.peek(n), static_cast<int>(n));
  bits.consume(n);
  return 0;
}

inline int next_difference(bit_reader& bits, int* difference) {
  if (bits.valid() < longest_sample) bits.refill();
  return take_difference(bits, difference);
}

}  // namespace

int decode_nef_stream(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                      std::uint16_t start_value, std::uint16_t* samples) {
  bit_reader bits(data, size);
  int d = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint16_t* row = samples + std::size_t{y} * width;
    // The first two columns follow the pixel two rows up, or the start value
    // in the first two rows; every other pixel the one two columns to the left.
    const std::uint32_t lead = width < 2 ? width : 2;
    for (std::uint32_t x = 0; x < lead; ++x) {
      if (const int s = next_difference(bits, &d); s != 0) return s;
      const std::uint16_t p = y >= 2 ? samples[(std::size_t{y} - 2) * width + x] : start_value;
      row[x] = static_cast<std::uint16_t>(p + d);
    }
    // Two samples per refill: a refill leaves at least 56 bits, or all that is left.
    std::uint32_t x = 2;
    for (; x + 1 < width; x += 2) {
      bits.refill();
      if (const int s = take_difference(bits, &d); s != 0) return s;
      row[x] = static_cast<std::uint16_t>(row[x - 2] + d);
      if (const int s = take_difference(bits, &d); s != 0) return s;
      row[x + 1] = static_cast<std::uint16_t>(row[x - 1] + d);
    }
    if (x < width) {
      if (const int s = next_difference(bits, &d); s != 0) return s;
      row[x] = static_cast<std::uint16_t>(row[x - 2] + d);
    }
  }
  return 0;
}

void apply_curve(std::uint16_t* samples, std::size_t count, const std::uint16_t* curve, std::size_t curve_size) {
  if (curve_size == 0) return;
  const std::size_t last = curve_size - 1;
  for (std::size_t i = 0; i < count; ++i) {
    // 0x8000 and above are the negative values, which take entry 0.
    std::size_t v = samples[i];
    v = v >= 0x8000 ? 0 : v;
    v = v > last ? last : v;
    samples[i] = curve[v];
  }
}

namespace {

// The conversion itself, with the curve already taken out of the record;
// the caller releases the curve whatever this returns.
int decode_with_curve(const char* path, const raw_image_info* info, const std::vector<std::uint16_t>& curve,
                      const output_options* options, double gain) {
  if (info->width == 0 || info->height == 0) return nef_empty_image;

  input_file file;
  if (!file.open(path)) return nef_cannot_open;
  if (!file.holds(info->data_offset, info->byte_count)) return nef_short_stream;

  const std::uint64_t count = std::uint64_t{info->width} * info->height;
  if (count > 0xFFFFFFFFu / 2) return nef_too_large;  // the sample array's bytes must fit in 32 bits
  // No sample takes fewer than five bits.
  if (8 * std::uint64_t{info->byte_count} < 5 * count) return nef_incomplete;

  std::unique_ptr<std::uint8_t[]> stream(new (std::nothrow) std::uint8_t[info->byte_count]);
  if (!stream) return nef_no_stream_buffer;
  if (!file.read_exact(info->data_offset, stream.get(), info->byte_count)) return nef_short_stream;

  std::unique_ptr<std::uint16_t[]> samples(new (std::nothrow) std::uint16_t[count]);
  if (!samples) return nef_too_large;

  const std::size_t n = static_cast<std::size_t>(count);
  if (const int s = decode_nef_stream(stream.get(), info->byte_count, info->width, info->height,
                                      info->curve_header[1], samples.get());
      s != 0)
    return s;
  stream.reset();  // the writer needs only the samples

  apply_curve(samples.get(), n, curve.data(), curve.size());
  const int s = write_plane_tiff(path, info, {samples.get(), n}, options, gain);
  return s == 0 ? 0 : 100 + s;
}

}  // namespace

int decode_nef_compressed(const char* path, raw_image_info* info, const output_options* options, double gain) {
  // The curve leaves the record now, and its memory goes with this function.
  std::vector<std::uint16_t> curve;
  curve.swap(info->curve);
  return decode_with_curve(path, info, curve, options, gain);
}

}  // namespace kelvane
