#include "container/tiff_walk.h"

#include <algorithm>
#include <cstring>

#include "container/directory_entry.h"
#include "container/input_file.h"
#include "container/pef_maker_note.h"

namespace kelvane {

namespace {

constexpr std::uint16_t tag_curve = 150;
constexpr std::uint16_t tag_new_subfile_type = 254;
constexpr std::uint16_t tag_image_width = 256;
constexpr std::uint16_t tag_image_length = 257;
constexpr std::uint16_t tag_bits_per_sample = 258;
constexpr std::uint16_t tag_compression = 259;
constexpr std::uint16_t tag_model = 272;
constexpr std::uint16_t tag_strip_offsets = 273;
constexpr std::uint16_t tag_strip_byte_counts = 279;
constexpr std::uint16_t tag_sub_ifds = 330;
constexpr std::uint16_t tag_cfa_pattern = 33422;
constexpr std::uint16_t tag_exif_ifd = 34665;
constexpr std::uint16_t tag_maker_note = 37500;

// The walk reads the file as a stream with a 32-bit signed position:
// positioning at 0x80000000 or beyond fails and leaves the position where it
// was; positioning past the end succeeds and the next read fails.
struct walk_cursor {
  ordered_reader reader;
  std::uint64_t pos = 0;

  // Offsets are summed in 64 bits: a sum past 32 bits lies beyond the
  // stream's reach too, never wraps to the file's start.
  bool seek(std::uint64_t offset) {
    if (offset >= 0x80000000u) return false;
    pos = offset;
    return true;
  }
  bool u16(std::uint16_t* v) {
    if (!reader.u16_at(pos, v)) return false;
    pos += 2;
    return true;
  }
  bool u32(std::uint32_t* v) {
    if (!reader.u32_at(pos, v)) return false;
    pos += 4;
    return true;
  }
};

struct walk_state {
  std::uint32_t ifd_offset = 0;
  std::uint32_t sub_ifd_offset = 0;
  std::uint32_t sub_ifd_count = 0;
  std::uint32_t sub_ifd_index = 0;
  std::uint32_t sub_ifd_element = 0;  // the list element read last
  std::uint32_t exif_ifd_offset = 0;
  std::uint32_t maker_note_offset = 0;
  std::uint32_t maker_note_base = 0;
  std::uint64_t curve_data_offset = 0;
  bool primary_ifd_end = false;
  std::uint32_t nef_offset_table = 0;
  std::uint32_t nef_offset_count = 0;
};

// The fields of the record that describe the image a directory holds.
struct image_fields {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t compression = 0;
  std::uint32_t bits_per_sample = 0;
  std::uint32_t byte_count = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t nef_offset_table = 0;
  std::uint32_t nef_offset_count = 0;
};

image_fields image_fields_of(const raw_image_info& info, const walk_state& st) {
  return {info.width,      info.height,      info.compression,     info.bits_per_sample,
          info.byte_count, info.data_offset, st.nef_offset_table, st.nef_offset_count};
}

void put_image_fields(const image_fields& f, raw_image_info* info, walk_state* st) {
  info->width = f.width;
  info->height = f.height;
  info->compression = f.compression;
  info->bits_per_sample = f.bits_per_sample;
  info->byte_count = f.byte_count;
  info->data_offset = f.data_offset;
  st->nef_offset_table = f.nef_offset_table;
  st->nef_offset_count = f.nef_offset_count;
}

// What one directory's own entries say of its image.
struct directory_marks {
  bool has_subfile_type = false;
  std::uint32_t subfile_type = 0;  // NewSubfileType: bit 0 set for a reduced-resolution image
  bool image_entries = false;      // any of the image fields' entries
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t compression = 0;
};

// A full-resolution directory with raw data: NewSubfileType 0, Compression
// 1 or 34713, a width and a height of its own.
bool holds_raw_image(const directory_marks& m) {
  return m.has_subfile_type && m.subfile_type == 0 && m.width != 0 && m.height != 0 &&
         (holds_short_value(m.compression, 1) || holds_short_value(m.compression, 34713));
}

// Once a directory with the raw image has been walked, a later directory
// of a reduced-resolution image (a preview written after the raw image, as
// later Nikon bodies do) leaves the raw image's fields as they were. Any
// other directory that sets image fields takes them over, as every
// directory does in files without NewSubfileType.
struct raw_guard {
  bool held = false;
  image_fields raw;

  void directory_done(const directory_marks& m, raw_image_info* info, walk_state* st) {
    if (held && m.has_subfile_type && (m.subfile_type & 1u) != 0) {
      put_image_fields(raw, info, st);
    } else if (holds_raw_image(m)) {
      held = true;
      raw = image_fields_of(*info, *st);
    } else if (m.image_entries) {
      held = false;
    }
  }
};

void read_model(walk_cursor* cur, std::uint32_t offset, std::uint32_t count, raw_image_info* info) {
  // Read where the value points, then come back; nothing here is examined.
  // A failed positioning leaves the stream where it is, as a stream would.
  const std::uint64_t noted = cur->pos;
  std::uint64_t at = cur->pos;
  if (offset < 0x80000000u) at = offset;
  const std::size_t n = std::min<std::uint32_t>(count, sizeof info->model - 1);
  cur->reader.file->read_upto(at, info->model, n);
  info->model[sizeof info->model - 1] = '\0';
  cur->pos = noted;
}

// Four bytes (of type BYTE or UNDEFINED) lie in the entry's value field
// itself, in file order.
void read_cfa_pattern(const directory_entry& entry, raw_image_info* info) {
  if (entry.count != 4 || (entry.type != 1 && entry.type != 7)) return;
  const std::uint8_t* pattern = entry.field;
  for (int i = 0; i < 4; ++i)
    if (pattern[i] > 2) return;
  std::memcpy(info->cfa_pattern, pattern, 4);
  info->has_cfa_pattern = true;
}

void apply_entry(walk_cursor* cur, walk_state* st, const directory_entry& entry, raw_image_info* info,
                 directory_marks* marks) {
  const std::uint32_t count = entry.count;
  const std::uint32_t value = entry.value;  // always one 32-bit number, whatever the type
  switch (entry.tag) {
    case tag_image_width:
    case tag_image_length:
    case tag_bits_per_sample:
    case tag_compression:
    case tag_strip_offsets:
    case tag_strip_byte_counts: marks->image_entries = true; break;
    default: break;
  }
  switch (entry.tag) {
    case tag_curve: st->curve_data_offset = std::uint64_t{value} + st->maker_note_base + 10; break;
    case tag_new_subfile_type:
      // A LONG by rule; a SHORT is taken as its own 16 bits.
      marks->has_subfile_type = true;
      marks->subfile_type = entry.type == 3 ? entry.first_short(cur->reader.big_endian) : value;
      break;
    case tag_image_width:
      info->width = value;
      marks->width = value;
      break;
    case tag_image_length:
      info->height = value;
      marks->height = value;
      break;
    case tag_bits_per_sample: info->bits_per_sample = value; break;
    case tag_compression:
      info->compression = value;
      marks->compression = value;
      break;
    case tag_model: read_model(cur, value, count, info); break;
    case tag_strip_offsets:
      info->data_offset = value;
      if (st->primary_ifd_end) {
        st->nef_offset_table = value;
        st->nef_offset_count = count;
      }
      break;
    case tag_strip_byte_counts: info->byte_count = value; break;
    case tag_sub_ifds:
      st->sub_ifd_offset = value;
      st->sub_ifd_count = count;
      break;
    case tag_cfa_pattern: read_cfa_pattern(entry, info); break;
    case tag_exif_ifd: st->exif_ifd_offset = value; break;
    case tag_maker_note: st->maker_note_offset = value; break;
    default: break;
  }
}

// The curve block, big-endian in every file: two version bytes, then (after
// 2110 further bytes when the first version byte is 0x49 or the second 0x58)
// the four start values and the number of points, then the points. The split
// row is the value at byte 562 of the block. Values the file does not hold
// read as 0. Returns where a stream reading the block would stand after it:
// the end of the points.
std::uint64_t read_curve(input_file* file, std::uint32_t offset, raw_image_info* info) {
  std::uint8_t version[2] = {};
  file->read_upto(offset, version, sizeof version);
  const std::uint64_t skip = (version[0] == 0x49 || version[1] == 0x58) ? 2110 : 0;
  std::uint8_t head[10] = {};
  file->read_upto(std::uint64_t{offset} + 2 + skip, head, sizeof head);
  nef_record& nef = info->nef();
  nef.curve_header[0] = load_u16(version, true);
  for (int i = 1; i < 6; ++i) nef.curve_header[i] = load_u16(head + 2 * (i - 1), true);
  const std::size_t entries = nef.curve_header[5];
  std::vector<std::uint8_t> bytes(2 * entries, 0);
  file->read_upto(std::uint64_t{offset} + 12 + skip, bytes.data(), bytes.size());
  nef.curve.assign(entries, 0);
  for (std::size_t i = 0; i < entries; ++i) nef.curve[i] = load_u16(bytes.data() + 2 * i, true);
  std::uint8_t split[2] = {};
  file->read_upto(std::uint64_t{offset} + 562, split, sizeof split);
  nef.curve_split_row = load_u16(split, true);
  return std::uint64_t{offset} + 12 + skip + bytes.size();
}

// Picks the next chain start at the end of a chain (pending SubIFD list
// first, then Exif, then MakerNote). Returns a status; st->ifd_offset 0 ends the walk.
walk_status next_chain(walk_cursor* cur, walk_state* st) {
  if (st->sub_ifd_offset == 0 && st->exif_ifd_offset != 0) {
    st->ifd_offset = st->exif_ifd_offset;
    if (!cur->seek(st->ifd_offset)) return walk_exif_seek_failed;
    st->exif_ifd_offset = 0;
    return walk_ok;
  }
  if (st->sub_ifd_offset == 0 && st->maker_note_offset != 0) {
    const std::uint64_t directory = std::uint64_t{st->maker_note_offset} + 18;
    if (!cur->seek(directory)) return walk_maker_note_seek_failed;
    st->ifd_offset = static_cast<std::uint32_t>(directory);  // below 2^31 once the seek succeeded
    st->maker_note_base = st->maker_note_offset;
    st->maker_note_offset = 0;
    return walk_ok;
  }
  st->ifd_offset = st->sub_ifd_offset;
  if (st->ifd_offset == 0) return walk_ok;
  cur->seek(std::uint64_t{st->sub_ifd_offset} + 4 * std::uint64_t{st->sub_ifd_index});  // not examined
  if (st->sub_ifd_count > 1) {
    cur->u32(&st->sub_ifd_element);  // not examined: the element read last stands
    st->ifd_offset = st->sub_ifd_element;
    if (!cur->seek(st->ifd_offset)) return walk_sub_ifd_seek_failed;
    ++st->sub_ifd_index;
  }
  if (st->sub_ifd_count == 1 || st->sub_ifd_count == st->sub_ifd_index) st->sub_ifd_offset = 0;
  return walk_ok;
}

}  // namespace

walk_status walk_tiff_directories(input_file& file, tiff_walk_kind kind, raw_image_info* info) {
  std::uint8_t header[8];
  if (!file.read_exact(0, header, sizeof header)) return walk_short_header;
  const std::uint16_t mark = load_u16(header, false);
  if (mark != 0x4949 && mark != 0x4D4D) return walk_bad_byte_order;

  walk_cursor cur;
  cur.reader = ordered_reader{&file, mark == 0x4D4D};
  info->big_endian = mark == 0x4D4D;
  cur.pos = 8;
  walk_state st;
  const bool pef = kind == tiff_walk_kind::pef;

  st.ifd_offset = load_u32(header + 4, cur.reader.big_endian);
  if (!cur.seek(st.ifd_offset)) return walk_first_seek_failed;

  // Where each directory was read from: no position is entered twice.
  std::vector<std::uint64_t> entered;
  std::uint32_t entries_read = 0;
  raw_guard guard;
  walk_status status = walk_ok;
  while (st.ifd_offset != 0) {
    if (entered.size() >= static_cast<std::size_t>(max_directories) ||
        std::find(entered.begin(), entered.end(), cur.pos) != entered.end())
      return walk_runaway;
    entered.push_back(cur.pos);

    std::uint16_t entry_count = 0;
    if (!cur.u16(&entry_count)) {
      status = walk_no_entry_count;
      break;
    }
    directory_marks marks;
    for (std::uint32_t i = 0; i < entry_count; ++i) {
      if (++entries_read > max_entries) return walk_runaway;
      std::uint8_t bytes[directory_entry_bytes];
      if (!file.read_exact(cur.pos, bytes, sizeof bytes)) return walk_short_entry;
      cur.pos += sizeof bytes;
      apply_entry(&cur, &st, read_directory_entry(bytes, cur.reader.big_endian), info, &marks);
    }
    if (pef) {
      // Pentax's compressed data (Compression 65535) has its code table in
      // the maker note; packed data needs nothing beyond this directory. A
      // table not found leaves the record without one, and the walk's
      // status stays what the first directory gave.
      if (st.exif_ifd_offset != 0 && holds_short_value(info->compression, 65535))
        find_pef_code_table(file, cur.reader.big_endian, st.exif_ifd_offset, &info->pef().code_table);
      return walk_ok;
    }
    guard.directory_done(marks, info, &st);

    std::uint32_t next = 0;
    if (!cur.u32(&next)) return walk_no_next_offset;
    if (next != 0) {
      st.ifd_offset = next;
      if (!cur.seek(next)) return walk_next_seek_failed;
      continue;
    }
    st.primary_ifd_end = true;
    if (const walk_status s = next_chain(&cur, &st); s != walk_ok) return s;
  }

  if (st.curve_data_offset != 0) {
    if (st.curve_data_offset >= 0x80000000u) return walk_curve_seek_failed;
    cur.pos = read_curve(&file, static_cast<std::uint32_t>(st.curve_data_offset), info);
  }

  if (st.nef_offset_table != 0) {
    // Not examined: when the table lies at 0x80000000 or beyond, the value
    // is read where the stream stands (after the curve block, if any).
    cur.seek(st.nef_offset_table);
    if (st.nef_offset_count > 1) cur.u32(&st.nef_offset_table);  // not examined
    info->data_offset = st.nef_offset_table;
  }
  return status;
}

}  // namespace kelvane
