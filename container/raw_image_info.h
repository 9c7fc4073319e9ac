#pragma once
// The per-file raw image record: what a container reader learned about a raw
// file, handed on to the decoders, the writers and the final report.
#include <cstdint>
#include <vector>

#include "container/byte_order.h"

namespace kelvane {

struct raw_image_info {
  std::uint32_t width = 0;        // samples per row
  std::uint32_t height = 0;       // rows
  std::uint32_t byte_count = 0;   // bytes of raw data (compressed NEF)
  std::uint32_t data_offset = 0;  // first byte of raw data, from the start of the file
  std::uint32_t compression = 0;  // the Compression entry's value field, read as one 32-bit number
  std::uint16_t curve_header[6] = {};
  // The linearisation curve, curve_header[5] entries. Owned by the record until
  // the compressed decoder takes it over; empty when the file has none.
  std::vector<std::uint16_t> curve;
  char model[64] = {};  // camera model text, always zero-terminated
};

// Back to the empty record: numbers zero, no curve, empty model.
inline void clear_raw_image_info(raw_image_info* info) { *info = raw_image_info{}; }

}  // namespace kelvane
