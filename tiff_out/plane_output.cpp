#include "tiff_out/plane_output.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "container/byte_order.h"

namespace kelvane {

namespace {

// About 256 KiB of samples per write, and never less than one row.
constexpr std::size_t block_samples = std::size_t{128} << 10;

plane_geometry plane_of(std::uint32_t width, std::uint32_t height, std::uint32_t plane_selector, bool whole) {
  plane_geometry g;
  g.whole_mosaic = whole;
  g.row_offset = (plane_selector & 1u) ? 0u : 1u;
  g.column_offset = plane_selector <= 1 ? 0u : 1u;
  g.out_width = whole ? width : width / 2;
  g.out_height = whole ? height : height / 2;
  return g;
}

}  // namespace

plane_geometry nef_plane_geometry(std::uint32_t width, std::uint32_t height, std::uint32_t plane_selector) {
  return plane_of(width, height, plane_selector, plane_selector >= 10);
}

plane_geometry pef_plane_geometry(std::uint32_t width, std::uint32_t height, std::uint32_t plane_selector) {
  return plane_of(width, height, plane_selector, false);
}

output_sample to_output_sample(std::uint16_t v, double gain) {
  const std::uint16_t scaled = gain == 1.0 ? v : encode_sample(v, gain);
  std::uint8_t bytes[2];
  store_u16_be(bytes, scaled);
  output_sample out;
  std::memcpy(&out, bytes, sizeof out);
  return out;
}

void build_output_table(const std::uint16_t* map, std::size_t count, double gain, output_sample* table) {
  for (std::size_t v = 0; v < count; ++v)
    table[v] = to_output_sample(map ? map[v] : static_cast<std::uint16_t>(v), gain);
}

void put_mosaic_row(const std::uint16_t* row, std::uint32_t y, const plane_geometry& g, const output_sample* table,
                    plane_output* out) {
  if (!g.keeps_row(y)) return;
  output_sample* o = out->next_row();
  if (g.whole_mosaic) {
    for (std::uint32_t x = 0; x < g.out_width; ++x) o[x] = table[row[x]];
  } else {
    const std::uint16_t* in = row + g.column_offset;
    for (std::uint32_t k = 0; k < g.out_width; ++k) o[k] = table[in[2 * std::size_t{k}]];
  }
  out->row_done();
}

void plane_output::begin(const char* input_path, const char* output_name, std::uint32_t out_width,
                         std::uint32_t out_height) {
  out_width_ = out_width;
  filled_ = 0;
  if (out_width == 0 || out_height == 0) {
    // Nothing to write: rows that still come are taken and dropped.
    status_ = write_empty_plane;
    block_.assign(std::max<std::size_t>(1, out_width), 0);
    return;
  }
  const std::size_t rows =
      std::min<std::size_t>(out_height, std::max<std::size_t>(1, block_samples / out_width));
  block_.assign(rows * std::size_t{out_width}, 0);

  std::string name;
  status_ = write_ok;
  if (!make_output_name(input_path, output_name, &name) || file_.create(name) != write_ok) {
    status_ = write_cannot_create;
    return;
  }
  std::uint8_t header[tiff_header_size];
  fill_tiff_header(out_width, out_height, header);
  file_.write(header, sizeof header);
}

void plane_output::flush() {
  if (status_ == write_ok && filled_ != 0) file_.write(block_.data(), filled_ * sizeof(output_sample));
  filled_ = 0;
}

void plane_output::row_done() {
  if (status_ == write_empty_plane) return;
  filled_ += out_width_;
  if (filled_ + out_width_ > block_.size()) flush();
}

void plane_output::write_samples(const output_sample* samples, std::size_t count) {
  if (status_ != write_ok) return;
  flush();
  file_.write(samples, count * sizeof(output_sample));
}

int plane_output::finish() {
  if (status_ != write_ok) return status_;
  flush();
  return file_.commit();
}

}  // namespace kelvane
