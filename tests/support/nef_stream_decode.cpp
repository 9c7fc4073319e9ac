/*
 * Runs the stream decoders on bytes in memory and collects their rows in a caller's array. The
 * layout entry point builds a lookup table and a stream setup, then hands both decoders one sink
 * whose write position moves on with each row. A parallel run comes first when more than one
 * thread is available; the serial decoder does the work otherwise, or finishes it when memory ran
 * out.
 */
#include "tests/support/nef_stream_decode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decode/bit_reader.h"
#include "decode/decoder_threads.h"
#include "decode/nef_compressed.h"
#include "decode/nef_rows.h"
#include "decode/skipping_sink.h"

namespace kelvane::test {

namespace {

// A whole mosaic of plain samples in memory, written in place.
class memory_sink final : public row_sink {
 public:
  memory_sink(std::uint16_t* samples, std::uint32_t width) : next_(samples), width_(width) {}
  output_sample* row() override { return next_; }
  void row_done() override { next_ += width_; }
  // Moves on by count, not by a row, so the array must have room for all that is written; no bound
  // is checked here.
  void write_samples(const output_sample* samples, std::size_t count) override {
    next_ = std::copy(samples, samples + count, next_);
  }

 private:
  std::uint16_t* next_;
  std::uint32_t width_;
};

}  // namespace

parallel_result decode_stream_parallel(const std::uint8_t* data, std::size_t size, const nef_stream_setup& setup,
                                       unsigned threads, row_sink& sink, std::size_t chunk_bytes) {
  const stream_reader read = [data, size](std::uint64_t at, std::size_t n, std::uint8_t* into) {
    // Testing at first keeps size - at from wrapping below zero. With size 10, a read of 4 at 8
    // gives 2 bytes, and one at 12 gives 0.
    const std::size_t k = at >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at));
    if (k != 0) std::memcpy(into, data + at, k);
    return k;
  };
  return read_and_decode_parallel(size, read, setup, threads, sink, chunk_bytes);
}

int decode_nef_layout_stream(const std::uint8_t* data, std::size_t size, const kelvane::raw_image_info* info,
                             const kelvane::nef_layout& layout, unsigned threads, std::uint16_t* samples,
                             std::size_t chunk_bytes) {
  // One entry per 16-bit value, so no such value can index past the end.
  std::vector<std::uint16_t> lookup(65536);
  build_nef_lookup(info, layout, lookup.data());
  plane_geometry whole;
  whole.whole_mosaic = true;
  whole.out_width = info->width;
  whole.out_height = info->height;
  const nef_stream_setup setup =
      make_stream_setup(info->width, info->height, info->nef().curve_header, layout, lookup.data(), whole);
  memory_sink sink(samples, info->width);
  threads = decoder_threads(threads);
  parallel_result parallel;
  if (threads > 1) {
    parallel =
        decode_stream_parallel(data, size, setup, threads, sink, chunk_bytes ? chunk_bytes : parallel_chunk_bytes);
    if (parallel.end == parallel_end::done) return parallel.status;
  }
  // Serially: the whole stream, or what a parallel run that ran out of
  // memory left.
  bit_reader bits(data, size);
  if (parallel.end != parallel_end::out_of_memory) return decode_stream_serial(bits, setup, sink);
  // The serial run starts again at the first bit, while sink already stands behind what was
  // delivered; rest drops that much so nothing is stored twice.
  skipping_row_sink rest(sink, parallel.delivered);
  if (!rest.ready()) return nef_too_large;
  return decode_stream_serial(bits, setup, rest);
}

int decode_nef_stream(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                      std::uint16_t start_value, std::uint16_t* samples) {
  kelvane::raw_image_info info;
  info.width = width;
  info.height = height;
  // The start value reaches make_stream_setup through curve_header.
  info.nef().curve_header[1] = start_value;
  kelvane::nef_layout layout;
  layout.data = nef_data::compressed;
  layout.first_layout = true;
  return decode_nef_layout_stream(data, size, &info, layout, 1, samples);
}

}  // namespace kelvane::test
