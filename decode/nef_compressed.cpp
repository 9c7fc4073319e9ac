// Placeholder until the compressed decoder lands.
#include "decode/nef_compressed.h"

namespace kelvane {

int decode_nef_stream(const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t, std::uint16_t, std::uint16_t*) {
  return nef_incomplete;
}

void apply_curve(std::uint16_t*, std::size_t, const std::uint16_t*, std::size_t) {}

int decode_nef_compressed(const char*, raw_image_info* info, const output_options*, double) {
  info->curve.clear();
  return nef_incomplete;
}

}  // namespace kelvane
