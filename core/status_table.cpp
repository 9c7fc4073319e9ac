#include "core/status_table.h"

#include <cstring>
#include <vector>

#include "container/crw_reader.h"
#include "container/tiff_walk.h"
#include "decode/nef_compressed.h"
#include "decode/nef_unpack.h"
#include "decode/pef_huffman.h"
#include "decode/pef_load.h"
#include "tiff_out/plane_output.h"

namespace kelvane {

namespace {

// The "too large, or memory ran out" number: the decoder's, once the layout
// is known, else the format's.
int too_large_number(const format_traits& t, const road_result& r) {
  return r.kind_known ? traits_of(r.kind).too_large : t.numbers.too_large;
}

}  // namespace

int printed_status(raw_format format, const road_result& r) {
  const format_traits& t = traits_of(format);
  const format_numbers& n = t.numbers;
  switch (r.stage) {
    case road_stage::done: return 0;
    case road_stage::open: return n.cannot_open;
    case road_stage::walk: return n.walk_offset + r.status;
    case road_stage::size: return n.empty_image;
    case road_stage::layout: return n.unsupported;
    case road_stage::too_large: return too_large_number(t, r);
    case road_stage::decode: return n.decode_offset + r.status;
    case road_stage::write: return n.write_offset + r.status;
  }
  return 0;
}


}  // namespace kelvane

namespace kelvane {

namespace {

constexpr int k_packed = static_cast<int>(raw_kind::nef_packed_12);
constexpr int k_words = static_cast<int>(raw_kind::nef_words);
constexpr int k_compressed = static_cast<int>(raw_kind::nef_compressed);
constexpr int k_pef_packed = static_cast<int>(raw_kind::pef_packed);
constexpr int k_pef_huffman = static_cast<int>(raw_kind::pef_huffman);
constexpr int k_crw = static_cast<int>(raw_kind::crw_compressed);

// The words each failure is told in, shared where formats fail alike.
constexpr const char* cannot_open_words = "the input cannot be opened, or is not a file";
constexpr const char* no_size_words = "the raw image has no width or no height";
constexpr const char* too_large_words = "the image is too large for its output, or memory ran out";
constexpr const char* data_ends_words = "the file ends before its image data";
constexpr const char* unsupported_words = "the raw data is of a kind this program does not read";
constexpr const char* cannot_create_words = "the output cannot be created";
constexpr const char* write_failed_words = "writing the output failed";
constexpr const char* empty_plane_words = "the chosen plane has no pixels";

// The directory walk's failures, the same for NEF (100 + status) and PEF.
#define KELVANE_WALK_ENTRIES(input, offset)                                                                           \
  {input, road_stage::walk, walk_short_header, any_kind, (offset) + 2, "the file is shorter than its 8-byte TIFF header"}, \
      {input, road_stage::walk, walk_no_entry_count, any_kind, (offset) + 3,                                          \
       "a directory lies past the end of the file"},                                                                  \
      {input, road_stage::walk, walk_short_entry, any_kind, (offset) + 4, "a directory entry is cut short"},          \
      {input, road_stage::walk, walk_next_seek_failed, any_kind, (offset) + 5,                                        \
       "a next-directory offset is 2 GiB or more"},                                                                   \
      {input, road_stage::walk, walk_no_next_offset, any_kind, (offset) + 6, "a next-directory offset is cut short"}, \
      {input, road_stage::walk, walk_bad_byte_order, any_kind, (offset) + 10,                                         \
       "the file is not a TIFF file: its byte-order mark is neither \"II\" nor \"MM\""},                              \
      {input, road_stage::walk, walk_exif_seek_failed, any_kind, (offset) + 11,                                       \
       "the Exif directory offset is 2 GiB or more"},                                                                 \
      {input, road_stage::walk, walk_maker_note_seek_failed, any_kind, (offset) + 12,                                 \
       "the MakerNote directory offset is 2 GiB or more"},                                                            \
      {input, road_stage::walk, walk_sub_ifd_seek_failed, any_kind, (offset) + 13, "a SubIFD offset is 2 GiB or more"}, \
      {input, road_stage::walk, walk_first_seek_failed, any_kind, (offset) + 14,                                      \
       "the first directory offset is 2 GiB or more"},                                                                \
      {input, road_stage::walk, walk_curve_seek_failed, any_kind, (offset) + 15,                                      \
       "the curve block offset is 2 GiB or more"},                                                                    \
      {input, road_stage::walk, walk_runaway, any_kind, (offset) + 16,                                                \
       "the directories loop back, or are too many (more than 1,024, or 16,384 entries in all)"}

constexpr status_entry entries[] = {
    // NEF
    {status_input::nef, road_stage::open, 0, any_kind, 101, cannot_open_words},
    KELVANE_WALK_ENTRIES(status_input::nef, 100),
    {status_input::nef, road_stage::size, 0, any_kind, 201, no_size_words},
    {status_input::nef, road_stage::too_large, 0, k_packed, 202, too_large_words},
    {status_input::nef, road_stage::too_large, 0, k_words, 202, too_large_words},
    {status_input::nef, road_stage::decode, unpack_too_large, k_packed, 202, too_large_words},
    {status_input::nef, road_stage::decode, unpack_too_large, k_words, 202, too_large_words},
    {status_input::nef, road_stage::decode, nef_short_stream, k_compressed, 204,
     "the file ends before its compressed data does"},
    // Before the layout is known, memory that runs out gives the compressed decoder's number.
    {status_input::nef, road_stage::too_large, 0, any_kind, 205, too_large_words},
    {status_input::nef, road_stage::decode, nef_too_large, k_compressed, 205, too_large_words},
    {status_input::nef, road_stage::decode, unpack_short_data, k_packed, 206, data_ends_words},
    {status_input::nef, road_stage::decode, unpack_short_data, k_words, 206, data_ends_words},
    {status_input::nef, road_stage::decode, nef_bad_length_code, k_compressed, 206,
     "the compressed data is damaged: a broken length code, or a value outside the sample depth"},
    {status_input::nef, road_stage::decode, nef_incomplete, k_compressed, 207,
     "the compressed data ends before every pixel is decoded"},
    {status_input::nef, road_stage::layout, 0, any_kind, 208, unsupported_words},
    {status_input::nef, road_stage::write, write_cannot_create, any_kind, 301, cannot_create_words},
    {status_input::nef, road_stage::write, write_failed, any_kind, 302, write_failed_words},
    {status_input::nef, road_stage::write, write_empty_plane, any_kind, 303, empty_plane_words},
    // PEF
    {status_input::pef, road_stage::open, 0, any_kind, walk_cannot_open, cannot_open_words},
    {status_input::pef, road_stage::size, 0, any_kind, 1, no_size_words},
    KELVANE_WALK_ENTRIES(status_input::pef, 0),
    {status_input::pef, road_stage::too_large, 0, any_kind, pef_too_large, too_large_words},
    {status_input::pef, road_stage::decode, pef_too_large, any_kind, pef_too_large, too_large_words},
    {status_input::pef, road_stage::decode, pef_short_data, k_pef_packed, pef_short_data, data_ends_words},
    {status_input::pef, road_stage::layout, 0, any_kind, 5,
     "the raw data is of a kind this program does not read, or its table of codes is missing or broken"},
    {status_input::pef, road_stage::decode, pef_bad_stream, k_pef_huffman, pef_bad_stream,
     "the compressed data holds a bit pattern that begins no code, or a sample out of range"},
    {status_input::pef, road_stage::decode, pef_stream_ends, k_pef_huffman, pef_stream_ends,
     "the compressed data ends before the last pixel"},
    {status_input::pef, road_stage::write, write_cannot_create, any_kind, 101, cannot_create_words},
    {status_input::pef, road_stage::write, write_failed, any_kind, 102, write_failed_words},
    {status_input::pef, road_stage::write, write_empty_plane, any_kind, 103, empty_plane_words},
    // CRW
    {status_input::crw, road_stage::open, 0, any_kind, crw_cannot_open, cannot_open_words},
    {status_input::crw, road_stage::walk, crw_bad_byte_order, any_kind, crw_bad_byte_order,
     "the file's byte-order mark is neither \"II\" nor \"MM\""},
    {status_input::crw, road_stage::walk, crw_bad_signature, any_kind, crw_bad_signature,
     "the file has no \"HEAPCCDR\" signature"},
    {status_input::crw, road_stage::walk, crw_root_table_outside, any_kind, crw_root_table_outside,
     "the root heap's table lies outside the file"},
    {status_input::crw, road_stage::walk, crw_records_past_end, any_kind, crw_records_past_end,
     "the root heap's record table runs past the end of the file"},
    {status_input::crw, road_stage::walk, crw_heaps_runaway, any_kind, crw_heaps_runaway,
     "the heaps nest more than 64 deep or hold more than 100,000 records"},
    {status_input::crw, road_stage::walk, crw_no_sensor_size, any_kind, crw_no_sensor_size,
     "the heaps hold no sensor size (no size record, or a width or height of 0)"},
    {status_input::crw, road_stage::layout, 0, any_kind, crw_not_readable,
     "the image is of a kind this program does not read (no raw data, or a width or sample count it does not take)"},
    {status_input::crw, road_stage::decode, crw_not_readable, k_crw, crw_not_readable,
     "the image is of a kind this program does not read"},
    {status_input::crw, road_stage::too_large, 0, any_kind, crw_too_large, too_large_words},
    {status_input::crw, road_stage::decode, crw_too_large, k_crw, crw_too_large, too_large_words},
    {status_input::crw, road_stage::decode, crw_data_ends, k_crw, crw_data_ends, data_ends_words},
    {status_input::crw, road_stage::decode, crw_bad_stream, k_crw, crw_bad_stream, "the compressed data is damaged"},
    {status_input::crw, road_stage::write, write_cannot_create, any_kind, 101, cannot_create_words},
    {status_input::crw, road_stage::write, write_failed, any_kind, 102, write_failed_words},
    {status_input::crw, road_stage::write, write_empty_plane, any_kind, 103, empty_plane_words},
    // Every input: the name and the path, looked at before any reader.
    {status_input::any, road_stage::open, 0, any_kind, status_bad_extension,
     "the name ends in none of NEF, nef, PEF, pef, CRW, crw"},
    {status_input::any, road_stage::open, 0, any_kind, status_path_too_long,
     "a path is longer than the system takes"},
};

#undef KELVANE_WALK_ENTRIES

status_input input_of(raw_format format) { return traits_of(format).input; }

}  // namespace

const status_entry* status_entries(std::size_t* count) {
  *count = sizeof entries / sizeof entries[0];
  return entries;
}

bool is_memory_status(raw_format format, int printed) {
  const status_input input = traits_of(format).input;
  for (const status_entry& e : entries)
    if (e.input == input && e.number == printed && e.words == too_large_words) return true;
  return false;
}

const char* status_words(raw_format format, const road_result& result) {
  const status_input input = input_of(format);
  const status_entry* general = nullptr;
  for (const status_entry& e : entries) {
    if (e.input != input || e.stage != result.stage) continue;
    const bool staged = result.stage == road_stage::walk || result.stage == road_stage::decode ||
                        result.stage == road_stage::write;
    if (staged && e.status != result.status) continue;
    if (e.kind == any_kind) {
      if (general == nullptr) general = &e;
    } else if (result.kind_known && e.kind == static_cast<int>(result.kind)) {
      return e.words;
    }
  }
  if (general != nullptr) return general->words;
  switch (result.stage) {
    case road_stage::done: return "converted";
    case road_stage::open: return cannot_open_words;
    case road_stage::walk: return "the file's directories cannot be read";
    case road_stage::size: return no_size_words;
    case road_stage::layout: return unsupported_words;
    case road_stage::too_large: return too_large_words;
    case road_stage::decode: return "the image data cannot be decoded";
    case road_stage::write: return write_failed_words;
  }
  return "the conversion failed";
}

std::string status_words(raw_format format, int number) {
  const status_input input = input_of(format);
  std::vector<const char*> said;
  std::string words;
  for (const status_entry& e : entries) {
    if (e.number != number || (e.input != input && e.input != status_input::any)) continue;
    // One number from several entries of the same words is said once.
    bool again = false;
    for (const char* w : said) again = again || std::strcmp(w, e.words) == 0;
    if (again) continue;
    said.push_back(e.words);
    if (!words.empty()) words += "; or ";
    words += e.words;
  }
  return words;
}

}  // namespace kelvane
