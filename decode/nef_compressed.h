#pragma once
// Nikon's compressed NEF: per pixel a prefix code, then difference bits; each
// difference adds to a prediction from an earlier pixel of the same colour,
// and every value is then mapped through the file's curve.
#include <cstddef>
#include <cstdint>

#include "container/input_file.h"
#include "container/raw_image_info.h"
#include "container/row_sink.h"
#include "decode/nef_layout.h"
#include "decode/raw_layout.h"

namespace kelvane {

// Statuses of decode_nef_compressed.
constexpr int nef_short_stream = 4;      // the file cannot supply byte_count bytes at data_offset
constexpr int nef_too_large = 5;         // the image's samples would need 4 GiB or more, or memory ran out
constexpr int nef_bad_length_code = 6;   // bits that begin no code (ten 1-bits in the first layout)
constexpr int nef_incomplete = 7;        // the stream ends before width x height samples are complete
// A damaged stream too: a decoded value, before the curve, outside 0 ..
// 2^bits - 1. It answers only when the stream otherwise parses to the end
// of the image; whichever samples the output keeps, every one is looked at.
constexpr int nef_out_of_range = nef_bad_length_code;

// Decodes a whole compressed stream in memory into width x height samples
// (row-major), each the final sample the layout's curve gives (no gain).
// threads: 0 for one per hardware thread; chunk_bytes: how finely several
// threads split the stream (0: the default). The result depends on neither.
// Returns 0, nef_bad_length_code (nef_out_of_range) or nef_incomplete.
int decode_nef_layout_stream(const std::uint8_t* data, std::size_t size, const raw_image_info* info,
                             const nef_layout& layout, unsigned threads, std::uint16_t* samples,
                             std::size_t chunk_bytes = 0);

// The first layout's stream without a curve: the decoded values themselves,
// every colour starting from start_value.
int decode_nef_stream(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                      std::uint16_t start_value, std::uint16_t* samples);

// Decodes the stream of byte_count bytes at data_offset in the layout's
// code into sink's kept rows, each value through the layout's curve and the
// sink's table as it is decoded.
int decode_nef_compressed(input_file& file, const raw_layout& layout, row_sink& sink);

}  // namespace kelvane
