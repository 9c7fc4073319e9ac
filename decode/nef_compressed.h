#pragma once
// Nikon's lossless-compressed NEF: per pixel a length code, then that many
// difference bits; each difference adds to a prediction from an earlier pixel
// of the same colour, and every value is then mapped through the curve.
#include <cstddef>
#include <cstdint>

#include "container/raw_image_info.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// Statuses of decode_nef_compressed (a writer's s comes back as 100 + s).
constexpr int nef_empty_image = 1;       // width or height is 0
constexpr int nef_cannot_open = 2;
constexpr int nef_no_stream_buffer = 3;  // the compressed buffer cannot be allocated
constexpr int nef_short_stream = 4;      // the file cannot supply byte_count bytes at data_offset
constexpr int nef_too_large = 5;         // the sample array does not fit in 32 bits or cannot be allocated
constexpr int nef_bad_length_code = 6;   // ten or more 1-bits where a length code should begin
constexpr int nef_incomplete = 7;        // the stream ends before width x height samples are complete

// Decodes width * height samples from the stream into samples (which must
// hold that many). Decoding stops once they are complete; later bits are not
// read. Returns 0, nef_bad_length_code or nef_incomplete.
int decode_nef_stream(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                      std::uint16_t start_value, std::uint16_t* samples);

// Maps every sample through the curve: the sample, taken as a signed 16-bit
// value, indexes it; values below 0 or past the end take the nearest end's
// entry. An empty curve leaves the samples as they are.
void apply_curve(std::uint16_t* samples, std::size_t count, const std::uint16_t* curve, std::size_t curve_size);

// Reads byte_count bytes at data_offset, decodes them, applies the record's
// curve and writes the output TIFF through write_plane_tiff. Releases the
// record's curve on every outcome.
int decode_nef_compressed(const char* path, raw_image_info* info, const output_options* options, double gain);

}  // namespace kelvane
