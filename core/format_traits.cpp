/*
 * Holds two constant tables, one row per format and one per decoder kind, whose function pointers
 * let the road walk, lay out and report a file without naming its format. Lookups index the tables
 * by enum value, so the order of the rows matters and is checked at compile time. A value outside
 * a table falls back to its first row.
 */
#include "core/format_traits.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "container/crw_reader.h"
#include "container/input_file.h"
#include "container/tiff_walk.h"
#include "decode/crw_decode.h"
#include "decode/nef_compressed.h"
#include "decode/nef_layout.h"
#include "decode/nef_unpack.h"
#include "decode/pef_huffman.h"
#include "decode/pef_packed.h"
#include "platform/path.h"

namespace kelvane {

namespace {

int walk_nef(input_file& file, raw_image_info* info) { return walk_tiff_directories(file, tiff_walk_kind::nef, info); }
int walk_pef(input_file& file, raw_image_info* info) { return walk_tiff_directories(file, tiff_walk_kind::pef, info); }
int walk_crw(input_file& file, raw_image_info* info) { return read_crw_header(file, info); }

// A CRW file converted: its report shows the camera's model and where the
// raw data lies, as a NEF's does.
void take_crw_report_fields(raw_image_info* info) {
  // The road releases the format's own records when it ends, so what the report needs is copied
  // out here. The copy takes the full size of info->model, so the source must hold at least that
  // many bytes; a longer name is cut and ended by the next line.
  std::memcpy(info->model, info->crw().model, sizeof info->model);
  info->model[sizeof info->model - 1] = '\0';
  info->data_offset = info->crw().raw_offset;
}

// CRW shares the NEF geometry, and its report_fields runs only when images are asked for, since a
// measured file ends the road before that step.
constexpr format_traits formats[] = {
    {.format = raw_format::nef,
     .name = "NEF",
     .endings = {"NEF", "nef"},
     .walk = walk_nef,
     .choose_layout = choose_nef_kind,
     .geometry = nef_plane_geometry,
     .takes_output_name = true,
     .measured_unless_asked = false,
     .whole_mosaic_is_a_plane = false,
     .report_fields = nullptr,
     .input = status_input::nef},
    {.format = raw_format::pef,
     .name = "PEF",
     .endings = {"PEF", "pef"},
     .walk = walk_pef,
     .choose_layout = choose_pef_kind,
     .geometry = pef_plane_geometry,
     .takes_output_name = false,
     .measured_unless_asked = false,
     .whole_mosaic_is_a_plane = true,
     .report_fields = nullptr,
     .input = status_input::pef},
    {.format = raw_format::crw,
     .name = "CRW",
     .endings = {"CRW", "crw"},
     .walk = walk_crw,
     .choose_layout = choose_crw_kind,
     .geometry = nef_plane_geometry,
     .takes_output_name = true,
     .measured_unless_asked = true,
     .whole_mosaic_is_a_plane = false,
     .report_fields = take_crw_report_fields,
     .input = status_input::crw},
};
// Checks position against enum value, then that none directly follows the last row: three rows
// leave i at 3, so none must be 3.
constexpr bool formats_in_order() {
  std::size_t i = 0;
  for (const format_traits& t : formats)
    if (static_cast<std::size_t>(t.format) != i++) return false;
  return i == static_cast<std::size_t>(raw_format::none);
}
static_assert(formats_in_order(), "one entry per format, in the order of raw_format");

// These read one format's part of the layout, so they are reached through the row of the layout's
// own kind.
unsigned nef_bits(const raw_layout& layout) { return layout.nef().bits; }
unsigned twelve_bits(const raw_layout&) { return 12; }
unsigned pef_bits(const raw_layout& layout) { return layout.pef().bits; }
unsigned ten_bits(const raw_layout&) { return 10; }

// Two low bits beside each 10-bit value, read from the bytes before the
// stream as the decoder reads them, make 12-bit samples.
unsigned crw_low_bits(input_file& file) { return crw_has_low_bits(file) ? 2 : 0; }

// The largest value a compressed NEF's curve gives.
std::uint32_t curve_white_level(const raw_layout& layout) {
  // One entry for each 16-bit value, starting at zero, so entries the builder leaves alone cannot
  // raise the maximum.
  std::vector<std::uint16_t> lookup(65536);
  const nef_raw_layout& nef = layout.nef();
  build_nef_lookup(nef.curve_block.curve_header, nef.curve_block.curve, nef, lookup.data());
  return *std::max_element(lookup.begin(), lookup.end());
}

// The last two members may be null, so test them before calling. With no white_level, 12 bits mean
// a largest value of 4095.
constexpr kind_traits kinds[] = {
    {raw_kind::nef_packed_12, "nef_packed_12", twelve_bits, nullptr, nullptr},
    {raw_kind::nef_words, "nef_words", nef_bits, nullptr, nullptr},
    {raw_kind::nef_compressed, "nef_compressed", nef_bits, nullptr, curve_white_level},
    {raw_kind::pef_packed, "pef_packed", twelve_bits, nullptr, nullptr},
    {raw_kind::pef_huffman, "pef_huffman", pef_bits, nullptr, nullptr},
    {raw_kind::crw_compressed, "crw_compressed", ten_bits, crw_low_bits, nullptr},
};
// The end is tied to crw_compressed; a kind added after it needs its row and this end moved
// together.
constexpr bool kinds_in_order() {
  std::size_t i = 0;
  for (const kind_traits& k : kinds)
    if (static_cast<std::size_t>(k.kind) != i++) return false;
  return i == static_cast<std::size_t>(raw_kind::crw_compressed) + 1;
}
static_assert(kinds_in_order(), "one entry per kind, in the order of raw_kind");

}  // namespace

const format_traits* format_table(std::size_t* count) {
  *count = sizeof formats / sizeof formats[0];
  return formats;
}

const format_traits& traits_of(raw_format format) {
  const auto i = static_cast<std::size_t>(format);
  // none is 3, past the last index 2, and so gets the NEF row.
  return i < sizeof formats / sizeof formats[0] ? formats[i] : formats[0];
}

raw_format choose_format(const char* name) {
  for (const format_traits& t : formats)
    for (const char* ending : t.endings)
      if (ends_with3(name, ending)) return t.format;
  return raw_format::none;
}

const kind_traits* kind_table(std::size_t* count) {
  *count = sizeof kinds / sizeof kinds[0];
  return kinds;
}

const kind_traits& traits_of(raw_kind kind) {
  const auto i = static_cast<std::size_t>(kind);
  // A caller can't tell this fallback from a real nef_packed_12, so the kind must be known first.
  return i < sizeof kinds / sizeof kinds[0] ? kinds[i] : kinds[0];
}

}  // namespace kelvane
