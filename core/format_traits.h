#pragma once
// Each format described once: how its files are known by name, read,
// converted, named and numbered. The road, the program and the library ask
// this table and never tell the formats apart themselves; a new format is
// one more entry here (and its walk, its decoder and its entries in the
// status table, core/status_table.cpp).
#include <cstddef>
#include <cstdint>

#include "container/raw_image_info.h"
#include "decode/raw_layout.h"
#include "tiff_out/plane_output.h"

namespace kelvane {

class input_file;

// Who a status entry is for: one format, or every input (the front end's
// own numbers, which come before any reader).
enum class status_input { nef, pef, crw, any };

struct format_traits {
  raw_format format;
  const char* name;        // "NEF": --info's format, and the messages' word for its files
  const char* endings[2];  // the last three characters of a name that choose it
  // The walk or heap reader that fills the record: 0 or its own status.
  int (*walk)(input_file& file, raw_image_info* info);
  layout_chooser choose_layout;
  // The output's geometry for a plane selector.
  plane_geometry (*geometry)(std::uint32_t width, std::uint32_t height, std::uint32_t plane_selector);
  // False: the output is named after its input even with "-o" (only an
  // output folder of a run of several names it).
  bool takes_output_name;
  // True: only measured, unless its images are asked for ("-crw").
  bool measured_unless_asked;
  // True: "-a" writes a plane, not the whole mosaic (the program warns).
  bool whole_mosaic_is_a_plane;
  // Once converting: the report's fields taken from the format's own
  // records (null: the walk's as they are).
  void (*report_fields)(raw_image_info* info);
  status_input input;  // its entries in the status table
};

// Every format, in the order of raw_format.
const format_traits* format_table(std::size_t* count);

// The traits of a format (none: NEF's, whose numbers none of the front
// end's statuses reach).
const format_traits& traits_of(raw_format format);

// The format the last three characters of name choose, or none.
raw_format choose_format(const char* name);

// Whether files of the format are converted: always, or when their images
// are asked for.
inline bool format_converts(const format_traits& t, bool images_asked) {
  return !t.measured_unless_asked || images_asked;
}

// What each decoder kind tells the program and the library.
struct kind_traits {
  raw_kind kind;
  const char* name;  // --info's kind
  // Significant bits per sample as the layout says.
  unsigned (*sample_bits)(const raw_layout& layout);
  // Bits more that the data itself holds beside each value (null: none).
  unsigned (*extra_bits)(input_file& file);
  // The largest value decoded (null: 2^bits - 1).
  std::uint32_t (*white_level)(const raw_layout& layout);
};

// Every kind, in the order of raw_kind.
const kind_traits* kind_table(std::size_t* count);
const kind_traits& traits_of(raw_kind kind);

}  // namespace kelvane
