#pragma once
// Writes the output TIFF of a NEF file from its decoded sample mosaic.
#include <cstdint>
#include <span>

#include "container/raw_image_info.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// samples: width x height values, row-major. Writes the selected plane
// (width/2 x height/2) or, for selectors of 10 and above, the whole mosaic.
// Returns 0, 1 (cannot create the file or the name does not fit) or 2 (a
// write failed; nothing is left behind).
int write_plane_tiff(const char* input_path, const raw_image_info* info, std::span<const std::uint16_t> samples,
                     const output_options* options, double gain);

}  // namespace kelvane
