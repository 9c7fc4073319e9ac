/*
 * Turns the front of a fuzz input into typed records, and records back into bytes. Each reader
 * takes its fields through input_cursor in a fixed order and leaves the cursor on the first byte
 * after the record, which the callers then use as the file or stream. Each write_record puts the
 * same fields in the same order, so a reader and its writer must change together or old inputs
 * take on another meaning. Readers cannot fail: fields missing from a short input are 0. Sizes and
 * kinds stay raw here, and the checks bring them into range.
 */
#include "fuzz/harness/fuzz_input.h"

#include <algorithm>
#include <limits>

namespace kelvane::fuzz {

namespace {

// Beside ordinary gains the table holds a negative one, zero, a third that has no exact double, a
// huge value, infinity and NaN. Bytes pick by position, so inserting or reordering entries changes
// the gain that existing inputs run with.
constexpr double gain_table[] = {1.0, 0.5, 2.0, 17.0, -1.0, 0.0, 1.0 / 3.0, 1e300,
                                 std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};

// Shifts put the low byte first whatever the host's byte order, as u16() expects: 0x1234 goes out
// as 34 12.
void put16(std::vector<std::uint8_t>* out, std::uint16_t v) {
  out->push_back(static_cast<std::uint8_t>(v));
  out->push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The result has exactly size entries, up to 65535, even when the input ends early; the entries
// past its end are 0.
std::vector<std::uint16_t> read_curve(input_cursor* in, std::uint16_t size) {
  std::vector<std::uint16_t> curve(size);
  for (std::uint16_t& v : curve) v = in->u16();
  return curve;
}

}  // namespace

// The modulo makes each byte valid: 255 % 10 is 5, which picks selector 10.
std::uint32_t pick_selector(std::uint8_t b) { return selector_table[b % selector_table_size]; }
double pick_gain(std::uint8_t b) { return gain_table[b % (sizeof gain_table / sizeof gain_table[0])]; }

packed_record read_packed_record(input_cursor* in) {
  packed_record r;
  r.width = in->u32();
  r.height = in->u32();
  r.data_offset = in->u32();
  r.selector = in->u8();
  r.gain = in->u8();
  return r;
}

compressed_record read_compressed_record(input_cursor* in) {
  compressed_record r;
  r.width = in->u32();
  r.height = in->u32();
  r.byte_count = in->u32();
  r.data_offset = in->u32();
  r.start_value = in->u16();
  r.curve_size = in->u16();
  r.selector = in->u8();
  r.gain = in->u8();
  // The entries come last, after selector and gain, although their count was read before those
  // two.
  r.curve = read_curve(in, r.curve_size);
  return r;
}

stream_record read_stream_record(input_cursor* in) {
  stream_record r;
  r.width = in->u16();
  r.height = in->u16();
  r.start_value = in->u16();
  r.curve_size = in->u16();
  r.curve = read_curve(in, r.curve_size);
  return r;
}

layout_record read_layout_record(input_cursor* in) {
  layout_record r;
  r.v0 = in->u8();
  r.v1 = in->u8();
  r.bits = in->u8();
  r.compression = in->u8();
  r.flags = in->u8();
  r.skip_fill = in->u8();
  for (std::uint16_t& v : r.start) v = in->u16();
  r.split_row = in->u16();
  r.csize = in->u16();
  r.cut = in->u16();
  r.width = in->u16();
  r.height = in->u16();
  r.count_delta = in->u8();
  r.selector = in->u8();
  r.gain = in->u8();
  // The count byte is reduced to 0..32, so 40 gives 40 % 33 = 7 points. It is separate from csize,
  // so the block may declare more or fewer points than it holds.
  r.points = read_curve(in, static_cast<std::uint16_t>(in->u8() % (max_layout_points + 1)));
  return r;
}

code_record read_code_record(input_cursor* in) {
  code_record r;
  r.code = in->u8();
  r.threads = in->u8();
  r.chunk = in->u8();
  r.split_row = in->u16();
  r.width = in->u16();
  r.height = in->u16();
  for (std::uint16_t& v : r.start) v = in->u16();
  return r;
}

pef_huffman_record read_pef_huffman_record(input_cursor* in) {
  pef_huffman_record r;
  r.flags = in->u8();
  r.table_size = in->u8();
  r.width = in->u16();
  r.height = in->u16();
  r.selector = in->u8();
  r.gain = in->u8();
  // table_size keeps the raw byte while the table gets the reduced length: 200 % 65 gives 5 bytes.
  // Use table.size() for the real length.
  r.table.resize(r.table_size % (pef_record_table_bytes + 1));
  for (std::uint8_t& b : r.table) b = in->u8();
  return r;
}

crw_image_record read_crw_image_record(input_cursor* in) {
  crw_image_record r;
  r.width = in->u8();
  r.height = in->u8();
  r.flags = in->u8();
  r.table = in->u32();
  r.selector = in->u8();
  r.gain = in->u8();
  r.seed = in->u8();
  return r;
}

std::vector<std::uint8_t> write_record(const packed_record& r, const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> out;
  put32(&out, r.width);
  put32(&out, r.height);
  put32(&out, r.data_offset);
  out.push_back(r.selector);
  out.push_back(r.gain);
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

std::vector<std::uint8_t> write_record(const compressed_record& r, const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> out;
  put32(&out, r.width);
  put32(&out, r.height);
  put32(&out, r.byte_count);
  put32(&out, r.data_offset);
  put16(&out, r.start_value);
  // The count comes from the curve itself, not from r.curve_size, so it matches the entries that
  // follow. The curve must have at most 65535 entries to fit the field.
  put16(&out, static_cast<std::uint16_t>(r.curve.size()));
  out.push_back(r.selector);
  out.push_back(r.gain);
  for (std::uint16_t v : r.curve) put16(&out, v);
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

std::vector<std::uint8_t> write_record(const stream_record& r, const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out;
  put16(&out, r.width);
  put16(&out, r.height);
  put16(&out, r.start_value);
  // As in the compressed record, r.curve_size is ignored and the curve's own length is written.
  put16(&out, static_cast<std::uint16_t>(r.curve.size()));
  for (std::uint16_t v : r.curve) put16(&out, v);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

std::vector<std::uint8_t> write_record(const layout_record& r, const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out = {r.v0, r.v1, r.bits, r.compression, r.flags, r.skip_fill};
  for (std::uint16_t v : r.start) put16(&out, v);
  put16(&out, r.split_row);
  put16(&out, r.csize);
  put16(&out, r.cut);
  put16(&out, r.width);
  put16(&out, r.height);
  out.push_back(r.count_delta);
  out.push_back(r.selector);
  out.push_back(r.gain);
  // Points beyond max_layout_points are dropped, so the count byte stays at 32 or less and the
  // reader's modulo leaves it unchanged.
  const std::size_t n = std::min<std::size_t>(r.points.size(), max_layout_points);
  out.push_back(static_cast<std::uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) put16(&out, r.points[i]);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

std::vector<std::uint8_t> write_record(const code_record& r, const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out = {r.code, r.threads, r.chunk};
  put16(&out, r.split_row);
  put16(&out, r.width);
  put16(&out, r.height);
  for (std::uint16_t v : r.start) put16(&out, v);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

std::vector<std::uint8_t> write_record(const pef_huffman_record& r, const std::vector<std::uint8_t>& stream) {
  // The table must have at most pef_record_table_bytes bytes: a length of 65 would be read back as
  // 0, and the table would then be taken as part of the stream.
  std::vector<std::uint8_t> out = {r.flags, static_cast<std::uint8_t>(r.table.size())};
  put16(&out, r.width);
  put16(&out, r.height);
  out.push_back(r.selector);
  out.push_back(r.gain);
  out.insert(out.end(), r.table.begin(), r.table.end());
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

std::vector<std::uint8_t> write_record(const crw_image_record& r, const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out = {r.width, r.height, r.flags};
  put32(&out, r.table);
  out.push_back(r.selector);
  out.push_back(r.gain);
  out.push_back(r.seed);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

}  // namespace kelvane::fuzz
