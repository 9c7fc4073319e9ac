#pragma once
// Pentax *ist DS PEF: the packed 12-bit data is read as it lies and handed
// to the PEF writer, which takes the selected plane straight from it.
#include "container/raw_image_info.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// Statuses of load_pef_packed (a writer's s comes back as 100 + s).
constexpr int pef_empty_image = 1;  // width or height is 0
constexpr int pef_too_large = 2;    // the buffer size does not fit in 32 bits, or cannot be allocated
constexpr int pef_cannot_open = 3;
constexpr int pef_short_data = 4;   // the file cannot supply n / 4 four-byte items at data_offset

int load_pef_packed(const char* path, const raw_image_info* info, const output_options* options, double gain);

}  // namespace kelvane
