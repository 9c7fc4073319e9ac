#pragma once
// A row sink that keeps what a decoder hands it: the kept rows' samples in
// order, each through an identity table, so the plain decoded values come
// out. For the whole mosaic or any plane.
#include <cstdint>
#include <vector>

#include "container/row_sink.h"

namespace kelvane::test {

// The geometry of the plane at mosaic rows 2r + row_offset and columns
// 2k + column_offset of a width x height mosaic.
inline plane_geometry plane_of(std::uint32_t width, std::uint32_t height, std::uint32_t row_offset,
                               std::uint32_t column_offset) {
  plane_geometry g;
  g.row_offset = row_offset;
  g.column_offset = column_offset;
  g.out_width = width / 2;
  g.out_height = height / 2;
  return g;
}

inline plane_geometry whole_mosaic_of(std::uint32_t width, std::uint32_t height) {
  plane_geometry g;
  g.whole_mosaic = true;
  g.out_width = width;
  g.out_height = height;
  return g;
}

// What a geometry keeps of a whole mosaic (the mosaic's rows, row by row,
// complete rows only).
inline std::vector<std::uint16_t> kept_part(const std::vector<std::uint16_t>& mosaic, std::uint32_t width,
                                            const plane_geometry& g) {
  std::vector<std::uint16_t> out;
  const std::uint32_t rows = width == 0 ? 0 : static_cast<std::uint32_t>(mosaic.size() / width);
  for (std::uint32_t y = 0; y < rows; ++y) {
    if (!g.keeps_row(y)) continue;
    for (std::uint32_t k = 0; k < g.out_width; ++k)
      out.push_back(mosaic[std::size_t{y} * width + (g.whole_mosaic ? k : 2 * k + g.column_offset)]);
  }
  return out;
}

class collecting_sink final : public row_sink {
 public:
  explicit collecting_sink(const plane_geometry& g) : identity_(sink_table_size), row_(g.out_width + 1) {
    geometry = g;
    for (std::size_t v = 0; v < identity_.size(); ++v) identity_[v] = static_cast<output_sample>(v);
    table = identity_.data();
  }
  output_sample* row() override { return row_.data(); }
  void row_done() override {
    samples.insert(samples.end(), row_.begin(), row_.begin() + geometry.out_width);
    ++rows;
  }
  void write_samples(const output_sample* s, std::size_t count) override { samples.insert(samples.end(), s, s + count); }

  std::vector<std::uint16_t> samples;
  std::uint32_t rows = 0;

 private:
  std::vector<output_sample> identity_;
  std::vector<output_sample> row_;
};

}  // namespace kelvane::test
