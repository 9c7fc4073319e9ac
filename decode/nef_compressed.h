#pragma once
// Nikon's compressed NEF: per pixel a prefix code, then difference bits; each
// difference adds to a prediction from an earlier pixel of the same colour,
// and every value is then mapped through the file's curve.
#include <cstddef>
#include <cstdint>

#include "container/raw_image_info.h"
#include "decode/nef_layout.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// Statuses of decode_nef_compressed (a writer's s comes back as 100 + s).
constexpr int nef_empty_image = 1;       // width or height is 0
constexpr int nef_cannot_open = 2;
constexpr int nef_no_stream_buffer = 3;  // the compressed buffer cannot be allocated
constexpr int nef_short_stream = 4;      // the file cannot supply byte_count bytes at data_offset
constexpr int nef_too_large = 5;         // the image's samples would need 4 GiB or more
constexpr int nef_bad_length_code = 6;   // bits that begin no code (ten 1-bits in the first layout)
constexpr int nef_incomplete = 7;        // the stream ends before width x height samples are complete

// Decodes a whole compressed stream in memory into width x height samples
// (row-major), each the final sample the layout's curve gives (no gain).
// threads: 0 for one per hardware thread; chunk_bytes: how finely several
// threads split the stream (0: the default). The result depends on neither.
// Returns 0, nef_bad_length_code or nef_incomplete.
int decode_nef_layout_stream(const std::uint8_t* data, std::size_t size, const raw_image_info* info,
                             const nef_layout& layout, unsigned threads, std::uint16_t* samples,
                             std::size_t chunk_bytes = 0);

// The first layout's stream without a curve: the decoded values themselves,
// every colour starting from start_value.
int decode_nef_stream(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                      std::uint16_t start_value, std::uint16_t* samples);

// Reads byte_count bytes at data_offset, decodes them in the record's
// compressed layout (the first one when the record names none) and writes
// the output TIFF of the selected plane or the whole mosaic, each sample
// through the curve and the gain as it is decoded. Releases the record's
// curve on every outcome.
int decode_nef_compressed(const char* path, raw_image_info* info, const output_options* options, double gain);

}  // namespace kelvane
