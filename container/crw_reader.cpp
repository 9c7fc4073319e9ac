#include "container/crw_reader.h"

#include <algorithm>
#include <cstring>

#include "container/input_file.h"

namespace kelvane {

namespace {

// How a heap's walk ended.
enum class heap_status { ok, bad_table_position, table_past_end, runaway };

constexpr int max_heap_depth = 64;
constexpr std::uint32_t max_records = 100000;
constexpr std::uint32_t records_per_chunk = 64;

constexpr std::uint16_t type_image_size = 0x1031;
constexpr std::uint16_t type_raw_data = 0x2005;
constexpr std::uint16_t type_table_set = 0x1835;
constexpr std::uint16_t type_make_model = 0x080a;

// The make/model record's bytes that are looked at: room for both texts.
constexpr std::size_t make_model_bytes = sizeof(crw_record::make) + sizeof(crw_record::model);

struct crw_walk {
  ordered_reader reader;
  std::uint64_t file_size = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t records_visited = 0;
  // The image's records, as raw_image_info holds them.
  bool has_raw = false;
  std::uint32_t raw_offset = 0;
  std::uint32_t raw_length = 0;
  bool has_table_set = false;
  std::uint32_t table_set = 0;
  char make[sizeof(crw_record::make)] = {};
  char model[sizeof(crw_record::model)] = {};
};

// Copies the zero-terminated text at [from, end) into dst (cut to fit,
// always terminated); returns where the next text begins.
const char* take_text(const char* from, const char* end, char* dst, std::size_t room) {
  std::size_t n = 0;
  while (from + n < end && from[n] != 0) ++n;
  const std::size_t kept = std::min(n, room - 1);
  std::memcpy(dst, from, kept);
  std::memset(dst + kept, 0, room - kept);
  return from + n < end ? from + n + 1 : end;
}

// The records of the image other than the size record. Their data must lie
// wholly inside the heap of start s and length l, and inside the file; a
// record that does not is passed over.
void note_image_record(crw_walk* w, std::uint32_t s, std::uint32_t l, std::uint16_t type, std::uint32_t length,
                       std::uint32_t offset) {
  if (type != type_raw_data && type != type_table_set && type != type_make_model) return;
  if (std::uint64_t{offset} + length > l || std::uint64_t{s} + offset + length > w->file_size) return;
  const std::uint32_t d = s + offset;
  if (type == type_raw_data) {
    w->has_raw = true;
    w->raw_offset = d;
    w->raw_length = length;
  } else if (type == type_table_set) {
    std::uint32_t v = 0;
    if (length >= 4 && w->reader.u32_at(d, &v)) {
      w->has_table_set = true;
      w->table_set = v;
    }
  } else {
    char text[make_model_bytes];
    const std::size_t n = std::min<std::size_t>(length, sizeof text);
    if (!w->reader.file->read_exact(d, text, n)) return;
    const char* next = take_text(text, text + n, w->make, sizeof w->make);
    take_text(next, text + n, w->model, sizeof w->model);
  }
}

bool is_sub_heap(std::uint16_t type) {
  const unsigned high = type >> 8;
  return high == 0x28 || high == 0x30;
}

// Walks the heap of start s and length l (positions wrap at 32 bits, as the
// format computes them); depth counts the heaps above it and this one.
heap_status walk_crw_heap(crw_walk* w, std::uint32_t s, std::uint32_t l, int depth) {
  if (depth > max_heap_depth) return heap_status::runaway;
  std::uint32_t table_offset = 0;
  if (!w->reader.u32_at(static_cast<std::uint32_t>(s + l - 4), &table_offset)) return heap_status::bad_table_position;
  const std::uint32_t p = s + table_offset;
  if (p > w->file_size) return heap_status::bad_table_position;

  std::uint16_t count = 0;
  if (!w->reader.u16_at(p, &count)) return heap_status::table_past_end;
  const std::uint64_t q = std::uint64_t{p} + 2;
  if (q + 10 * std::uint64_t{count} + 2 > w->file_size) return heap_status::table_past_end;

  // The records are read a few at a time into a buffer of fixed size, so
  // the heaps open above this one hold no copies of their tables.
  std::uint8_t chunk[10 * records_per_chunk];
  const bool be = w->reader.big_endian;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (++w->records_visited > max_records) return heap_status::runaway;
    const std::uint32_t in_chunk = k % records_per_chunk;
    if (in_chunk == 0) {
      const std::size_t n = 10 * std::size_t{std::min<std::uint32_t>(records_per_chunk, count - k)};
      if (!w->reader.file->read_exact(q + 10 * std::uint64_t{k}, chunk, n)) return heap_status::table_past_end;
    }
    const std::uint8_t* rec = chunk + 10 * std::size_t{in_chunk};
    const std::uint16_t type = load_u16(rec, be);
    const std::uint32_t length = load_u32(rec + 2, be);
    const std::uint32_t d = s + load_u32(rec + 6, be);
    if (type == type_image_size) {
      std::uint16_t v = 0;
      if (w->reader.u16_at(static_cast<std::uint32_t>(d + 2), &v)) w->width = v;
      if (w->reader.u16_at(static_cast<std::uint32_t>(d + 4), &v)) w->height = v;
    } else if (is_sub_heap(type)) {
      // A broken sub-heap adds nothing and the walk goes on; only a runaway
      // ends the whole reading.
      if (walk_crw_heap(w, d, length, depth + 1) == heap_status::runaway) return heap_status::runaway;
    } else {
      note_image_record(w, s, l, type, length, load_u32(rec + 6, be));
    }
  }
  return heap_status::ok;
}

// The reader's status for a heap walk that failed.
crw_status crw_status_of(heap_status walked) {
  if (walked == heap_status::bad_table_position) return crw_root_table_outside;
  if (walked == heap_status::table_past_end) return crw_records_past_end;
  return crw_heaps_runaway;
}

}  // namespace

crw_status read_crw_header(input_file& file, raw_image_info* info) {
  std::uint8_t head[14];
  const std::size_t got = file.read_upto(0, head, sizeof head);
  if (got < 2 || !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) return crw_bad_byte_order;
  if (got < 14 || std::memcmp(head + 6, "HEAPCCDR", 8) != 0) return crw_bad_signature;

  crw_walk w;
  w.reader = ordered_reader{&file, head[0] == 'M'};
  w.file_size = file.size();
  const std::uint32_t h = load_u32(head + 2, w.reader.big_endian);
  const std::uint32_t z = static_cast<std::uint32_t>(file.size());
  if (const heap_status s = walk_crw_heap(&w, h, z - h, 1); s != heap_status::ok) return crw_status_of(s);
  if (w.width == 0 || w.height == 0) return crw_no_sensor_size;

  info->width = w.width;
  info->height = w.height;
  crw_record& crw = info->crw();
  crw.has_raw = w.has_raw;
  crw.raw_offset = w.raw_offset;
  crw.raw_length = w.raw_length;
  crw.has_table_set = w.has_table_set;
  crw.table_set = w.table_set;
  std::memcpy(crw.make, w.make, sizeof w.make);
  std::memcpy(crw.model, w.model, sizeof w.model);
  return crw_ok;
}

}  // namespace kelvane
