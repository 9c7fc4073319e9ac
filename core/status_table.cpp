#include "core/status_table.h"

#include <cstring>
#include <vector>

#include "container/crw_reader.h"
#include "container/tiff_walk.h"
#include "decode/crw_decode.h"
#include "decode/nef_compressed.h"
#include "decode/nef_unpack.h"
#include "decode/pef_huffman.h"
#include "decode/pef_packed.h"
#include "tiff_out/plane_output.h"

namespace kelvane {

namespace {

// The words each failure is told in, shared where formats fail alike.
constexpr const char* cannot_open_words = "the input cannot be opened, or is not a file";
constexpr const char* no_size_words = "the raw image has no width or no height";
constexpr const char* too_large_words = "the image is too large for its output, or memory ran out";
constexpr const char* data_ends_words = "the file ends before its image data";
constexpr const char* unsupported_words = "the raw data is of a kind this program does not read";
constexpr const char* cannot_create_words = "the output cannot be created";
constexpr const char* write_failed_words = "writing the output failed";
constexpr const char* empty_plane_words = "the chosen plane has no pixels";
// The directory walk's, the same for NEF and PEF.
constexpr const char* short_header_words = "the file is shorter than its 8-byte TIFF header";
constexpr const char* no_entry_count_words = "a directory lies past the end of the file";
constexpr const char* short_entry_words = "a directory entry is cut short";
constexpr const char* next_seek_words = "a next-directory offset is 2 GiB or more";
constexpr const char* no_next_offset_words = "a next-directory offset is cut short";
constexpr const char* byte_order_words = "the file is not a TIFF file: its byte-order mark is neither \"II\" nor \"MM\"";
constexpr const char* exif_seek_words = "the Exif directory offset is 2 GiB or more";
constexpr const char* maker_note_seek_words = "the MakerNote directory offset is 2 GiB or more";
constexpr const char* sub_ifd_seek_words = "a SubIFD offset is 2 GiB or more";
constexpr const char* first_seek_words = "the first directory offset is 2 GiB or more";
constexpr const char* curve_seek_words = "the curve block offset is 2 GiB or more";
constexpr const char* runaway_words =
    "the directories loop back, or are too many (more than 1,024, or 16,384 entries in all)";

constexpr status_input nef = status_input::nef;
constexpr status_input pef = status_input::pef;
constexpr status_input crw = status_input::crw;

// The entries of each stage. A stage without statuses of its own (open,
// size, layout, too large) is one entry per input, or per decoder kind once
// the layout is known; the walk, the decoders and the writer have one entry
// per status they give.
constexpr status_entry stopped(status_input input, road_stage stage, int number, const char* words) {
  return {input, stage, 0, any_kind, number, words};
}
constexpr status_entry too_large_in(status_input input, raw_kind kind, int number) {
  return {input, road_stage::too_large, 0, static_cast<int>(kind), number, too_large_words};
}
constexpr status_entry walked(status_input input, int status, int number, const char* words) {
  return {input, road_stage::walk, status, any_kind, number, words};
}
constexpr status_entry decoded(status_input input, int status, int number, const char* words) {
  return {input, road_stage::decode, status, any_kind, number, words};
}
constexpr status_entry decoded(status_input input, raw_kind kind, int status, int number, const char* words) {
  return {input, road_stage::decode, status, static_cast<int>(kind), number, words};
}
constexpr status_entry written(status_input input, int status, int number, const char* words) {
  return {input, road_stage::write, status, any_kind, number, words};
}

constexpr status_entry entries[] = {
    // NEF
    stopped(nef, road_stage::open, 101, cannot_open_words),
    walked(nef, walk_short_header, 102, short_header_words),
    walked(nef, walk_no_entry_count, 103, no_entry_count_words),
    walked(nef, walk_short_entry, 104, short_entry_words),
    walked(nef, walk_next_seek_failed, 105, next_seek_words),
    walked(nef, walk_no_next_offset, 106, no_next_offset_words),
    walked(nef, walk_bad_byte_order, 110, byte_order_words),
    walked(nef, walk_exif_seek_failed, 111, exif_seek_words),
    walked(nef, walk_maker_note_seek_failed, 112, maker_note_seek_words),
    walked(nef, walk_sub_ifd_seek_failed, 113, sub_ifd_seek_words),
    walked(nef, walk_first_seek_failed, 114, first_seek_words),
    walked(nef, walk_curve_seek_failed, 115, curve_seek_words),
    walked(nef, walk_runaway, 116, runaway_words),
    stopped(nef, road_stage::size, 201, no_size_words),
    too_large_in(nef, raw_kind::nef_packed_12, 202),
    too_large_in(nef, raw_kind::nef_words, 202),
    decoded(nef, raw_kind::nef_packed_12, unpack_too_large, 202, too_large_words),
    decoded(nef, raw_kind::nef_words, unpack_too_large, 202, too_large_words),
    decoded(nef, raw_kind::nef_compressed, nef_short_stream, 204, "the file ends before its compressed data does"),
    // Before the layout is known, memory that runs out gives the compressed decoder's number.
    stopped(nef, road_stage::too_large, 205, too_large_words),
    decoded(nef, raw_kind::nef_compressed, nef_too_large, 205, too_large_words),
    decoded(nef, raw_kind::nef_packed_12, unpack_short_data, 206, data_ends_words),
    decoded(nef, raw_kind::nef_words, unpack_short_data, 206, data_ends_words),
    decoded(nef, raw_kind::nef_compressed, nef_bad_length_code, 206,
            "the compressed data is damaged: a broken length code, or a value outside the sample depth"),
    decoded(nef, raw_kind::nef_compressed, nef_incomplete, 207,
            "the compressed data ends before every pixel is decoded"),
    stopped(nef, road_stage::layout, 208, unsupported_words),
    written(nef, write_cannot_create, 301, cannot_create_words),
    written(nef, write_failed, 302, write_failed_words),
    written(nef, write_empty_plane, 303, empty_plane_words),
    // PEF
    stopped(pef, road_stage::open, 1, cannot_open_words),
    stopped(pef, road_stage::size, 1, no_size_words),
    walked(pef, walk_short_header, 2, short_header_words),
    walked(pef, walk_no_entry_count, 3, no_entry_count_words),
    walked(pef, walk_short_entry, 4, short_entry_words),
    walked(pef, walk_next_seek_failed, 5, next_seek_words),
    walked(pef, walk_no_next_offset, 6, no_next_offset_words),
    walked(pef, walk_bad_byte_order, 10, byte_order_words),
    walked(pef, walk_exif_seek_failed, 11, exif_seek_words),
    walked(pef, walk_maker_note_seek_failed, 12, maker_note_seek_words),
    walked(pef, walk_sub_ifd_seek_failed, 13, sub_ifd_seek_words),
    walked(pef, walk_first_seek_failed, 14, first_seek_words),
    walked(pef, walk_curve_seek_failed, 15, curve_seek_words),
    walked(pef, walk_runaway, 16, runaway_words),
    // Both decoders' memory status is pef_too_large.
    stopped(pef, road_stage::too_large, 2, too_large_words),
    decoded(pef, pef_too_large, 2, too_large_words),
    decoded(pef, raw_kind::pef_packed, pef_short_data, 4, data_ends_words),
    stopped(pef, road_stage::layout, 5,
            "the raw data is of a kind this program does not read, or its table of codes is missing or broken"),
    decoded(pef, raw_kind::pef_huffman, pef_bad_stream, 16,
            "the compressed data holds a bit pattern that begins no code, or a sample out of range"),
    decoded(pef, raw_kind::pef_huffman, pef_stream_ends, 17, "the compressed data ends before the last pixel"),
    written(pef, write_cannot_create, 101, cannot_create_words),
    written(pef, write_failed, 102, write_failed_words),
    written(pef, write_empty_plane, 103, empty_plane_words),
    // CRW
    stopped(crw, road_stage::open, 1, cannot_open_words),
    walked(crw, crw_bad_byte_order, 2, "the file's byte-order mark is neither \"II\" nor \"MM\""),
    walked(crw, crw_bad_signature, 3, "the file has no \"HEAPCCDR\" signature"),
    walked(crw, crw_root_table_outside, 11, "the root heap's table lies outside the file"),
    walked(crw, crw_records_past_end, 12, "the root heap's record table runs past the end of the file"),
    walked(crw, crw_heaps_runaway, 13, "the heaps nest more than 64 deep or hold more than 100,000 records"),
    walked(crw, crw_no_sensor_size, 14, "the heaps hold no sensor size (no size record, or a width or height of 0)"),
    // A walked CRW always has a size (14 otherwise): no entry of its own.
    stopped(crw, road_stage::layout, 20,
            "the image is of a kind this program does not read (no raw data, or a width or sample count it does not "
            "take)"),
    decoded(crw, raw_kind::crw_compressed, crw_not_readable, 20, "the image is of a kind this program does not read"),
    stopped(crw, road_stage::too_large, 21, too_large_words),
    decoded(crw, raw_kind::crw_compressed, crw_too_large, 21, too_large_words),
    decoded(crw, raw_kind::crw_compressed, crw_data_ends, 22, data_ends_words),
    decoded(crw, raw_kind::crw_compressed, crw_bad_stream, 23, "the compressed data is damaged"),
    written(crw, write_cannot_create, 101, cannot_create_words),
    written(crw, write_failed, 102, write_failed_words),
    written(crw, write_empty_plane, 103, empty_plane_words),
    // Every input: the name and the path, looked at before any reader.
    stopped(status_input::any, road_stage::open, status_bad_extension,
            "the name ends in none of NEF, nef, PEF, pef, CRW, crw"),
    stopped(status_input::any, road_stage::open, status_path_too_long, "a path is longer than the system takes"),
};

static_assert(pef_huffman_too_large == pef_too_large, "one memory status for both PEF decoders");

// A stage's number where no entry holds: CRW's size (a walked CRW always
// has one), and a status the stage's entries do not list. The road's own
// stops print their entry's number; a status s of the walk, a decoder or
// the writer prints as the stage's base + s, as its entries do.
struct unlisted_numbers {
  status_input input;
  int size;    // the raw image has no width or no height
  int walk;    // base of the walk's statuses
  int decode;  // base of the decoders' statuses
  int write;   // base of the writer's statuses
};
constexpr unlisted_numbers unlisted[] = {
    {nef, 201, 100, 200, 300},
    {pef, 1, 0, 0, 100},
    {crw, crw_not_readable, 0, 0, 100},
};

status_input input_of(raw_format format) { return traits_of(format).input; }

bool has_status(road_stage stage) {
  return stage == road_stage::walk || stage == road_stage::decode || stage == road_stage::write;
}

int unlisted_number(status_input input, const road_result& r) {
  for (const unlisted_numbers& u : unlisted) {
    if (u.input != input) continue;
    switch (r.stage) {
      case road_stage::walk: return u.walk + r.status;
      case road_stage::decode: return u.decode + r.status;
      case road_stage::write: return u.write + r.status;
      case road_stage::size: return u.size;
      default: return 0;
    }
  }
  return 0;
}

}  // namespace

const status_entry* status_entries(std::size_t* count) {
  *count = sizeof entries / sizeof entries[0];
  return entries;
}

const status_entry* find_status_entry(raw_format format, const road_result& result) {
  const status_input input = input_of(format);
  const status_entry* general = nullptr;
  for (const status_entry& e : entries) {
    if (e.input != input || e.stage != result.stage) continue;
    if (has_status(result.stage) && e.status != result.status) continue;
    if (e.kind == any_kind) {
      if (general == nullptr) general = &e;
    } else if (result.kind_known && e.kind == static_cast<int>(result.kind)) {
      return &e;
    }
  }
  return general;
}

int printed_status(raw_format format, const road_result& result) {
  if (result.stage == road_stage::done) return 0;
  if (const status_entry* e = find_status_entry(format, result)) return e->number;
  return unlisted_number(input_of(format), result);
}

bool is_memory_status(raw_format format, int printed) {
  const status_input input = input_of(format);
  for (const status_entry& e : entries)
    if (e.input == input && e.number == printed && e.words == too_large_words) return true;
  return false;
}

const char* status_words(raw_format format, const road_result& result) {
  if (const status_entry* e = find_status_entry(format, result)) return e->words;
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
