/*
 * Builds CRW files from the inside out: a heap collects data bytes and records, and add_sub_heap
 * writes a finished heap into its parent as plain bytes. build_crw then puts the file header
 * before the root. The second half codes samples as a bit stream: encode_crw_stream turns values
 * into differences, then into symbols and value bits that stuffed_writer packs. build_crw_file
 * joins both halves and also reports where the raw data and the stream lie.
 */
#include "tests/support/crw_builder.h"

#include <algorithm>
#include <map>

#include "tests/support/crw_reference_decoder.h"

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
  // The sub-heap is copied as it stands now, so records added to it later do not reach this heap.
  const std::vector<std::uint8_t> b = sub.bytes();
  const std::uint32_t at = add_data(b);
  add_record(type, static_cast<std::uint32_t>(b.size()), at);
  return at;
}

// The heap's length can still grow after this call, so only a flag is kept and bytes() fills in
// the final size.
void crw_heap::add_self_record(std::uint16_t type) { records_.push_back({type, 0, 0, true}); }

std::uint32_t crw_heap::size() const {
  return data_.size() + 2 + 10 * static_cast<std::uint32_t>(records_.size()) + 4;
}

std::vector<std::uint8_t> crw_heap::bytes() const {
  byte_buffer b(data_.big_endian);
  b.raw(data_.bytes);
  // The overrides change only the stored numbers; the records written and size() stay as they are.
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

std::vector<std::uint8_t> build_typical_crw(const typical_crw_plan& layout) {
  crw_heap inner(layout.big_endian);
  for (int level = 0; level <= layout.size_record_depth; ++level) {
    crw_heap heap(layout.big_endian);
    if (layout.extra_records) {
      const std::vector<std::uint8_t> text = {'C', 'a', 'n', 'o', 'n', ' ', 'E', 'O', 'S', 0};
      heap.add_record(0x080A, static_cast<std::uint32_t>(text.size()), heap.add_data(text));
    }
    // Level 0 is the innermost heap and the last one built becomes the root. Sub-heap types
    // alternate on the way up: 0x300A at odd levels, 0x2804 at even ones.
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

namespace kelvane::test {

namespace {

// Bits, most significant first, with a 0x00 stuffed after every 0xFF.
class stuffed_writer {
 public:
  void put(std::uint32_t bits, unsigned length) {
    for (unsigned k = length; k-- > 0;) {
      acc_ = (acc_ << 1) | ((bits >> k) & 1u);
      if (++filled_ == 8) flush_byte();
    }
  }
  std::vector<std::uint8_t> finish() {
    while (filled_ != 0) put(0, 1);
    return out_;
  }

 private:
  void flush_byte() {
    const auto b = static_cast<std::uint8_t>(acc_);
    out_.push_back(b);
    if (b == 0xFF) out_.push_back(0x00);
    acc_ = 0;
    filled_ = 0;
  }
  std::vector<std::uint8_t> out_;
  std::uint32_t acc_ = 0;
  unsigned filled_ = 0;
};

// The sign does not count: 5 and -5 both need 3 bits, and 0 needs none.
unsigned bit_length(int v) {
  unsigned n = 0;
  for (unsigned a = static_cast<unsigned>(v < 0 ? -v : v); a != 0; a >>= 1) ++n;
  return n;
}

void put_symbol(stuffed_writer& w, const std::map<std::uint8_t, crw_code>& codes, std::uint8_t symbol) {
  const crw_code& c = codes.at(symbol);
  w.put(c.bits, c.length);
}

// The value bits of a nonzero coefficient: +v as it is, -v as 2^n - 1 - v.
void put_value(stuffed_writer& w, int c, unsigned n) {
  // With n = 3, 5 goes out as 101 and -5 as -5 + 7 = 2, which is 010: a leading 0 tells the reader
  // that the value is negative.
  const int v = c > 0 ? c : c + ((1 << n) - 1);
  w.put(static_cast<std::uint32_t>(v), n);
}

}  // namespace

std::vector<std::uint8_t> encode_crw_stream(const std::vector<std::uint16_t>& values, std::uint32_t width,
                                            std::uint32_t height, const crw_stream_plan& plan) {
  const std::size_t count = std::size_t{width} * height;
  // An even width keeps at % 2 equal to the column's parity in every row, which the two predictors
  // rely on. Blocks may run across row ends, since only the whole count has to divide by 64.
  if (width == 0 || width % 2 != 0 || count % 64 != 0 || values.size() != count) return {};
  std::vector<int> d(count);
  int predictor[2] = {512, 512};
  for (std::size_t at = 0; at < count; ++at) {
    if (values[at] > 1023) return {};
    if (at % width == 0) predictor[0] = predictor[1] = 512;
    d[at] = values[at] - predictor[at % 2];
    predictor[at % 2] = values[at];
  }
  const auto& first = crw_reference_codes(plan.table_set, true);
  const auto& second = crw_reference_codes(plan.table_set, false);
  stuffed_writer w;
  int previous_first = 0;
  for (std::size_t b = 0; b < count / 64; ++b) {
    const int* c = d.data() + b * 64;
    // Differences lie between -1023 and 1023, so two firsts are at most 2046 apart. That takes 11
    // bits, the largest length the first-coefficient codes hold.
    const int first_value = c[0] - previous_first;
    previous_first = c[0];
    if (first_value == 0 && plan.ff_for_zero_first) {
      put_symbol(w, first, 0xFF);
    } else {
      const unsigned n = bit_length(first_value);
      put_symbol(w, first, static_cast<std::uint8_t>(n));
      if (n != 0) put_value(w, first_value, n);
    }
    unsigned last = 0;
    for (unsigned i = 1; i < 64; ++i)
      if (c[i] != 0) last = i;
    unsigned run = 0;
    for (unsigned i = 1; i <= last; ++i) {
      if (c[i] == 0) {
        ++run;
        continue;
      }
      // One 0xF0 stands for 16 zeros. After 20 zeros, the value 3 becomes 0xF0, then 0x42 (4 more
      // zeros, 2 value bits), then the bits 11.
      for (; run >= 16; run -= 16) put_symbol(w, second, 0xF0);
      const unsigned n = bit_length(c[i]);
      put_symbol(w, second, static_cast<std::uint8_t>((run << 4) | n));
      put_value(w, c[i], n);
      run = 0;
    }
    unsigned trailing = 63 - last;
    // With last = 15, 48 zeros remain: three 0xF0 fill the block, and no end symbol may follow, or
    // a reader would take it for the start of the next block. Without the flag, a single 0x00
    // covers them all.
    if (plan.runs_before_end)
      for (; trailing >= 16; trailing -= 16) put_symbol(w, second, 0xF0);
    if (trailing != 0) put_symbol(w, second, 0x00);
  }
  return w.finish();
}

crw_file build_crw_file(const crw_file_plan& plan) {
  const std::size_t count = std::size_t{plan.width} * plan.height;
  crw_file f;
  std::vector<std::uint8_t> stream;
  if (plan.stream) {
    stream = *plan.stream;
  } else {
    // A 12-bit 2749 is split into 687 for the stream and 1 for the low bits.
    std::vector<std::uint16_t> values(plan.samples);
    if (plan.low_bits)
      for (std::uint16_t& v : values) v = static_cast<std::uint16_t>(v >> 2);
    stream = encode_crw_stream(values, plan.width, plan.height, plan.coding);
    if (stream.empty()) return f;
  }
  stream.resize(stream.size() - std::min(plan.stream_cut, stream.size()));

  // The raw data: low bits (4 samples a byte, the first in bits 0-1), gap, stream.
  std::vector<std::uint8_t> raw;
  if (plan.low_bits) {
    raw.assign(count / 4, 0);
    for (std::size_t at = 0; at < count && at < plan.samples.size(); ++at)
      raw[at / 4] = static_cast<std::uint8_t>(raw[at / 4] | ((plan.samples[at] & 3u) << (2 * (at % 4))));
  }
  const std::size_t gap_begin = raw.size();
  raw.insert(raw.end(), 514, plan.gap_fill);
  const std::size_t stream_begin = raw.size();
  raw.insert(raw.end(), stream.begin(), stream.end());

  // 26 is build_crw's default header length, and the raw data starts right after raw_shift bytes
  // of the root heap; a change to either must be made here too.
  const std::size_t raw_file_offset = 26 + plan.raw_shift;
  constexpr std::size_t test_begin = 540;
  constexpr std::size_t test_last = 0x3FFF;  // the last byte the low-bits test looks at
  if (plan.markers && plan.low_bits) {
    // The marker goes on the first gap byte at or after 540, if both of its bytes stay inside the
    // gap. With 1024 samples and no shift the gap runs from 282 to 795, so it lands on 540 and
    // 541.
    const std::size_t p = std::max(test_begin, raw_file_offset + gap_begin);
    if (p + 1 < raw_file_offset + stream_begin && p + 1 <= test_last) {
      raw[p - raw_file_offset] = 0xFF;
      raw[p + 1 - raw_file_offset] = 0x01;
    }
  }
  const std::size_t raw_end = raw_file_offset + raw.size();
  // Zeros up to at least 0x4010 push the sub-heaps and the root's table past the bytes the
  // low-bits test reads, so their contents cannot change its answer. Raw data ending at 0x1000
  // gets 0x3010 of them.
  std::vector<std::uint8_t> free_bytes(std::max<std::size_t>(16, raw_end < 0x4010 ? 0x4010 - raw_end : 0), 0);
  // Without low bits the stream may hold no 0xFF at all, which the test would take for low bits; a
  // stuffed pair tips it the other way.
  if (plan.markers && !plan.low_bits && raw_end + 1 <= test_last) {
    free_bytes[0] = 0xFF;
    free_bytes[1] = 0x00;
  }

  const bool be = plan.big_endian;
  crw_heap inner(be);
  if (plan.sensor_record) {
    byte_buffer s(be);
    const std::uint16_t w = static_cast<std::uint16_t>(plan.width);
    const std::uint16_t h = static_cast<std::uint16_t>(plan.height);
    // Width and height stand at bytes 2 and 4, as in add_size_record; the last two values are the
    // image's last column and row.
    for (const std::uint16_t v : {std::uint16_t{34}, w, h, std::uint16_t{1}, std::uint16_t{1}, std::uint16_t{0},
                                  std::uint16_t{0}, static_cast<std::uint16_t>(w - 1), static_cast<std::uint16_t>(h - 1)})
      s.u16(v);
    s.pad_to(34);
    inner.add_record(crw_type_image_size, s.size(), inner.add_data(s.bytes));
  }
  if (plan.image_info_record) {
    byte_buffer s(be);
    s.u32(plan.width);
    s.u32(plan.height);
    s.u32(0x3F800000);  // pixel aspect 1.0
    s.u32(0);           // rotation
    s.u32(plan.low_bits ? 12 : 10);
    s.u32(24);
    s.u32(1);
    inner.add_record(0x1810, s.size(), inner.add_data(s.bytes));
  }
  crw_heap outer(be);
  if (plan.make_model_record) {
    byte_buffer s(be);
    s.text(plan.make);
    s.text(plan.model);
    outer.add_record(0x080a, s.size(), outer.add_data(s.bytes));
  }
  if (plan.table_record) {
    byte_buffer s(be);
    s.u32(plan.table_value.value_or(plan.coding.table_set));
    outer.add_record(0x1835, s.size(), outer.add_data(s.bytes));
  }
  outer.add_sub_heap(inner, 0x300b);

  crw_heap root(be);
  // The order of these calls fixes the file positions returned below: filler, raw data, free
  // bytes, sub-heaps.
  if (plan.raw_shift != 0) root.add_data(std::vector<std::uint8_t>(plan.raw_shift, 0));
  const std::uint32_t raw_at = root.add_data(raw);
  root.add_record(0x2005, static_cast<std::uint32_t>(raw.size()), raw_at);
  root.add_record(0x0001, static_cast<std::uint32_t>(free_bytes.size()), root.add_data(free_bytes));
  root.add_sub_heap(outer, 0x300a);

  f.bytes = build_crw(root);
  f.raw_offset = raw_file_offset;
  f.raw_length = raw.size();
  f.stream_offset = raw_file_offset + stream_begin;
  f.stream_size = stream.size();
  return f;
}

}  // namespace kelvane::test
