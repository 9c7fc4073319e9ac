#pragma once
// Encodes samples as Nikon lossless-compressed NEF data: per sample a length
// code, then the difference to its prediction in that many bits.
#include <cstdint>
#include <vector>

namespace kelvane::test {

// samples: width x height values below 4096, row-major; start_value below
// 4096 too. The stream ends with
// 0-bits up to a whole byte.
std::vector<std::uint8_t> encode_nikon_lossless(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                                                std::uint16_t start_value);

}  // namespace kelvane::test
