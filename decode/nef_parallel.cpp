#include "decode/nef_rows.h"

namespace kelvane {

int decode_stream_parallel(const std::uint8_t*, std::size_t, const nef_stream_setup&, unsigned, row_sink&) {
  return -1;
}

}  // namespace kelvane
