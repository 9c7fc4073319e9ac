#include "decode/chunk_steps.h"

namespace kelvane {

void advance_predictor(predictor* p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
                       std::size_t n) {
  // Only the first two columns of each row change the lead values, and
  // only a row left unfinished needs its chains.
  for_each_piece(first, width, differences, n, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                                    const std::int16_t* d) {
    std::uint16_t* lead = p->lead[y & 1];
    for (std::uint32_t x = x0; x < std::min(x1, 2u); ++x) {
      lead[x] = static_cast<std::uint16_t>(lead[x] + d[x - x0]);
      p->left[x] = lead[x];
    }
    if (x1 == width) return;  // the next row starts its chains afresh
    for (std::uint32_t x = std::max(x0, 2u); x < x1; ++x)
      p->left[x & 1] = static_cast<std::uint16_t>(p->left[x & 1] + d[x - x0]);
  });
}

}  // namespace kelvane
