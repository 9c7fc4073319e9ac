#pragma once
// Pentax's compressed stream decoded chunk by chunk, the pieces of the
// parallel decoder (the scheme of decode/chunk_steps.h).
//
// One difference from Nikon's: about one bit pattern in eight begins no
// code in Pentax's tables, so a chunk's parse that meets one before it has
// noted its starts begins again one bit later, forgetting what it had. The
// true parse that would have gone that way meets the pattern itself.
#include <cstddef>
#include <cstdint>

#include "container/row_sink.h"
#include "decode/chunk_steps.h"
#include "decode/pef_symbols.h"

namespace kelvane {

// Pentax's code for the chunk steps. A stream that ends early ends the
// same way whether or not the input was cut under the run.
struct pef_chunk_code {
  using entry = pef_entry;
  static constexpr unsigned longest_sample_bits = pef_longest_sample_bits;
  static int take(bit_reader& bits, const pef_entry* table, int* difference) {
    return take_pef_difference(bits, table, difference);
  }
  static constexpr bool restarts_at(int status) { return status == pef_bad_stream; }
  static constexpr int cut_status(int status) { return status; }
};

// The parses of count chunks (1 or 2, parsed side by side) from their first
// bits, each chunk's differences into its differences and the bit offsets
// (from begin_bit) of its first noted symbols into its starts (room for
// noted_starts).
void parse_pef_chunks(const chunk_place* places, std::size_t count, const pef_entry* table,
                      std::uint32_t* const* starts, raw_buffer<std::int16_t>* const* differences, chunk_parse* out);

// The true parse through one parsed chunk of an image of width x `samples`
// samples: its true differences end up in differences from out->begin on
// (out->count of them), lead_in is working room; *t moves past them. The
// stop: the status of the symbol the true parse stops at before the image
// is complete (pef_bad_stream, pef_stream_ends: out then holds the true
// samples before it).
stitch_result stitch_pef_chunk(const chunk_place& place, const chunk_parse& parse, const std::uint32_t* starts,
                               raw_buffer<std::int16_t>& differences, raw_buffer<std::int16_t>& lead_in,
                               const pef_entry* table, std::uint32_t width, std::uint64_t samples, true_parse* t,
                               stitched_chunk* out);

// The values of n samples from sample number first, summed from p: the kept
// ones through table into out (which may be differences itself); returns
// how many. *out_of_range: some value lies above max.
std::size_t put_pef_samples(predictor p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
                            std::size_t n, std::uint32_t max, const plane_geometry& g, const output_sample* table,
                            output_sample* out, bool* out_of_range);

}  // namespace kelvane
