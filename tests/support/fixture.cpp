/*
 * Builds small NEF and PEF files in memory, along with the report lines a run on them should
 * print. byte_buffer appends values in one chosen byte order; put_tiff_header and put_ifd write
 * TIFF structures through it, and build_nef and build_pef arrange those around the sample data.
 * Directories name offsets of parts that come later, so build_nef lays the file out twice while
 * build_pef computes its offsets beforehand. The small_ helpers belong together: small_mosaic is
 * packed by pack_12bit into build_small_nef, whose data_offset then feeds small_nef_report.
 */
#include "tests/support/fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kelvane::test {

void byte_buffer::u16(std::uint16_t v) {
  if (big_endian) {
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
  } else {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
}

// Splits into two u16 calls, so the halves and the bytes within them follow the same order:
// 0x12345678 becomes 78 56 34 12 when little-endian.
void byte_buffer::u32(std::uint32_t v) {
  if (big_endian) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  } else {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
}

// Ignores big_endian: the curve's values are stored high byte first even inside an "II" file.
void byte_buffer::u16be(std::uint16_t v) {
  u8(static_cast<std::uint8_t>(v >> 8));
  u8(static_cast<std::uint8_t>(v));
}

void byte_buffer::raw(const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + n);
}

// Copies by length, so a zero byte inside s is kept and does not end the text.
void byte_buffer::text(const std::string& s, bool terminator) {
  raw(s.data(), s.size());
  if (terminator) u8(0);
}

// Only ever grows the buffer; when it already reaches offset, nothing changes.
void byte_buffer::pad_to(std::size_t offset, std::uint8_t fill) {
  if (bytes.size() < offset) bytes.resize(offset, fill);
}

// Overwrites in the buffer's own byte order and does not extend it: the two bytes at pos must
// already have been written.
void byte_buffer::put_u16_at(std::size_t pos, std::uint16_t v) {
  byte_buffer tmp(big_endian);
  tmp.u16(v);
  std::memcpy(bytes.data() + pos, tmp.bytes.data(), 2);
}

void byte_buffer::put_u32_at(std::size_t pos, std::uint32_t v) {
  byte_buffer tmp(big_endian);
  tmp.u32(v);
  std::memcpy(bytes.data() + pos, tmp.bytes.data(), 4);
}

// Takes 2 + 12 * entries + 4 bytes whatever the values are, which the offset sums in build_nef and
// build_pef count on. Entries go out in the order given, unsorted, so callers must pass them by
// ascending tag as TIFF requires.
std::uint32_t put_ifd(byte_buffer& b, const std::vector<ifd_entry>& entries, std::uint32_t next,
                      std::size_t* next_field) {
  const std::uint32_t at = b.size();
  b.u16(static_cast<std::uint16_t>(entries.size()));
  for (const ifd_entry& e : entries) {
    b.u16(e.tag);
    b.u16(e.type);
    b.u32(e.count);
    // A single short sits in the first two bytes of the four-byte value field. In a big-endian
    // file 6 must read 00 06 00 00; written as a 32-bit value it would be 00 00 00 06.
    if (e.type == type_short && e.count == 1) {
      b.u16(static_cast<std::uint16_t>(e.value));
      b.u16(0);
    } else {
      b.u32(e.value);
    }
  }
  // Hands back where the next-directory offset lies, so a caller can fill it in later with
  // put_u32_at.
  if (next_field != nullptr) *next_field = b.size();
  b.u32(next);
  return at;
}

void put_tiff_header(byte_buffer& b, std::uint32_t first_ifd) {
  b.raw(b.big_endian ? "MM" : "II", 2);
  b.u16(42);
  b.u32(first_ifd);
}

// Packs two samples into three bytes, high bits first: 0xABC and 0xDEF give AB CD EF. An odd last
// sample takes two bytes with the final four bits zero, so three samples make five bytes. Bits
// above the twelfth are dropped.
std::vector<std::uint8_t> pack_12bit(const std::vector<std::uint16_t>& samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 3 / 2 + 1);
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    const std::uint16_t a = samples[i] & 0xFFF;
    const std::uint16_t c = i + 1 < samples.size() ? (samples[i + 1] & 0xFFF) : 0;
    out.push_back(static_cast<std::uint8_t>(a >> 4));
    out.push_back(static_cast<std::uint8_t>(((a & 0xF) << 4) | (c >> 8)));
    if (i + 1 < samples.size()) out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

std::vector<std::uint8_t> build_curve_block(const curve_block_plan& plan) {
  byte_buffer b(true);
  b.bytes.reserve(curve_block_skip + curve_split_row_at + 16 + 2 * plan.points.size());
  b.u8(plan.v0);
  b.u8(plan.v1);
  if (curve_block_skips(plan.v0, plan.v1)) b.pad_to(curve_block_header_at(plan.v0, plan.v1), plan.skip_fill);
  for (std::uint16_t v : plan.start) b.u16be(v);
  // A negative csize stores the true number of points; any other value is stored as given, so the
  // count can disagree with the points that follow.
  b.u16be(static_cast<std::uint16_t>(plan.csize < 0 ? plan.points.size() : static_cast<std::size_t>(plan.csize)));
  for (std::uint16_t v : plan.points) b.u16be(v);
  if (plan.put_split_row) {
    // Padding comes first so both bytes exist even after a short point list; with a long one, the
    // split row overwrites whatever points lie there.
    b.pad_to(curve_split_row_at + 2);
    b.bytes[curve_split_row_at] = static_cast<std::uint8_t>(plan.split_row >> 8);
    b.bytes[curve_split_row_at + 1] = static_cast<std::uint8_t>(plan.split_row);
  }
  // Applied last, so it can cut through any part above; 0 or a length past the end leaves the
  // block whole.
  if (plan.cut > 0 && plan.cut < b.bytes.size()) b.bytes.resize(plan.cut);
  return b.bytes;
}

nef_file build_nef(const nef_layout& layout) {
  struct positions {
    std::uint32_t model = 0, bits_list = 0, list = 0, raw = 0, exif = 0, maker = 0, table = 0, data = 0;
    std::vector<std::uint32_t> previews;
  };
  // All bits set stands for the data's real size; any other value is written unchanged, even if it
  // disagrees with the data.
  const std::uint32_t byte_count =
      layout.byte_count == 0xFFFFFFFFu ? static_cast<std::uint32_t>(layout.data.size()) : layout.byte_count;
  // The raw image's own entries beyond the size and the strips.
  auto raw_extras = [&](const positions& at, std::vector<ifd_entry>* entries) {
    if (layout.bits_per_sample != 0 || layout.bits_per_sample_count > 1)
      entries->push_back({258, type_short, layout.bits_per_sample_count,
                          layout.bits_per_sample_count > 1 ? at.bits_list : layout.bits_per_sample});
  };
  const ifd_entry compression_entry = layout.compression_type == type_short
                                          ? short_entry(259, layout.compression)
                                          : long_entry(259, layout.compression);
  // One of the SubIFDs is the raw directory, the rest are previews. With sub_ifds 3 and
  // previews_after_raw 1 there are two previews, one on each side of the raw directory.
  const int previews = std::max(0, layout.sub_ifds - 1);
  const int previews_before = std::max(0, previews - layout.previews_after_raw);
  // Laid out in two passes: the first finds where everything goes, the
  // second writes it with the offsets known.
  nef_file f;
  byte_buffer b(layout.big_endian);
  // Writes the whole file using the offsets in at and returns where the parts really landed. How
  // many bytes are written must depend on the layout alone, never on at, or the second pass would
  // write offsets that no longer fit.
  auto place = [&](positions at) {
    b = byte_buffer(layout.big_endian);
    put_tiff_header(b, 8);
    at.previews.resize(static_cast<std::size_t>(previews), 0);
    // The SubIFDs in their order: previews_before previews, the raw
    // directory, the other previews.
    std::vector<std::uint32_t> order;
    for (int i = 0; i < previews_before; ++i) order.push_back(at.previews[static_cast<std::size_t>(i)]);
    order.push_back(at.raw);
    for (int i = previews_before; i < previews; ++i) order.push_back(at.previews[static_cast<std::size_t>(i)]);
    // In a chain, each directory's next-directory offset names the one after it.
    auto next_of = [&](std::uint32_t offset) -> std::uint32_t {
      if (!layout.sub_ifd_chain) return 0;
      for (std::size_t k = 0; k + 1 < order.size(); ++k)
        if (order[k] == offset) return order[k + 1];
      return 0;
    };
    // Several unchained SubIFDs need an offset list of their own; a single one, or the head of a
    // chain, has its offset directly in the entry's value field.
    const bool listed = layout.sub_ifds >= 2 && !layout.sub_ifd_chain;
    const std::uint32_t preview_strip = at.data;  // previews carry no data of their own here
    const std::uint32_t strips = layout.strip_count > 1 ? at.table : at.data;
    std::vector<ifd_entry> ifd0 = {
        long_entry(256, layout.sub_ifds < 0 ? layout.width : 160),
        long_entry(257, layout.sub_ifds < 0 ? layout.height : 120),
        layout.sub_ifds < 0 ? compression_entry : short_entry(259, 1),
        {272, type_ascii, static_cast<std::uint32_t>(layout.model.size() + 1), at.model},
        long_entry(273, layout.sub_ifds < 0 ? strips : preview_strip, layout.sub_ifds < 0 ? layout.strip_count : 1),
        long_entry(279, layout.sub_ifds < 0 ? byte_count : 0),
        long_entry(34665, at.exif),
    };
    // Goes in front because 254 is the lowest tag; the insertions below likewise keep the tags
    // ascending, with 330 just before 34665 and 258 right after 257.
    if (layout.subfile_types) ifd0.insert(ifd0.begin(), long_entry(254, layout.sub_ifds < 0 ? 0 : 1));
    if (layout.sub_ifds >= 0) {
      const std::uint32_t n = static_cast<std::uint32_t>(layout.sub_ifds);
      ifd0.insert(ifd0.end() - 1, long_entry(330, listed ? at.list : order.front(), layout.sub_ifd_chain ? 1 : n));
    } else {
      std::vector<ifd_entry> extras;
      raw_extras(at, &extras);
      ifd0.insert(ifd0.begin() + (layout.subfile_types ? 3 : 2), extras.begin(), extras.end());
    }
    positions found;
    put_ifd(b, ifd0);
    found.model = b.size();
    b.text(layout.model);
    b.align(2);
    found.bits_list = b.size();
    if (layout.bits_per_sample_count > 1)
      for (std::uint32_t i = 0; i < layout.bits_per_sample_count; ++i) b.u16(8);
    b.align(2);
    found.list = b.size();
    if (listed)
      for (const std::uint32_t offset : order) b.u32(offset);
    for (int i = 0; i < previews; ++i) {  // distinct previews, each with its own directory
      std::vector<ifd_entry> preview = {long_entry(256, 640u >> i), long_entry(257, 424u >> i), short_entry(259, 6),
                                        long_entry(273, preview_strip), long_entry(279, 0)};
      if (layout.subfile_types) preview.insert(preview.begin(), long_entry(254, 1));
      found.previews.push_back(b.size());
      put_ifd(b, preview, next_of(at.previews[static_cast<std::size_t>(i)]));
    }
    found.raw = b.size();
    if (layout.sub_ifds >= 0) {
      std::vector<ifd_entry> raw = {long_entry(256, layout.width), long_entry(257, layout.height)};
      if (layout.subfile_types) raw.insert(raw.begin(), long_entry(254, 0));
      raw_extras(at, &raw);
      raw.push_back(compression_entry);
      raw.push_back(long_entry(273, strips, layout.strip_count));
      raw.push_back(long_entry(279, byte_count));
      put_ifd(b, raw, next_of(at.raw));
    }
    // Called exactly once per pass, either before the Exif directory or after the MakerNote. Strip
    // offsets step by 16 bytes from the data's start, whatever the data's length.
    auto put_table_and_data = [&] {
      b.align(4);
      found.table = b.size();
      if (layout.strip_count > 1)
        for (std::uint32_t i = 0; i < layout.strip_count; ++i) b.u32(at.data + i * 16);
      found.data = b.size();
      b.raw(layout.data);
      f.data_offset = found.data;
    };
    // With the data placed here, the MakerNote and its curve block end the file.
    if (layout.curve_block_last) put_table_and_data();
    found.exif = b.size();
    if (layout.maker_note)
      put_ifd(b, {long_entry(33434, 0), {37500, type_undefined, 0, at.maker}});  // count patched below
    else
      put_ifd(b, {long_entry(33434, 0)});
    found.maker = b.size();
    if (layout.maker_note) {
      // The length is passed explicitly because the literal contains zero bytes.
      b.raw("Nikon\0\x02\x10\0\0", 10);
      const std::uint32_t tiff_base = b.size();
      // The embedded header is always big-endian in Nikon files; the walk does not consult it.
      b.raw({'M', 'M', 0, 42, 0, 0, 0, 8});
      // Counts from the embedded header, not from the file's start: 8 header bytes, 2 for the
      // count, 24 for two entries and 4 for the next offset make 38.
      const std::uint32_t curve_rel = b.size() + 2 + 12 * 2 + 4 - tiff_base;
      put_ifd(b, {{1, type_undefined, 4, 0x00020100}, {150, type_undefined, 0, curve_rel}});
      f.curve_offset = b.size();
      if (layout.use_curve_block) {
        b.raw(layout.curve_block);
      } else {
        b.u16be(0x4410);  // curve header: six big-endian values, entry count last
        b.u16be(layout.curve_start);
        b.u16be(0);
        b.u16be(0);
        b.u16be(0);
        b.u16be(static_cast<std::uint16_t>(layout.curve.size()));
        for (std::uint16_t v : layout.curve) b.u16be(v);
      }
      // Patch the MakerNote's count to its length.
      const std::size_t count_pos = found.exif + 2 + 12 + 4;
      b.put_u32_at(count_pos, b.size() - found.maker);
    } else {
      f.curve_offset = 0;
    }
    if (!layout.curve_block_last) put_table_and_data();
    f.maker_note_offset = layout.maker_note ? found.maker : 0;
    return found;
  };
  // The inner call runs with zero offsets merely to measure; the outer one starts a new buffer and
  // also overwrites the offsets kept in f.
  place(place(positions{}));
  f.bytes = std::move(b.bytes);
  return f;
}

std::vector<std::uint8_t> build_pef(bool big_endian, std::uint32_t width, std::uint32_t height,
                                    const std::vector<std::uint8_t>& data, const std::string& model,
                                    std::uint16_t compression) {
  byte_buffer b(big_endian);
  put_tiff_header(b, 8);
  // Must equal the number of entries passed to put_ifd below, since the model's offset is derived
  // from it: 8 + 2 + 84 + 4 = 98.
  const std::uint32_t entries = 7;
  const std::uint32_t model_at = 8 + 2 + 12 * entries + 4;
  // Rounds the end of the terminated model name up to a multiple of 4: a name of 10 characters
  // ends at 109, so the data starts at 112.
  const std::uint32_t data_at = static_cast<std::uint32_t>((model_at + model.size() + 1 + 3) / 4 * 4);
  put_ifd(b, {long_entry(256, width), long_entry(257, height), short_entry(258, 12), short_entry(259, compression),
              {272, type_ascii, static_cast<std::uint32_t>(model.size() + 1), model_at}, long_entry(273, data_at),
              long_entry(279, static_cast<std::uint32_t>(data.size()))});
  b.text(model);
  b.pad_to(data_at);
  b.raw(data);
  return b.bytes;
}

// 16 x 8 values below 4096, so pack_12bit loses nothing. The same seed gives the same mosaic,
// which lets a test rebuild the expected samples; with seed 0, sample 43 wraps from 4171 to 75.
std::vector<std::uint16_t> small_mosaic(unsigned seed) {
  std::vector<std::uint16_t> m(16 * 8);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint16_t>((i * 97 + seed * 431) % 4096);
  return m;
}

nef_file build_small_nef(unsigned seed) {
  nef_layout layout;
  layout.width = 16;
  layout.height = 8;
  layout.data = pack_12bit(small_mosaic(seed));
  return build_nef(layout);
}

// The offset is printed in lowercase hex without leading zeros, so 112 appears as 0x70.
std::string success_report(const std::string& model, std::uint32_t width, std::uint32_t height,
                           std::uint32_t offset) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(offset));
  return "model=" + model + "\nwidth=" + std::to_string(width) + " px ,height=" + std::to_string(height) +
         " px ,offset=0x" + hex + "\ncomplete.\n";
}

// The same text as success_report, split into lines without their ends. Model and size are
// literals here, so they must stay in step with build_small_nef and the default model of
// nef_layout.
std::vector<std::string> small_nef_report(const nef_file& nef) {
  char offset[32];
  std::snprintf(offset, sizeof offset, "%x", static_cast<unsigned>(nef.data_offset));
  return {"model=NIKON D70", "width=16 px ,height=8 px ,offset=0x" + std::string(offset), "complete."};
}

}  // namespace kelvane::test
