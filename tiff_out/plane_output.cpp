/*
 * Scales samples by the gain, gathers them into blocks and hands these to the output file behind
 * its header. A caller starts with begin, which sizes the block and fixes the header, then
 * delivers samples through row and row_done or through write_samples, and ends with commit. Both
 * ways of delivering fill the same block, and flush empties it.
 */
#include "tiff_out/plane_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "container/byte_order.h"

namespace kelvane {

namespace {

// About 256 KiB of samples per write.
constexpr std::size_t block_samples = std::size_t{128} << 10;

// Odd selectors start at row 0 and even ones at row 1; selectors 0 and 1 start at column 0 and the
// rest at column 1. So 0 gives row 1, column 0, while 3 and 5 both give row 0, column 1. Halving
// drops the last row or column of an odd size.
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
  // Storing bytes and copying them back gives a value whose memory is big-endian on any host, so
  // blocks can be written unconverted.
  store_u16_be(bytes, scaled);
  output_sample out;
  std::memcpy(&out, bytes, sizeof out);
  return out;
}

void build_output_table(const std::uint16_t* map, std::size_t count, double gain, output_sample* table) {
  for (std::size_t v = 0; v < count; ++v)
    table[v] = to_output_sample(map ? map[v] : static_cast<std::uint16_t>(v), gain);
}

std::uint64_t output_file_bytes(const plane_geometry& g) {
  return tiff_header_size + 2 * std::uint64_t{g.out_width} * g.out_height;
}

int plane_output::begin(const char* input_path, const char* output_name, const plane_geometry& g,
                        double gain) {
  if (g.out_width == 0 || g.out_height == 0) return write_empty_plane;
  // A classic TIFF's offsets are 32-bit.
  if (output_file_bytes(g) > 0xFFFFFFFFu) return write_too_large;
  geometry = g;
  filled_ = 0;
  clipped_ = 0;
  error_ = 0;
  count_clipped_ = gain > 1.0;
  // Whole rows per block when they fit; a wider row goes out in pieces.
  const std::size_t width = g.out_width;
  // A width of 6000 gives 131072 / 6000 = 21 rows, a block of 126000 samples.
  block_size_ = width <= block_samples ? std::min<std::size_t>(g.out_height, block_samples / width) * width
                                       : block_samples;
  table_.reset(new (std::nothrow) output_sample[sink_table_size]);
  block_.reset(new (std::nothrow) output_sample[block_size_]);
  if (!table_ || !block_) return write_too_large;
  build_output_table(nullptr, sink_table_size, gain, table_.get());
  table = table_.get();

  std::string name;
  if (!make_output_name(input_path, output_name, &name)) {
    error_ = ENAMETOOLONG;
    return write_cannot_create;
  }
  if (const int s = file_.create(name); s != write_ok) return s;
  std::uint8_t header[tiff_header_size];
  fill_tiff_header(g.out_width, g.out_height, header);
  // A failed header write is not reported here; the file remembers it and commit returns it.
  file_.write(header, sizeof header);
  return write_ok;
}

void plane_output::flush() {
  if (count_clipped_) {
    const output_sample* b = block_.get();
    std::uint64_t held = 0;
    // 0xFFFF reads the same in either byte order, so the stored samples can be compared directly.
    for (std::size_t i = 0; i < filled_; ++i) held += b[i] == 0xFFFFu;
    clipped_ += held;
  }
  if (filled_ != 0) file_.write(block_.get(), filled_ * sizeof(output_sample));
  filled_ = 0;
}

output_sample* plane_output::row() {
  const std::size_t width = geometry.out_width;
  if (width > block_size_) {
    // A row wider than a block, asked for whole: room of its own.
    if (!wide_row_) wide_row_.reset(new output_sample[width]);
    return wide_row_.get();
  }
  // Flushing first keeps the row in one piece. The pointer is good only until the block is
  // flushed, and filled_ does not move until row_done.
  if (filled_ + width > block_size_) flush();
  return block_.get() + filled_;
}

void plane_output::row_done() {
  if (geometry.out_width > block_size_)
    write_samples(wide_row_.get(), geometry.out_width);
  else
    filled_ += geometry.out_width;
}

void plane_output::write_samples(const output_sample* samples, std::size_t count) {
  while (count != 0) {
    // A full block is flushed only when more samples come, so n is at least 1. From an empty block
    // of 131072, 300000 samples go in as 131072, 131072 and 37856.
    if (filled_ == block_size_) flush();
    const std::size_t n = std::min(count, block_size_ - filled_);
    std::memcpy(block_.get() + filled_, samples, n * sizeof(output_sample));
    filled_ += n;
    samples += n;
    count -= n;
  }
}

int plane_output::commit() {
  // The last block, often partly filled, must go out before the file is moved into place.
  flush();
  return file_.commit();
}

}  // namespace kelvane
