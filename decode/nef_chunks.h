#pragma once
// The compressed NEF stream decoded chunk by chunk, the pieces of which the
// parallel decoder is made (the scheme of decode/chunk_steps.h); each is a
// plain function of its inputs. Bits that begin no code stop a chunk's
// parse where they stand, as they stop the serial decoder.
#include <cstddef>
#include <cstdint>

#include "container/row_sink.h"
#include "decode/chunk_steps.h"
#include "decode/nef_codes.h"
#include "decode/nef_rows.h"

namespace kelvane {

// The NEF code for the chunk steps.
struct nef_chunk_code {
  using entry = code_entry;
  static constexpr unsigned longest_sample_bits = kelvane::longest_sample_bits;
  static int take(bit_reader& bits, const code_entry* table, int* difference) {
    return take_difference(bits, table, difference);
  }
  static constexpr bool restarts_at(int) { return false; }
  // A stream that ends early because the input was cut is a short stream.
  static constexpr int cut_status(int status) { return status == nef_incomplete ? nef_short_stream : status; }
};

// Parses count chunks (1 or 2, parsed side by side) from their first bits.
void parse_chunks(const chunk_place* places, std::size_t count, const code_entry* table,
                  std::uint32_t* const* starts, raw_buffer<std::int16_t>* const* differences, chunk_parse* out);

// The true parse through one parsed chunk of an image of width x
// `samples` samples: its true differences end up in differences (from
// out->begin on), lead_in is working room; *t moves past them. The stop is
// the status the true parse stops with before the image is complete (a
// stream that ends early because the input was cut gives nef_short_stream).
stitch_result stitch_chunk(const chunk_place& place, const chunk_parse& parse, const std::uint32_t* starts,
                           raw_buffer<std::int16_t>& differences, raw_buffer<std::int16_t>& lead_in,
                           const code_entry* table, std::uint32_t width, std::uint64_t samples, true_parse* t,
                           stitched_chunk* out);

// The output samples of the kept values among n samples from sample number
// first, summed from p over their differences; returns how many. out may
// be differences itself: no sample is written before its own difference is
// read. seen (may be null) gathers all n values, kept or not, OR-ed together.
std::size_t put_samples(predictor p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
                        std::size_t n, const plane_geometry& g, const output_sample* lut, output_sample* out,
                        std::uint16_t* seen = nullptr);

}  // namespace kelvane
