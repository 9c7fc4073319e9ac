#pragma once
// Writes the output TIFF of a PEF file straight from its packed 12-bit data.
#include <cstdint>
#include <span>

#include "container/raw_image_info.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// packed: the raw data, pixel (y, x) at bit 12 * (y * width + x). Always a
// plane, width/2 x height/2, named after the input path (output_name is not
// used). Returns 0, 1 (cannot create the file or the name does not fit) or 2
// (a write failed; nothing is left behind).
int write_pef_plane_tiff(const char* input_path, const raw_image_info* info, std::span<const std::uint8_t> packed,
                         const output_options* options, double gain);

}  // namespace kelvane
