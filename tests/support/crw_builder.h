#pragma once
// Builds Canon CRW files in code: the file header ("II" or "MM", header
// length, "HEAPCCDR") and a tree of CIFF heaps. A heap is its data area, then
// its record table (a 16-bit count and 10-byte records: type, length, offset
// from the heap's start), and last the table's offset from the heap's start
// in the heap's final four bytes.
#include <cstdint>
#include <optional>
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
struct crw_layout {
  bool big_endian = false;
  std::uint16_t width = 3072;
  std::uint16_t height = 2048;
  int size_record_depth = 2;
  bool extra_records = true;
};
std::vector<std::uint8_t> build_typical_crw(const crw_layout& layout);

}  // namespace kelvane::test
