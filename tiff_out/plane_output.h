#pragma once
// The output of one conversion as the decoders produce it: rows of samples
// that are already scaled by the gain and in the file's big-endian order,
// gathered into blocks and written behind the 162-byte header.
//
// The file is created when the output begins, but whatever goes wrong on the
// output side is only reported by finish(), after the decoder has had its
// say: a decoder's own status always comes first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tiff_out/tiff_layout.h"

namespace kelvane {

// Writer status: the selected plane has no pixels (a mosaic of one row or
// one column); nothing is written.
constexpr int write_empty_plane = 3;

// What part of a width x height mosaic goes out.
struct plane_geometry {
  bool whole_mosaic = false;
  std::uint32_t row_offset = 0;     // plane rows are mosaic rows 2r + row_offset
  std::uint32_t column_offset = 0;  // plane columns are mosaic columns 2k + column_offset
  std::uint32_t out_width = 0;
  std::uint32_t out_height = 0;

  // True when mosaic row y is written: every row of the whole mosaic, else
  // the rows of the plane's parity that make whole plane rows.
  bool keeps_row(std::uint32_t y) const {
    if (out_width == 0) return false;
    return whole_mosaic || ((y & 1u) == row_offset && (y >> 1) < out_height);
  }
};

// NEF: selectors 0 to 9 a plane (width/2 x height/2), 10 and above the whole mosaic.
plane_geometry nef_plane_geometry(std::uint32_t width, std::uint32_t height, std::uint32_t plane_selector);
// PEF: always a plane; selectors of 10 and above pick one by the same rule.
plane_geometry pef_plane_geometry(std::uint32_t width, std::uint32_t height, std::uint32_t plane_selector);

// Encoded output samples: big-endian 16-bit values as they lie in memory.
using output_sample = std::uint16_t;

// The sample v scaled by the gain, as it lies in the output file.
output_sample to_output_sample(std::uint16_t v, double gain);

// table[v] = to_output_sample(map[v], gain) for v below count (map null: the
// identity).
void build_output_table(const std::uint16_t* map, std::size_t count, double gain, output_sample* table);

class plane_output;

// Hands mosaic row y (plain values) to the output when the geometry keeps
// it, each kept value through the output table.
void put_mosaic_row(const std::uint16_t* row, std::uint32_t y, const plane_geometry& g, const output_sample* table,
                    plane_output* out);

class plane_output {
 public:
  // Makes the output name (output_name when not empty, else the input path
  // and ".TIF"), creates the file and writes the header. Never fails here.
  void begin(const char* input_path, const char* output_name, std::uint32_t out_width, std::uint32_t out_height);

  // Room for the next row of out_width samples; row_done() hands it over.
  output_sample* next_row() { return block_.data() + filled_; }
  void row_done();

  // Samples encoded elsewhere, in order; they may begin and end anywhere
  // in a row.
  void write_samples(const output_sample* samples, std::size_t count);

  // Writes what is left and moves the file into place: write_ok,
  // write_cannot_create, write_failed or write_empty_plane. A file that is
  // not finished is removed.
  int finish();

 private:
  void flush();
  int status_ = write_ok;
  output_file file_;
  std::uint32_t out_width_ = 0;
  std::vector<output_sample> block_;
  std::size_t filled_ = 0;  // samples in block_
};

}  // namespace kelvane
