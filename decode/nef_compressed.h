#pragma once
// Nikon's compressed NEF: per pixel a prefix code, then difference bits; each
// difference adds to a prediction from an earlier pixel of the same colour,
// and every value is then mapped through the file's curve.
#include <cstddef>
#include <cstdint>

#include "container/input_file.h"
#include "container/raw_image_info.h"
#include "container/row_sink.h"
#include "decode/decode_tuning.h"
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

// Decodes the stream of byte_count bytes at data_offset in the layout's
// code into sink's kept rows, each value through the layout's curve and the
// sink's table as it is decoded.
int decode_nef_compressed(input_file& file, const raw_layout& layout, row_sink& sink, const decode_tuning& tuning = {});

}  // namespace kelvane
