#include "decode/decoder_threads.h"

#include <algorithm>

#include "platform/processors.h"

namespace kelvane {

unsigned decoder_threads(unsigned tuning_threads) {
  constexpr unsigned most = 8;
  if (tuning_threads != 0) return tuning_threads;
  return std::min(available_processors(), most);
}

bool decodes_in_parallel(raw_kind kind) {
  return kind == raw_kind::nef_compressed || kind == raw_kind::pef_huffman || kind == raw_kind::crw_compressed;
}

decoder_helpers::decoder_helpers(std::uint64_t input_bytes, const decode_tuning& tuning) {
  if (worker_pool::current() != nullptr) return;
  const unsigned threads = decoder_threads(tuning.threads);
  // The stream of an image decoded in parallel is two chunks at least, and
  // rarely less than two bits a sample.
  const std::uint64_t least = std::max<std::uint64_t>(2 * std::uint64_t{tuning.parallel_chunk_bytes},
                                                      tuning.parallel_min_samples / 4);
  if (threads < 2 || tuning.parallel_chunk_bytes == 0 || input_bytes < least) return;
  // Under a memory limit the pipeline makes its threads itself, after its
  // buffers, and goes on with fewer when the room runs out: threads made
  // early would fail work that one thread does.
  if (address_space_limited()) return;
  pool_.emplace();
  pool_->start(threads - 1);
  scope_.emplace(&*pool_);
}

void decoder_helpers::layout_chosen(const raw_layout& layout, const decode_tuning& tuning) {
  if (!pool_) return;
  const std::uint64_t samples = std::uint64_t{layout.width} * layout.height;
  if (!decodes_in_parallel(layout.kind) || samples < tuning.parallel_min_samples) pool_->shut_down();
}

void decoder_helpers::decode_done() {
  if (pool_) pool_->stop();
}

void let_helpers_go() {
  if (worker_pool* pool = worker_pool::current()) pool->shut_down();
}

}  // namespace kelvane
