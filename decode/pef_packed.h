#pragma once
// Pentax *ist DS PEF: packed 12-bit data, two samples in three bytes, most
// significant bit first, rows without gaps; only the plane's rows are read.
#include "container/input_file.h"
#include "container/row_sink.h"
#include "decode/raw_layout.h"

namespace kelvane {

// Statuses of decode_pef_packed.
constexpr int pef_too_large = 2;   // the packed data needs 4 GiB or more, or memory ran out
constexpr int pef_short_data = 4;  // the file cannot supply n / 4 four-byte items at data_offset

int decode_pef_packed(input_file& file, const raw_layout& layout, row_sink& sink);

}  // namespace kelvane
