#pragma once
// The per-file raw image record: what a container reader learned about a raw
// file, handed on to the decoders, the writers and the final report.
#include <cstdint>
#include <variant>
#include <vector>

#include "container/byte_order.h"

namespace kelvane {

// NEF: the curve block of the maker note.
struct nef_record {
  // The curve block's version bytes (element 0, high byte first), the four
  // start values (1 to 4) and the number of curve points (5); big-endian in
  // every file.
  std::uint16_t curve_header[6] = {};
  // The curve block's points, curve_header[5] values; empty when the file
  // has none. The layout takes them over (decode/raw_layout.h).
  std::vector<std::uint16_t> curve;
  // The 16-bit value at byte 562 of the curve block (0 when the block is
  // shorter): the row from which an interpolated-curve file switches code.
  std::uint16_t curve_split_row = 0;
};

// PEF: the maker note's code table (tag 0x0220) as its bytes; empty when
// the file has none or was not searched for it.
struct pef_record {
  std::vector<std::uint8_t> code_table;
};

// CRW: the heap records the image is decoded from, noted by the heap walk
// at any depth (the last one visited of each type counts) and set, as width
// and height are, only when the reading succeeds. Each is taken only when
// its data lies wholly inside its heap and the file.
struct crw_record {
  bool has_raw = false;          // a raw data record (0x2005)
  std::uint32_t raw_offset = 0;  // its data's file position
  std::uint32_t raw_length = 0;  // its data's length in bytes
  bool has_table_set = false;    // a decoder table record (0x1835)
  std::uint32_t table_set = 0;   // its 32-bit value as stored
  char make[32] = {};   // the make/model record's (0x080a) two texts,
  char model[64] = {};  // cut to fit and always zero-terminated
};

struct raw_image_info {
  std::uint32_t width = 0;        // samples per row
  std::uint32_t height = 0;       // rows
  std::uint32_t byte_count = 0;   // bytes of raw data (compressed NEF)
  std::uint32_t data_offset = 0;  // first byte of raw data, from the start of the file
  std::uint32_t compression = 0;  // the Compression entry's value field, read as one 32-bit number
  // The BitsPerSample entry's value field, by the same rule (12 arrives as 12
  // from "II" files and as 0xC0000 from "MM" files); 0 when the file has none.
  std::uint32_t bits_per_sample = 0;
  // The CFAPattern entry (tag 33422, four bytes): cfa_pattern[2 * row + column]
  // is the colour at that position of each 2 x 2 cell, 0 red, 1 green, 2
  // blue. Only read, never checked by a conversion; has_cfa_pattern is false
  // when no directory holds one of four bytes, each 0 to 2.
  std::uint8_t cfa_pattern[4] = {};
  bool has_cfa_pattern = false;
  char model[64] = {};  // camera model text, always zero-terminated
  // The file's byte-order mark is "MM": its numbers, and the 16-bit words of
  // uncompressed data, are big-endian.
  bool big_endian = false;
  // The format's own records, as its walk filled them (an empty NEF record
  // before any walk).
  std::variant<nef_record, pef_record, crw_record> own;

  // The format's own records, made the ones the record holds (empty) when it
  // held another format's.
  nef_record& nef() { return own_record<nef_record>(); }
  pef_record& pef() { return own_record<pef_record>(); }
  crw_record& crw() { return own_record<crw_record>(); }
  // The same to read: an empty one when the record holds another format's.
  const nef_record& nef() const { return own_record<nef_record>(); }
  const pef_record& pef() const { return own_record<pef_record>(); }
  const crw_record& crw() const { return own_record<crw_record>(); }

 private:
  template <class R>
  R& own_record() {
    if (!std::holds_alternative<R>(own)) own.emplace<R>();
    return std::get<R>(own);
  }
  template <class R>
  const R& own_record() const {
    static const R none{};
    const R* r = std::get_if<R>(&own);
    return r != nullptr ? *r : none;
  }
};

// Frees what the format's own records hold beyond their fixed fields (a
// NEF's curve points, a PEF's code table); the road does it on every outcome.
inline void release_own_records(raw_image_info* info) {
  if (nef_record* nef = std::get_if<nef_record>(&info->own)) std::vector<std::uint16_t>().swap(nef->curve);
  if (pef_record* pef = std::get_if<pef_record>(&info->own)) std::vector<std::uint8_t>().swap(pef->code_table);
}

// True when a value field, read as one 32-bit number, holds the 16-bit
// value: a SHORT's value arrives unchanged from "II" files and times 65536
// from "MM" files (a LONG's value unchanged from both).
constexpr bool holds_short_value(std::uint32_t field, std::uint16_t value) {
  return field == value || field == (std::uint32_t{value} << 16);
}

// Back to the empty record: numbers zero, no format's records, empty model.
inline void clear_raw_image_info(raw_image_info* info) { *info = raw_image_info{}; }

}  // namespace kelvane
