#include "tests/support/ciff_heap.h"

#include "tests/support/fixture.h"

namespace kelvane::test {

namespace {

struct heap_record {
  std::uint16_t type;
  std::uint32_t length;
  std::uint32_t offset;  // from the heap's start
};

// A heap: record data first, then the table (count, records) and, in its
// last four bytes, the table's offset from the heap's start.
std::vector<std::uint8_t> build_heap(const ciff_spec& spec, int levels_down) {
  byte_buffer b(spec.big_endian);
  std::vector<heap_record> records;
  if (spec.extra_records) {
    const std::uint32_t at = b.size();
    b.text("Canon EOS");
    records.push_back({0x080A, b.size() - at, at});
  }
  if (levels_down == 0) {
    const std::uint32_t at = b.size();
    b.u16(0);
    b.u16(spec.width);
    b.u16(spec.height);
    b.u16(0);
    records.push_back({0x1031, 8, at});
  } else {
    const std::vector<std::uint8_t> sub = build_heap(spec, levels_down - 1);
    const std::uint32_t at = b.size();
    b.raw(sub);
    records.push_back({static_cast<std::uint16_t>(levels_down % 2 ? 0x300A : 0x2804), static_cast<std::uint32_t>(sub.size()), at});
  }
  if (spec.extra_records) {
    // An empty sub-heap: a table of no records.
    const std::uint32_t at = b.size();
    b.u16(0);
    b.u32(0);
    records.push_back({0x300B, b.size() - at, at});
  }
  const std::uint32_t table = b.size();
  b.u16(static_cast<std::uint16_t>(records.size()));
  for (const heap_record& r : records) {
    b.u16(r.type);
    b.u32(r.length);
    b.u32(r.offset);
  }
  b.u32(table);
  return b.bytes;
}

}  // namespace

std::vector<std::uint8_t> build_ciff(const ciff_spec& spec) {
  byte_buffer b(spec.big_endian);
  b.raw(spec.big_endian ? "MM" : "II", 2);
  const std::uint32_t header_length = 26;
  b.u32(header_length);
  b.text("HEAPCCDR", false);
  b.u16(1);  // version
  b.u16(2);
  b.pad_to(header_length);
  b.raw(build_heap(spec, spec.size_record_depth));
  return b.bytes;
}

}  // namespace kelvane::test
