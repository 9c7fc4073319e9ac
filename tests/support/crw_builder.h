#pragma once
// Builds Canon CRW files in code: the file header ("II" or "MM", header
// length, "HEAPCCDR") and a tree of CIFF heaps. A heap is its data area, then
// its record table (a 16-bit count and 10-byte records: type, length, offset
// from the heap's start), and last the table's offset from the heap's start
// in the heap's final four bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace kelvane::test {

constexpr std::uint16_t crw_type_image_size = 0x1031;
constexpr std::uint16_t crw_type_sub_heap = 0x300a;  // one of the types that hold a sub-heap

class crw_heap {
 public:
  explicit crw_heap(bool big_endian) : data_(big_endian) {}

  bool big_endian() const { return data_.big_endian; }

  // Places bytes in the data area; returns their offset from the heap's start.
  std::uint32_t add_data(const std::vector<std::uint8_t>& bytes);

  // A record exactly as given; offset counts from this heap's start.
  void add_record(std::uint16_t type, std::uint32_t length, std::uint32_t offset);

  // The size record and its data: width at D + 2, height at D + 4, in the
  // heap's byte order. Returns the data's offset.
  std::uint32_t add_size_record(std::uint16_t width, std::uint16_t height, std::uint16_t type = crw_type_image_size);

  // Places the sub-heap in the data area and adds a record of type that
  // points at it with its length. Returns the sub-heap's offset.
  std::uint32_t add_sub_heap(const crw_heap& sub, std::uint16_t type = crw_type_sub_heap);

  // A sub-heap record that points at this very heap (offset 0, its whole length).
  void add_self_record(std::uint16_t type = crw_type_sub_heap);

  // Overrides for broken heaps: the table offset stored in the last four
  // bytes, and the record count stored at the table.
  void set_table_offset(std::uint32_t t) { table_offset_ = t; }
  void set_record_count(std::uint16_t n) { record_count_ = n; }

  // Bytes the heap takes: data, count, records, table offset.
  std::uint32_t size() const;
  // Offset of the record table (the count) from the heap's start.
  std::uint32_t table_offset() const { return data_.size(); }

  std::vector<std::uint8_t> bytes() const;

 private:
  struct record {
    std::uint16_t type;
    std::uint32_t length;
    std::uint32_t offset;
    bool self;
  };
  byte_buffer data_;
  std::vector<record> records_;
  std::optional<std::uint32_t> table_offset_;
  std::optional<std::uint16_t> record_count_;
};

// The whole file: header of header_length bytes (14 and more; the bytes after
// the signature are zero), then the root heap, which runs to the end of the file.
std::vector<std::uint8_t> build_crw(const crw_heap& root, std::uint32_t header_length = 26);

// Heaps nested levels deep in all (1: the root alone), the innermost holding
// a size record; each outer heap holds only its sub-heap.
crw_heap nested_crw_heaps(bool big_endian, int levels, std::uint16_t width, std::uint16_t height);

// A typical CRW: the size record size_record_depth heaps below the root
// (0: in the root's own table); with extra_records, every heap on the way
// also holds a text record and an empty sub-heap beside the step down.
struct typical_crw_plan {
  bool big_endian = false;
  std::uint16_t width = 3072;
  std::uint16_t height = 2048;
  int size_record_depth = 2;
  bool extra_records = true;
};
std::vector<std::uint8_t> build_typical_crw(const typical_crw_plan& layout);

// The compressed stream of a width x height image of 10-bit values, coded
// as a camera codes it: blocks of 64 differences, each from the value two
// columns to the left (from 512 at a row's start), the first of each block
// relative to the block before's first; 0xFF bytes followed by a stuffed
// 0x00; the last byte filled with zero bits.
struct crw_stream_plan {
  unsigned table_set = 0;
  // A zero first coefficient as the symbol 0xFF rather than 0x00.
  bool ff_for_zero_first = false;
  // Trailing zeros as 0xF0 runs of 16, then an end of block only if zeros
  // remain (so a block can end filled exactly, without one).
  bool runs_before_end = false;
};
// Empty when a value exceeds 1023 or the image is no whole number of blocks.
std::vector<std::uint8_t> encode_crw_stream(const std::vector<std::uint16_t>& values, std::uint32_t width,
                                            std::uint32_t height, const crw_stream_plan& plan);

// A whole CRW file as a camera lays it out: the raw data record first in
// the root heap (file offset 26): the low bits, a 514-byte gap, the stream;
// then free bytes up to at least 0x4010; then a sub-heap (0x300a) with the
// make/model and decoder table records, and inside it another (0x300b) with
// the sensor and image info records.
struct crw_file_plan {
  bool big_endian = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Row-major values: 10-bit, or 12-bit when low_bits (their 2 low bits go
  // to the low-bits area, the rest to the stream).
  std::vector<std::uint16_t> samples;
  bool low_bits = false;
  crw_stream_plan coding;
  // The stream's bytes as given instead of coding the samples.
  std::optional<std::vector<std::uint8_t>> stream;
  // The decoder table record: absent, or its value (coding.table_set when unset).
  bool table_record = true;
  std::optional<std::uint32_t> table_value;
  bool sensor_record = true;
  bool image_info_record = false;  // holds width and height
  bool make_model_record = true;
  std::string make = "Canon";
  std::string model = "Canon EOS 300D DIGITAL";
  std::uint8_t gap_fill = 0x00;
  // Where the content could leave the low-bits test wrong, a marker in bytes
  // no decoder reads: 0xFF 0x01 in the gap for low bits, 0xFF 0x00 in the
  // free bytes for none.
  bool markers = true;
  // Bytes of other data placed before the raw data (moving it from 26).
  std::uint32_t raw_shift = 0;
  // Bytes dropped from the stream's end, the record shortened with them.
  std::size_t stream_cut = 0;
};

struct crw_file {
  std::vector<std::uint8_t> bytes;  // empty when the samples cannot be coded
  std::size_t raw_offset = 0;       // file position of the raw data
  std::size_t raw_length = 0;
  std::size_t stream_offset = 0;    // file position of the stream's first byte
  std::size_t stream_size = 0;
};
crw_file build_crw_file(const crw_file_plan& plan);

}  // namespace kelvane::test
