#include "decode/nef_compressed.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "container/input_file.h"
#include "decode/decoder_threads.h"
#include "decode/nef_rows.h"
#include "decode/skipping_sink.h"

namespace kelvane {

nef_stream_setup make_stream_setup(std::uint32_t width, std::uint32_t height, const std::uint16_t curve_header[6],
                                   const nef_layout& layout, const output_sample* lut, const plane_geometry& geometry) {
  nef_stream_setup s;
  s.width = width;
  s.height = height;
  s.codes.before = nef_code_table(layout.code).data();
  s.codes.after = nef_code_table(layout.split_code).data();
  s.codes.split_row = layout.split_row;
  for (int p = 0; p < 2; ++p)
    for (int c = 0; c < 2; ++c)
      s.start[p][c] = layout.first_layout ? curve_header[1] : curve_header[1 + 2 * p + c];
  s.out_of_range = static_cast<std::uint16_t>(~((1u << layout.bits) - 1u));
  s.lut = lut;
  s.geometry = geometry;
  return s;
}

namespace {

// Rows with more output samples than this go to the sink in pieces of
// row_piece_samples, so no row is ever held whole.
constexpr std::uint32_t widest_whole_row = std::uint32_t{1} << 16;
constexpr std::size_t row_piece_samples = 4096;

// Decodes one row of width samples as decode_row does, its kept values
// handed to the sink a piece at a time through piece (row_piece_samples).
int decode_row_in_pieces(bit_reader& bits, const code_entry* table, std::uint32_t width, std::uint16_t lead[2],
                         const nef_stream_setup& setup, row_sink& sink, output_sample* piece, std::uint16_t* seen) {
  const plane_geometry& g = setup.geometry;
  const output_sample* lut = setup.lut;
  std::uint16_t chain[2] = {lead[0], lead[1]};
  std::size_t filled = 0;
  int d = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    // Two samples per refill: a refill leaves at least 56 bits, or all the
    // stream has left.
    if ((x & 1) == 0) bits.refill();
    if (const int s = take_difference(bits, table, &d); s != 0) return s;
    std::uint16_t& v = chain[x & 1];
    v = static_cast<std::uint16_t>(v + d);
    *seen |= v;
    if (x < 2) lead[x] = v;
    if (g.whole_mosaic || ((x & 1) == g.column_offset && (x >> 1) < g.out_width)) {
      piece[filled++] = lut[v];
      if (filled == row_piece_samples) {
        sink.write_samples(piece, filled);
        filled = 0;
      }
    }
  }
  if (filled != 0) sink.write_samples(piece, filled);
  return 0;
}

}  // namespace

int decode_stream_serial(bit_reader& bits, const nef_stream_setup& setup, row_sink& sink) {
  // The lead values of the next row of each parity, updated row by row.
  std::uint16_t col[2][2] = {{setup.start[0][0], setup.start[0][1]}, {setup.start[1][0], setup.start[1][1]}};
  const plane_geometry& g = setup.geometry;
  const row_mode kept_mode = g.whole_mosaic ? row_mode::all : (g.column_offset == 0 ? row_mode::even : row_mode::odd);
  std::unique_ptr<output_sample[]> piece;
  if (g.out_width > widest_whole_row) piece.reset(new output_sample[row_piece_samples]);
  // Every value of the image, kept or not, OR-ed together: tested once, at
  // the end, so a stream that also fails to parse answers with that failure.
  std::uint16_t seen = 0;
  for (std::uint32_t y = 0; y < setup.height; ++y) {
    const code_entry* table = setup.codes.for_row(y);
    std::uint16_t* lead = col[y & 1];
    int s = 0;
    if (!g.keeps_row(y)) {
      s = decode_row<row_mode::skip>(bits, table, setup.width, lead, setup.lut, nullptr, &seen);
    } else if (piece) {
      s = decode_row_in_pieces(bits, table, setup.width, lead, setup, sink, piece.get(), &seen);
    } else {
      output_sample* out = sink.row();
      switch (kept_mode) {
        case row_mode::all: s = decode_row<row_mode::all>(bits, table, setup.width, lead, setup.lut, out, &seen); break;
        case row_mode::even:
          s = decode_row<row_mode::even>(bits, table, setup.width, lead, setup.lut, out, &seen);
          break;
        default: s = decode_row<row_mode::odd>(bits, table, setup.width, lead, setup.lut, out, &seen); break;
      }
      if (s == 0) sink.row_done();
    }
    if (s != 0) return s;
  }
  return (seen & setup.out_of_range) != 0 ? nef_out_of_range : 0;
}

namespace {

// The fewest bits any sample of the stream can take.
unsigned min_sample_bits(const nef_layout& layout) {
  unsigned least = longest_sample_bits;
  for (const nef_code code : {layout.code, layout.split_code})
    for (const code_entry e : nef_code_table(code))
      if ((e & entry_no_symbol) == 0) least = std::min(least, entry_total(e));
  return least;
}

// The serial decoder over bits into sink, after a parallel run that did
// not finish (having handed its delivered samples to sink when it ran out
// of memory).
int decode_serially_after(const parallel_result& parallel, bit_reader& bits, const nef_stream_setup& setup,
                          row_sink& sink) {
  if (parallel.end != parallel_end::out_of_memory) return decode_stream_serial(bits, setup, sink);
  skipping_row_sink rest(sink, parallel.delivered);
  if (!rest.ready()) return nef_too_large;
  return decode_stream_serial(bits, setup, rest);
}

}  // namespace

int decode_nef_compressed(input_file& file, const raw_layout& layout, row_sink& sink, const decode_tuning& tuning) {
  const nef_raw_layout& nef = layout.nef();
  // Reading no bytes never fails: an empty stream is one too short for its pixels.
  if (layout.byte_count != 0 && !file.holds(layout.data_offset, layout.byte_count)) return nef_short_stream;
  const std::uint64_t count = std::uint64_t{layout.width} * layout.height;
  if (count > 0xFFFFFFFFu / 2) return nef_too_large;
  if (8 * layout.byte_count < min_sample_bits(nef) * count) return nef_incomplete;

  // Each decoded value's output sample: the curve, then the sink's table.
  std::vector<output_sample> lut(65536);
  {
    std::vector<std::uint16_t> lookup(65536);
    build_nef_lookup(nef.curve_block.curve_header, nef.curve_block.curve, nef, lookup.data());
    for (std::size_t v = 0; v < lut.size(); ++v) lut[v] = sink.table[lookup[v]];
  }
  const nef_stream_setup setup =
      make_stream_setup(layout.width, layout.height, nef.curve_block.curve_header, nef, lut.data(), sink.geometry);

  const unsigned threads = decoder_threads(tuning.threads);
  parallel_result parallel;
  if (count >= tuning.parallel_min_samples) {
    // Several threads read the stream at once, each its own chunks (when
    // there are several, and the stream has one code).
    const stream_reader read = [&](std::uint64_t at, std::size_t n, std::uint8_t* into) {
      return file.read_upto_at(layout.data_offset + at, into, n);
    };
    parallel = read_and_decode_parallel(layout.byte_count, read, setup, threads, sink, tuning.parallel_chunk_bytes);
  }
  int status = parallel.status;
  if (parallel.end != parallel_end::done) {
    // One thread reads the stream a chunk at a time: all of it, or what a
    // parallel run that ran out of memory left.
    byte_source source(&file, layout.data_offset, layout.byte_count);
    bit_reader bits(&source);
    status = decode_serially_after(parallel, bits, setup, sink);
    // A file cut under the run fails only a parse that needs the bytes it
    // lost: an image complete before them stands.
    if (source.short_read() && status == nef_incomplete) return nef_short_stream;
  }
  return status;
}

}  // namespace kelvane
