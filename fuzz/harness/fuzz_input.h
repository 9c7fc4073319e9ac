#pragma once
// How the decoder targets split one input into a record and a file: a few
// fields first, little-endian, then the file's bytes. The seed maker writes
// inputs with the same layout.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane::fuzz {

// Takes fields from the front of an input; fields past its end read as 0.
class input_cursor {
 public:
  input_cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() { return u16() | (std::uint32_t{u16()} << 16); }
  const std::uint8_t* rest() const { return data_ + at_; }
  std::size_t rest_size() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The record of the uncompressed NEF and PEF targets: 14 bytes, then the file.
struct packed_record {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t data_offset = 0;
  std::uint8_t selector = 0;  // index into selector_table
  std::uint8_t gain = 0;      // index into gain_table
};

// The record of the compressed NEF target: 22 bytes, curve_size curve
// entries (16-bit each), then the file.
struct compressed_record {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t byte_count = 0;
  std::uint32_t data_offset = 0;
  std::uint16_t start_value = 0;  // curve_header[1]
  std::uint16_t curve_size = 0;   // curve_header[5]
  std::uint8_t selector = 0;
  std::uint8_t gain = 0;
  std::vector<std::uint16_t> curve;
};

// The record of the stream target: 8 bytes, curve_size curve entries, then the stream.
struct stream_record {
  std::uint16_t width = 0;   // taken as 1 + width % 4096
  std::uint16_t height = 0;  // taken as 1 + height % 4096, then bounded by the stream's size
  std::uint16_t start_value = 0;
  std::uint16_t curve_size = 0;
  std::vector<std::uint16_t> curve;
};

// Plane selectors and gains a record byte picks (modulo the table's size).
inline constexpr std::uint32_t selector_table[] = {0, 1, 2, 3, 5, 10, 4, 7, 11, 0xFFFFFFFFu};
inline constexpr std::size_t selector_table_size = sizeof selector_table / sizeof selector_table[0];
std::uint32_t pick_selector(std::uint8_t b);
double pick_gain(std::uint8_t b);

packed_record read_packed_record(input_cursor* in);
compressed_record read_compressed_record(input_cursor* in);
stream_record read_stream_record(input_cursor* in);

// The inverse, for the seed maker: record bytes followed by the file.
std::vector<std::uint8_t> write_record(const packed_record& r, const std::vector<std::uint8_t>& file);
std::vector<std::uint8_t> write_record(const compressed_record& r, const std::vector<std::uint8_t>& file);
std::vector<std::uint8_t> write_record(const stream_record& r, const std::vector<std::uint8_t>& stream);

}  // namespace kelvane::fuzz
