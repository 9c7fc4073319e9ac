#pragma once
// What a file's raw data is, chosen once from its record: everything a
// decoder needs to turn the data into mosaic rows, and nothing about where
// the rows go.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "container/raw_image_info.h"
#include "decode/crw_decode.h"
#include "decode/nef_layout.h"
#include "decode/pef_codes.h"

namespace kelvane {

// The formats, each described once by its traits (core/format_traits.h);
// none: a name whose ending chooses no format.
enum class raw_format { nef, pef, crw, none };

// The decoders, one per kind of raw data.
enum class raw_kind {
  nef_packed_12,   // uncompressed NEF, 12-bit samples packed two in three bytes
  nef_words,       // uncompressed NEF, one 16-bit word per sample
  nef_compressed,  // Nikon's prefix-coded differences with a curve
  pef_packed,      // the *ist DS's packed 12-bit data
  pef_huffman,     // Pentax's prefix-coded differences, 12 or 14 bits
  crw_compressed,  // Canon's blocks of 64 coded differences, with or without low bits
};

// NEF: the layout's details, and the curve block as the walk found it
// (taken over from the record).
struct nef_raw_layout : nef_layout {
  nef_record curve_block;
};

// Compressed PEF: bits per sample (12 or 14) and the maker note's codes.
struct pef_raw_layout {
  unsigned bits = 12;
  pef_codes table;
};

struct raw_layout {
  raw_kind kind = raw_kind::nef_packed_12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t byte_count = 0;  // the stream's length (compressed NEF)
  // The format's own part, as its chooser filled it (CRW's: where the raw
  // data lies and which code tables it uses).
  std::variant<nef_raw_layout, pef_raw_layout, crw_layout> own;

  // The format's own part, made the one the layout holds (empty) when it
  // held another format's.
  nef_raw_layout& nef() { return own_part<nef_raw_layout>(); }
  pef_raw_layout& pef() { return own_part<pef_raw_layout>(); }
  crw_layout& crw() { return own_part<crw_layout>(); }
  // The same to read: an empty one when the layout holds another format's.
  const nef_raw_layout& nef() const { return own_part<nef_raw_layout>(); }
  const pef_raw_layout& pef() const { return own_part<pef_raw_layout>(); }
  const crw_layout& crw() const { return own_part<crw_layout>(); }

 private:
  template <class P>
  P& own_part() {
    if (!std::holds_alternative<P>(own)) own.emplace<P>();
    return std::get<P>(own);
  }
  template <class P>
  const P& own_part() const {
    static const P none{};
    const P* p = std::get_if<P>(&own);
    return p != nullptr ? *p : none;
  }
};

// The layout chooser's statuses.
enum class layout_status {
  ok,
  unsupported,  // the raw data is of a kind this program does not read
};

// One format's choice of decoder: sets layout->kind and the format's own
// part from the record (NEF's takes the curve block out of the record,
// whatever it chooses).
using layout_chooser = layout_status (*)(raw_image_info* info, raw_layout* layout);

// The choosers of the formats read today (each format's traits name its own):
// NEF's by choose_nef_layout's table, PEF's by the first directory and the
// maker note, CRW's by crw_not_readable's reasons.
layout_status choose_nef_kind(raw_image_info* info, raw_layout* layout);
layout_status choose_pef_kind(raw_image_info* info, raw_layout* layout);
layout_status choose_crw_kind(raw_image_info* info, raw_layout* layout);

// Fills *layout from the walked record by the format's chooser and the
// fields every layout takes.
layout_status choose_layout(layout_chooser chooser, raw_image_info* info, raw_layout* layout);

}  // namespace kelvane
