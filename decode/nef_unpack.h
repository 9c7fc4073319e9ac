#pragma once
// Uncompressed NEF: a continuous stream of 12-bit samples, most significant
// bit first, two samples in three bytes, rows without gaps (decode/packed_12.h,
// shared with PEF); or one 16-bit word per sample.
#include "container/input_file.h"
#include "container/row_sink.h"
#include "decode/raw_layout.h"

namespace kelvane {

// Statuses of decode_nef_uncompressed.
constexpr int unpack_too_large = 2;     // the samples need 4 GiB or more, or memory ran out
constexpr int unpack_short_data = 6;    // the file cannot supply (3 * width * height) / 8 four-byte items, or every word

// Uncompressed NEF data (16-bit words when the layout says so, else packed
// 12-bit), the kept rows into sink: 0, unpack_too_large or unpack_short_data.
int decode_nef_uncompressed(input_file& file, const raw_layout& layout, row_sink& sink);

}  // namespace kelvane
