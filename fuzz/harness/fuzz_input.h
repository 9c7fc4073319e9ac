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

// The record of the NEF layout target: 28 bytes, the curve points (16-bit
// each), then the stream bytes the file's raw data is made of.
struct layout_record {
  std::uint8_t v0 = 0;           // the curve block's version bytes
  std::uint8_t v1 = 0;
  std::uint8_t bits = 0;         // BitsPerSample, taken modulo 5: none, 12, 14, 16, a list of three
  std::uint8_t compression = 0;  // taken modulo 4: compressed, words-sized count, the data's count, neither kind
  std::uint8_t flags = 0;        // layout_flag_*
  std::uint8_t skip_fill = 0;    // the bytes of the gap the skipping versions have
  std::uint16_t start[4] = {};
  std::uint16_t split_row = 0;
  std::uint16_t csize = 0;       // the number of points the block declares
  std::uint16_t cut = 0;         // above 0: the block keeps only its first cut bytes
  std::uint16_t width = 0;       // taken as 1 + width % 1024
  std::uint16_t height = 0;      // taken as 1 + height % 1024, then bounded by the stream's size
  std::uint8_t count_delta = 0;  // a signed change of the byte count from the data's size
  std::uint8_t selector = 0;
  std::uint8_t gain = 0;
  std::vector<std::uint16_t> points;  // a count byte (taken modulo max_layout_points + 1), then the points
};
constexpr std::size_t max_layout_points = 32;
constexpr std::uint8_t layout_flag_big_endian = 1;
constexpr std::uint8_t layout_flag_split_row = 2;       // write split_row at byte 562 of the block
constexpr std::uint8_t layout_flag_block_last = 4;      // the curve block ends the file
constexpr std::uint8_t layout_flag_long_compression = 8;  // Compression stored as a LONG
// What the bits byte picks.
enum layout_bits : std::uint8_t { bits_none, bits_12, bits_14, bits_16, bits_list, layout_bits_count };
// What the compression byte picks: Compression 34713 with the data's size
// (plus count_delta) as the byte count; Compression 1 with a byte count of
// exactly 2 x width x height; Compression 1 with the data's size (plus
// count_delta); Compression 6, which no layout has.
enum layout_compression : std::uint8_t {
  compression_nikon,
  compression_words_count,
  compression_data_count,
  compression_other,
  layout_compression_count
};

// What the code byte picks: the code from row 0 (the lossy kinds with the
// after-split code of their depth from split_row on, when it is not 0), or the
// first compressed layout.
enum code_kind : std::uint8_t {
  code_lossy_12,
  code_lossless_12,
  code_lossy_14,
  code_lossless_14,
  code_first_layout,
  code_kind_count
};

// The record of the prefix code target: 17 bytes, then the stream.
struct code_record {
  std::uint8_t code = 0;        // a code_kind, taken modulo code_kind_count
  std::uint8_t threads = 0;     // taken as 2 + threads % 7
  std::uint8_t chunk = 0;       // chunk_bytes 1 + chunk
  std::uint16_t split_row = 0;  // 0: one code
  std::uint16_t width = 0;      // taken as 1 + width % 2048
  std::uint16_t height = 0;     // taken as 1 + height % 2048, then bounded by the stream's size
  std::uint16_t start[4] = {};
};

// The record of the compressed PEF target: 8 bytes, the code table's
// bytes, then the stream. The target builds a whole PEF file around them
// (IFD0, Exif directory, maker note) and converts it.
struct pef_huffman_record {
  std::uint8_t flags = 0;       // pef_flag_*
  std::uint8_t table_size = 0;  // the table's bytes, taken modulo pef_record_table_bytes + 1
  std::uint16_t width = 0;      // taken as 1 + width % 1024
  std::uint16_t height = 0;     // taken as 1 + height % 1024, then bounded by the stream's size
  std::uint8_t selector = 0;
  std::uint8_t gain = 0;
  std::vector<std::uint8_t> table;
};
// A whole table of 15 entries, and a few bytes more.
constexpr std::size_t pef_record_table_bytes = 64;
constexpr std::uint8_t pef_flag_14_bits = 1;
constexpr std::uint8_t pef_flag_big_endian = 2;             // the file's mark
constexpr std::uint8_t pef_flag_maker_note_big_endian = 4;  // the maker note's own mark
constexpr std::uint8_t pef_flag_pentax_header = 8;          // "PENTAX \0" and note-relative offsets, else "AOC\0"

// The record of the CRW image target: 10 bytes, then the stream.
struct crw_image_record {
  std::uint8_t width = 0;   // taken as 8 * (3 + width % 64)
  std::uint8_t height = 0;  // taken as 22 + height % 64, raised to whole blocks
  std::uint8_t flags = 0;   // crw_flag_ bits
  std::uint32_t table = 0;  // the decoder table record's value
  std::uint8_t selector = 0;
  std::uint8_t gain = 0;
  std::uint8_t seed = 0;  // of the low bits' values
};
constexpr std::uint8_t crw_flag_big_endian = 1;
constexpr std::uint8_t crw_flag_low_bits = 2;
constexpr std::uint8_t crw_flag_no_markers = 4;
constexpr std::uint8_t crw_flag_gap_ff = 8;
constexpr std::uint8_t crw_flag_odd_size = 16;  // a width 4 more, not a multiple of 8
constexpr std::uint8_t crw_flag_no_table_record = 32;
constexpr std::uint8_t crw_flag_no_sensor_record = 64;

// Plane selectors and gains a record byte picks (modulo the table's size).
inline constexpr std::uint32_t selector_table[] = {0, 1, 2, 3, 5, 10, 4, 7, 11, 0xFFFFFFFFu};
inline constexpr std::size_t selector_table_size = sizeof selector_table / sizeof selector_table[0];
std::uint32_t pick_selector(std::uint8_t b);
double pick_gain(std::uint8_t b);

packed_record read_packed_record(input_cursor* in);
compressed_record read_compressed_record(input_cursor* in);
stream_record read_stream_record(input_cursor* in);
layout_record read_layout_record(input_cursor* in);
code_record read_code_record(input_cursor* in);
pef_huffman_record read_pef_huffman_record(input_cursor* in);
crw_image_record read_crw_image_record(input_cursor* in);

// The inverse, for the seed maker: record bytes followed by the file.
std::vector<std::uint8_t> write_record(const packed_record& r, const std::vector<std::uint8_t>& file);
std::vector<std::uint8_t> write_record(const compressed_record& r, const std::vector<std::uint8_t>& file);
std::vector<std::uint8_t> write_record(const stream_record& r, const std::vector<std::uint8_t>& stream);
std::vector<std::uint8_t> write_record(const layout_record& r, const std::vector<std::uint8_t>& stream);
std::vector<std::uint8_t> write_record(const code_record& r, const std::vector<std::uint8_t>& stream);
std::vector<std::uint8_t> write_record(const pef_huffman_record& r, const std::vector<std::uint8_t>& stream);
std::vector<std::uint8_t> write_record(const crw_image_record& r, const std::vector<std::uint8_t>& stream);

}  // namespace kelvane::fuzz
