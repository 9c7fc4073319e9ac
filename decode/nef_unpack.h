#pragma once
// Uncompressed NEF: a continuous stream of 12-bit samples, most significant
// bit first, two samples in three bytes, rows without gaps; or one 16-bit
// word per sample.
#include <cstddef>
#include <cstdint>

#include "container/raw_image_info.h"
#include "decode/nef_layout.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// Statuses of unpack_nef_12bit (a writer's s comes back as 100 + s).
constexpr int unpack_empty_image = 1;   // width or height is 0
constexpr int unpack_too_large = 2;     // a buffer size does not fit in 32 bits, or cannot be allocated
constexpr int unpack_cannot_open = 3;
constexpr int unpack_short_data = 6;    // the file cannot supply (3 * width * height) / 8 four-byte items, or every word

// Bytes that hold count packed samples: the last sample may need half a byte more
// than (3 * count) / 2.
constexpr std::uint64_t packed_12bit_bytes(std::uint64_t count) { return (3 * count + 1) / 2; }

// Unpacks count samples from packed (packed_size bytes); bytes beyond
// packed_size read as 0.
void unpack_12bit(const std::uint8_t* packed, std::size_t packed_size, std::uint16_t* samples, std::size_t count);

class byte_window;

// Mosaic row y (width samples) of a packed stream read through window, into
// row (room for width + 1 samples); returns where the row's first sample
// lies in it. A row that starts on an odd sample starts in the middle of a
// byte, so it is unpacked from the sample before.
const std::uint16_t* unpack_packed_row(byte_window* window, std::uint32_t y, std::uint32_t width,
                                       std::uint16_t* row);

// Uncompressed NEF data at info->data_offset (16-bit words when the record's
// layout says so, else packed 12-bit), a row at a time into the output TIFF
// of the selected plane or the whole mosaic.
int unpack_nef_12bit(const char* path, const raw_image_info* info, const output_options* options, double gain);

}  // namespace kelvane
