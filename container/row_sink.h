#pragma once
// Where a decoder's samples go. The output side makes the sink: it says
// which part of the mosaic it keeps (geometry) and how a decoded value looks
// in the output (table: the gain and the output's byte order). A decoder
// fills it row by row, in order, and never learns what the output is.
#include <cstddef>
#include <cstdint>

namespace kelvane {

// An output sample as it lies in memory, ready to be written.
using output_sample = std::uint16_t;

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

// Values a sink's table covers: every 16-bit value.
constexpr std::size_t sink_table_size = 65536;

class row_sink {
 public:
  virtual ~row_sink() = default;

  // Room for the next kept row's geometry.out_width samples; row_done()
  // hands it over. Kept rows come in order.
  virtual output_sample* row() = 0;
  virtual void row_done() = 0;
  // Output samples made elsewhere, in order; they may begin and end anywhere
  // in a row.
  virtual void write_samples(const output_sample* samples, std::size_t count) = 0;

  plane_geometry geometry;
  // table[v]: decoded value v as it goes out (sink_table_size entries).
  const output_sample* table = nullptr;
};

// Hands mosaic row y of plain values to the sink when its geometry keeps
// the row: each kept value through the sink's table.
inline void put_mosaic_row(const std::uint16_t* row, std::uint32_t y, row_sink& sink) {
  const plane_geometry& g = sink.geometry;
  if (!g.keeps_row(y)) return;
  const output_sample* table = sink.table;
  output_sample* o = sink.row();
  if (g.whole_mosaic) {
    for (std::uint32_t x = 0; x < g.out_width; ++x) o[x] = table[row[x]];
  } else {
    const std::uint16_t* in = row + g.column_offset;
    for (std::uint32_t k = 0; k < g.out_width; ++k) o[k] = table[in[2 * std::size_t{k}]];
  }
  sink.row_done();
}

// Hands a run of n plain values of mosaic row y, from column x0 (even) on,
// to the sink when its geometry keeps the row: the kept values through the
// sink's table, as output samples in out (room for n), then to
// write_samples. A row given run by run, in order, goes out as put_mosaic_row
// gives it whole.
inline void put_mosaic_run(const std::uint16_t* values, std::uint32_t y, std::uint32_t x0, std::uint32_t n,
                           row_sink& sink, output_sample* out) {
  const plane_geometry& g = sink.geometry;
  if (!g.keeps_row(y)) return;
  const output_sample* table = sink.table;
  std::size_t count = 0;
  if (g.whole_mosaic) {
    for (std::uint32_t x = 0; x < n; ++x) out[x] = table[values[x]];
    count = n;
  } else {
    // Plane columns k with 2k + column_offset in [x0, x0 + n), below out_width.
    const std::uint32_t first = x0 / 2;
    if (first >= g.out_width) return;
    const std::uint64_t end = (std::uint64_t{x0} + n - g.column_offset + 1) / 2;
    const std::uint32_t last = static_cast<std::uint32_t>(end < g.out_width ? end : g.out_width);
    const std::uint16_t* in = values + g.column_offset;
    for (std::uint32_t k = first; k < last; ++k) out[count++] = table[in[2 * std::size_t{k - first}]];
  }
  if (count != 0) sink.write_samples(out, count);
}

}  // namespace kelvane
