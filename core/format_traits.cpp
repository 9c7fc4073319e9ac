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
#include "decode/pef_load.h"
#include "platform/path.h"

namespace kelvane {

namespace {

int walk_nef(input_file& file, raw_image_info* info) { return walk_tiff_directories(file, tiff_walk_kind::nef, info); }
int walk_pef(input_file& file, raw_image_info* info) { return walk_tiff_directories(file, tiff_walk_kind::pef, info); }
int walk_crw(input_file& file, raw_image_info* info) { return read_crw_header(file, info); }

// A CRW file converted: its report shows the camera's model and where the
// raw data lies, as a NEF's does.
void take_crw_report_fields(raw_image_info* info) {
  std::memcpy(info->model, info->crw_model, sizeof info->model);
  info->model[sizeof info->model - 1] = '\0';
  info->data_offset = info->crw_raw_offset;
}

// NEF: the walk's statuses from 101, the decoders' from 201, the writer's
// from 301.
constexpr int nef_walk_offset = 100;
constexpr int nef_decode_offset = 200;
constexpr int nef_write_offset = 300;
// PEF and CRW: the walk's and the decoders' statuses show as they are (a
// PEF decoder's: the packed road's 2 and 4, the compressed road's 2, 16 and
// 17; a CRW reader's 1 to 3 and 11 to 14, below the conversion's own 20 to
// 23), the writer's from 101.
constexpr int own_numbers = 0;
constexpr int later_write_offset = 100;
// NEF's and PEF's own numbers of the road's checks.
constexpr int nef_empty_image = nef_decode_offset + 1;
constexpr int pef_empty_image = 1;
constexpr int pef_unsupported = 5;
static_assert(pef_huffman_too_large == pef_too_large, "one too-large number for both PEF roads");
static_assert(crw_no_sensor_size < crw_not_readable, "the reader's numbers stay below the conversion's");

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
     .input = status_input::nef,
     .numbers = {.walk_offset = nef_walk_offset,
                 .decode_offset = nef_decode_offset,
                 .write_offset = nef_write_offset,
                 .cannot_open = nef_walk_offset + walk_cannot_open,
                 .empty_image = nef_empty_image,
                 .unsupported = nef_decode_offset + nef_unsupported,
                 // Before the layout is known, the compressed decoder's number.
                 .too_large = nef_decode_offset + nef_too_large}},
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
     .input = status_input::pef,
     .numbers = {.walk_offset = own_numbers,
                 .decode_offset = own_numbers,
                 .write_offset = later_write_offset,
                 .cannot_open = walk_cannot_open,
                 .empty_image = pef_empty_image,
                 .unsupported = pef_unsupported,
                 .too_large = pef_too_large}},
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
     .input = status_input::crw,
     .numbers = {.walk_offset = own_numbers,
                 .decode_offset = own_numbers,
                 .write_offset = later_write_offset,
                 .cannot_open = crw_cannot_open,
                 .empty_image = crw_not_readable,
                 .unsupported = crw_not_readable,
                 .too_large = crw_too_large}},
};
constexpr bool formats_in_order() {
  std::size_t i = 0;
  for (const format_traits& t : formats)
    if (static_cast<std::size_t>(t.format) != i++) return false;
  return i == static_cast<std::size_t>(raw_format::none);
}
static_assert(formats_in_order(), "one entry per format, in the order of raw_format");

unsigned nef_bits(const raw_layout& layout) { return layout.nef.bits; }
unsigned twelve_bits(const raw_layout&) { return 12; }
unsigned pef_bits(const raw_layout& layout) { return layout.pef_bits; }
unsigned ten_bits(const raw_layout&) { return 10; }

// Two low bits beside each 10-bit value, read from the bytes before the
// stream as the decoder reads them, make 12-bit samples.
unsigned crw_low_bits(input_file& file) { return crw_has_low_bits(file) ? 2 : 0; }

// The largest value a compressed NEF's curve gives.
std::uint32_t curve_white_level(const raw_layout& layout) {
  std::vector<std::uint16_t> lookup(65536);
  build_nef_lookup(layout.curve_header, layout.curve, layout.nef, lookup.data());
  return *std::max_element(lookup.begin(), lookup.end());
}

constexpr kind_traits kinds[] = {
    {raw_kind::nef_packed_12, "nef_packed_12", twelve_bits, nullptr, nullptr, nef_decode_offset + unpack_too_large},
    {raw_kind::nef_words, "nef_words", nef_bits, nullptr, nullptr, nef_decode_offset + unpack_too_large},
    {raw_kind::nef_compressed, "nef_compressed", nef_bits, nullptr, curve_white_level,
     nef_decode_offset + nef_too_large},
    {raw_kind::pef_packed, "pef_packed", twelve_bits, nullptr, nullptr, pef_too_large},
    {raw_kind::pef_huffman, "pef_huffman", pef_bits, nullptr, nullptr, pef_huffman_too_large},
    {raw_kind::crw_compressed, "crw_compressed", ten_bits, crw_low_bits, nullptr, crw_too_large},
};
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
  return i < sizeof kinds / sizeof kinds[0] ? kinds[i] : kinds[0];
}

}  // namespace kelvane
