#include "tests/support/crw_builder.h"

namespace kelvane::test {

std::uint32_t crw_heap::add_data(const std::vector<std::uint8_t>& bytes) {
  const std::uint32_t at = data_.size();
  data_.raw(bytes);
  return at;
}

void crw_heap::add_record(std::uint16_t type, std::uint32_t length, std::uint32_t offset) {
  records_.push_back({type, length, offset, false});
}

std::uint32_t crw_heap::add_size_record(std::uint16_t width, std::uint16_t height, std::uint16_t type) {
  // The size block as a camera writes it starts with a 16-bit value of its
  // own; the reader takes the two after it.
  byte_buffer block(data_.big_endian);
  block.u16(0x22);
  block.u16(width);
  block.u16(height);
  block.u16(1);
  const std::uint32_t at = add_data(block.bytes);
  add_record(type, block.size(), at);
  return at;
}

std::uint32_t crw_heap::add_sub_heap(const crw_heap& sub, std::uint16_t type) {
  const std::vector<std::uint8_t> b = sub.bytes();
  const std::uint32_t at = add_data(b);
  add_record(type, static_cast<std::uint32_t>(b.size()), at);
  return at;
}

void crw_heap::add_self_record(std::uint16_t type) { records_.push_back({type, 0, 0, true}); }

std::uint32_t crw_heap::size() const {
  return data_.size() + 2 + 10 * static_cast<std::uint32_t>(records_.size()) + 4;
}

std::vector<std::uint8_t> crw_heap::bytes() const {
  byte_buffer b(data_.big_endian);
  b.raw(data_.bytes);
  b.u16(record_count_.value_or(static_cast<std::uint16_t>(records_.size())));
  for (const record& r : records_) {
    b.u16(r.type);
    b.u32(r.self ? size() : r.length);
    b.u32(r.self ? 0 : r.offset);
  }
  b.u32(table_offset_.value_or(table_offset()));
  return b.bytes;
}

std::vector<std::uint8_t> build_crw(const crw_heap& root, std::uint32_t header_length) {
  byte_buffer b(root.big_endian());
  b.raw(root.big_endian() ? "MM" : "II", 2);
  b.u32(header_length);
  b.raw("HEAPCCDR", 8);
  b.pad_to(header_length);
  b.raw(root.bytes());
  return b.bytes;
}

crw_heap nested_crw_heaps(bool big_endian, int levels, std::uint16_t width, std::uint16_t height) {
  crw_heap inner(big_endian);
  inner.add_size_record(width, height);
  for (int i = 1; i < levels; ++i) {
    crw_heap outer(big_endian);
    outer.add_sub_heap(inner);
    inner = outer;
  }
  return inner;
}

std::vector<std::uint8_t> build_typical_crw(const crw_layout& layout) {
  crw_heap inner(layout.big_endian);
  for (int level = 0; level <= layout.size_record_depth; ++level) {
    crw_heap heap(layout.big_endian);
    if (layout.extra_records) {
      const std::vector<std::uint8_t> text = {'C', 'a', 'n', 'o', 'n', ' ', 'E', 'O', 'S', 0};
      heap.add_record(0x080A, static_cast<std::uint32_t>(text.size()), heap.add_data(text));
    }
    if (level == 0)
      heap.add_size_record(layout.width, layout.height);
    else
      heap.add_sub_heap(inner, level % 2 ? 0x300A : 0x2804);
    if (layout.extra_records) heap.add_sub_heap(crw_heap(layout.big_endian), 0x300B);
    inner = heap;
  }
  return build_crw(inner);
}

}  // namespace kelvane::test
