#pragma once
// The compressed decoder's inner loop: one mosaic row at a time from the bit
// stream, the differences added up along the row's two colour chains and
// each kept value turned into its output sample through one table (curve,
// gain and byte order together).
//
// Prediction: the first two columns of a row follow the same column two rows
// up (the start values in rows 0 and 1), every other pixel the pixel two
// columns to the left. So a row needs only its two lead values, and leaves
// its own first two values for the row two below.
#include <cstdint>

#include "decode/bit_reader.h"
#include "decode/chunk_result.h"
#include "decode/nef_codes.h"
#include "decode/nef_compressed.h"
#include "container/row_sink.h"

namespace kelvane {

// What a row keeps: every value, the even or the odd columns, or none.
enum class row_mode { all, even, odd, skip };

// The next difference from the bits in the buffer (at least
// longest_sample_bits of them, or all the stream has left). 0 or a status.
inline int take_difference(bit_reader& bits, const code_entry* table, int* difference) {
  const code_entry e = table[bits.peek(code_peek_bits)];
  if (e & entry_whole) [[likely]] {
    if (entry_used(e) > bits.valid()) [[unlikely]] return nef_incomplete;
    *difference = entry_difference(e);
    bits.consume(entry_used(e));
    return 0;
  }
  // Past the end the buffer holds 0-bits, so bits that begin no code are
  // always stream bits.
  if (e & entry_no_symbol) return nef_bad_length_code;
  const unsigned code_bits = entry_used(e);
  const unsigned n = entry_total(e) - code_bits;
  if (entry_total(e) > bits.valid()) return nef_incomplete;
  bits.consume(code_bits);
  *difference = nef_difference(bits.peek(n), entry_len(e), entry_shl(e));
  bits.consume(n);
  return 0;
}

// Decodes one row of width samples. lead holds the values the row's first
// two columns are predicted from and receives the row's own first two
// values. out receives the kept values' output samples; *seen gathers every
// value of the row, kept or not, OR-ed together (a value past the sample
// depth, or one that ran below zero and wrapped, shows in its high bits).
template <row_mode mode>
inline int decode_row(bit_reader& bits, const code_entry* table, std::uint32_t width, std::uint16_t lead[2],
                      const output_sample* lut, output_sample* out, std::uint16_t* seen) {
  int d = 0;
  std::uint16_t a = lead[0];
  std::uint16_t b = lead[1];
  bits.refill();
  if (const int s = take_difference(bits, table, &d); s != 0) return s;
  a = static_cast<std::uint16_t>(a + d);
  if constexpr (mode == row_mode::all || mode == row_mode::even) out[0] = lut[a];
  lead[0] = a;
  std::uint16_t any = a;
  if (width < 2) {
    *seen |= any;
    return 0;
  }
  bits.refill();
  if (const int s = take_difference(bits, table, &d); s != 0) return s;
  b = static_cast<std::uint16_t>(b + d);
  if constexpr (mode == row_mode::all) out[1] = lut[b];
  if constexpr (mode == row_mode::odd) out[0] = lut[b];
  lead[1] = b;

  // Two samples per refill: a refill leaves at least 56 bits, or all the
  // stream has left.
  std::uint32_t x = 2;
  for (; x + 1 < width; x += 2) {
    bits.refill();
    int d0 = 0;
    int d1 = 0;
    if (const int s = take_difference(bits, table, &d0); s != 0) return s;
    if (const int s = take_difference(bits, table, &d1); s != 0) return s;
    any |= a | b;
    a = static_cast<std::uint16_t>(a + d0);
    b = static_cast<std::uint16_t>(b + d1);
    if constexpr (mode == row_mode::all) {
      out[x] = lut[a];
      out[x + 1] = lut[b];
    }
    if constexpr (mode == row_mode::even) out[x / 2] = lut[a];
    if constexpr (mode == row_mode::odd) out[x / 2] = lut[b];
  }
  any |= a | b;
  if (x < width) {
    // An odd width ends on an even column, which a plane of width / 2
    // columns does not hold.
    bits.refill();
    if (const int s = take_difference(bits, table, &d); s != 0) return s;
    a = static_cast<std::uint16_t>(a + d);
    if constexpr (mode == row_mode::all) out[x] = lut[a];
    any |= a;
  }
  *seen |= any;
  return 0;
}

// The codes of a stream: one, or one before the split row and another from it on.
struct row_codes {
  const code_entry* before = nullptr;
  const code_entry* after = nullptr;
  std::uint32_t split_row = 0;  // 0: before applies to every row
  const code_entry* for_row(std::uint32_t y) const { return split_row != 0 && y >= split_row ? after : before; }
};

// Everything a compressed stream's decoding needs besides its bits.
struct nef_stream_setup {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  row_codes codes;
  std::uint16_t start[2][2] = {};  // lead values of rows 0 and 1
  // The bits no decoded value may have: those above the sample depth. A
  // value outside 0 .. 2^bits - 1 (the predictor run past the depth, or below
  // zero and wrapped) makes the stream a damaged one.
  std::uint16_t out_of_range = 0xF000;
  const output_sample* lut = nullptr;  // 65536 entries
  plane_geometry geometry;
};

// The setup of a width x height stream in the layout's code, its start
// values from curve_header, each value through lut into geometry's samples.
nef_stream_setup make_stream_setup(std::uint32_t width, std::uint32_t height, const std::uint16_t curve_header[6],
                                   const nef_layout& layout, const output_sample* lut, const plane_geometry& geometry);

// Decodes the stream serially into sink. 0 or a decoder status.
int decode_stream_serial(bit_reader& bits, const nef_stream_setup& setup, row_sink& sink);

// The same with several threads, over a stream of size bytes cut into
// chunks of about chunk_bytes that the threads read themselves, a chunk at a
// time into buffers of their own, through read. The samples and the status
// are exactly the serial decoder's. Declines when the stream cannot be split
// (fewer than two chunks, or a code that changes at a split row), and the
// caller then decodes serially what is left (see parallel_result). When
// read reads fewer bytes than asked (the input was cut under the run), the
// result is the serial decoder's over the bytes that could be read,
// nef_short_stream where that stream ends before the image is complete. The
// stream is never held whole.
parallel_result read_and_decode_parallel(std::uint64_t size, const stream_reader& read,
                                         const nef_stream_setup& setup, unsigned threads, row_sink& sink,
                                         std::size_t chunk_bytes = parallel_chunk_bytes);

}  // namespace kelvane
