/*
 * Runs the shared chunk steps with Pentax's code and turns the differences they yield into output
 * samples. Chunks are parsed without knowing what came before them; stitching then moves one
 * true_parse through them, so it has to go in stream order. The summing step starts from the
 * predictor state at a chunk's first sample and changes only its own copy of it.
 */
#include "decode/pef_chunks.h"

#include <algorithm>

#include "decode/chunk_parse.h"

namespace kelvane {

void parse_pef_chunks(const chunk_place* places, std::size_t count, const pef_entry* table,
                      std::uint32_t* const* starts, raw_buffer<std::int16_t>* const* differences, chunk_parse* out) {
  parse_chunks_with<pef_chunk_code>(places, count, table, starts, differences, out);
}

stitch_result stitch_pef_chunk(const chunk_place& place, const chunk_parse& parse, const std::uint32_t* starts,
                               raw_buffer<std::int16_t>& differences, raw_buffer<std::int16_t>& lead_in,
                               const pef_entry* table, std::uint32_t width, std::uint64_t samples, true_parse* t,
                               stitched_chunk* out) {
  return stitch_chunk_with<pef_chunk_code>(place, parse, starts, differences, lead_in, table, width, samples, t, out);
}

std::size_t put_pef_samples(predictor p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
                            std::size_t n, std::uint32_t max, const plane_geometry& g, const output_sample* table,
                            output_sample* out, bool* out_of_range) {
  // Values are summed in 16 bits: one that leaves 0 .. max from a value
  // inside it (|difference| <= max) lands above max either way. Each sample
  // is written only after its own difference is read.
  output_sample* o = out;
  // OR-ing is enough for the range check because max is 2^bits - 1: with max 4095, a value of 4096
  // sets bit 12, and -1 wraps to 65535.
  std::uint32_t seen = 0;
  // One row piece; keep(x): whether column x goes out.
  const auto run = [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const std::int16_t* d, auto keep) {
    // Rows of equal parity share a lead pair: row 5 starts from what row 3 left.
    std::uint16_t* lead = p.lead[y & 1];
    std::uint32_t x = x0;
    for (; x < std::min(x1, 2u); ++x) {
      lead[x] = static_cast<std::uint16_t>(lead[x] + d[x - x0]);
      p.left[x] = lead[x];
      seen |= lead[x];
      if (keep(x)) *o++ = table[lead[x]];
    }
    std::uint16_t a = p.left[0];
    std::uint16_t b = p.left[1];
    // A piece may start mid-row on an odd column, say 5: that one continues b alone, so the pairs
    // below start on an even column and the chains do not swap.
    if (x < x1 && (x & 1) != 0) {
      b = static_cast<std::uint16_t>(b + d[x - x0]);
      seen |= b;
      if (keep(x)) *o++ = table[b];
      ++x;
    }
    // The two colour chains side by side.
    for (; x + 1 < x1; x += 2) {
      a = static_cast<std::uint16_t>(a + d[x - x0]);
      b = static_cast<std::uint16_t>(b + d[x + 1 - x0]);
      seen |= static_cast<std::uint32_t>(a | b);
      if (keep(x)) *o++ = table[a];
      if (keep(x + 1)) *o++ = table[b];
    }
    if (x < x1) {
      a = static_cast<std::uint16_t>(a + d[x - x0]);
      seen |= a;
      if (keep(x)) *o++ = table[a];
    }
    p.left[0] = a;
    p.left[1] = b;
  };
  for_each_piece(first, width, differences, n, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                                    const std::int16_t* d) {
    // Dropped rows are still summed, since later rows are predicted from their leads and their
    // values count for the range check.
    if (!g.keeps_row(y)) {
      run(y, x0, x1, d, [](std::uint32_t) { return false; });
    } else if (g.whole_mosaic) {
      run(y, x0, x1, d, [](std::uint32_t) { return true; });
    } else if (g.column_offset == 0) {
      // With out_width 3, columns 0, 2 and 4 go out; a column 6 is summed but not written.
      const std::uint32_t end = 2 * g.out_width;
      run(y, x0, x1, d, [end](std::uint32_t x) { return (x & 1) == 0 && x < end; });
    } else {
      const std::uint32_t end = 2 * g.out_width;
      run(y, x0, x1, d, [end](std::uint32_t x) { return (x & 1) == 1 && x < end; });
    }
  });
  *out_of_range = seen > max;
  return static_cast<std::size_t>(o - out);
}

}  // namespace kelvane
