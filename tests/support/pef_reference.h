#pragma once
// A plain model of the PEF output, for checking the writer and the loader:
// pixels taken bit by bit from the packed data, the plane picked by the row
// and column rule, and each value scaled by the gain one at a time.
#include <cstdint>
#include <vector>

namespace kelvane::test {

// The 12 bits at bit 12 * index of data, most significant first; bits past
// the data read as 0.
std::uint16_t reference_packed_pixel(const std::vector<std::uint8_t>& data, std::uint64_t index);

// The plane values, (width / 2) x (height / 2), row by row.
std::vector<std::uint16_t> reference_pef_plane(const std::vector<std::uint8_t>& data, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t plane_selector);

// The pixel bytes of the output file: each plane value scaled and stored big-endian.
std::vector<std::uint8_t> reference_pef_pixel_bytes(const std::vector<std::uint8_t>& data, std::uint32_t width,
                                                    std::uint32_t height, std::uint32_t plane_selector, double gain);

}  // namespace kelvane::test
