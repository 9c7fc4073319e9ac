#pragma once
// How a decoder may use threads.
#include <cstddef>
#include <cstdint>

namespace kelvane {

// How a decoder may use threads; the result never depends on it.
struct decode_tuning {
  unsigned threads = 0;  // 0: one per processor the process may use, up to eight
  // Images with fewer samples are decoded by one thread: it is quicker.
  std::uint64_t parallel_min_samples = std::uint64_t{1} << 20;
  // How finely several threads split a compressed stream.
  std::size_t parallel_chunk_bytes = std::size_t{64} << 10;
};

}  // namespace kelvane
