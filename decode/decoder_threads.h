#pragma once
// How many threads a parallel decoder runs on, and the helpers a
// conversion starts for it.
#include <cstdint>
#include <optional>

#include "decode/decode_tuning.h"
#include "decode/raw_layout.h"
#include "platform/worker_pool.h"

namespace kelvane {

// tuning_threads itself, or for 0 one per processor the process may use,
// up to eight: past that the output, which is written in order by one
// thread, sets the pace, and waking more cores costs more than they give.
unsigned decoder_threads(unsigned tuning_threads);

// Whether a kind's decoder may run on several threads.
bool decodes_in_parallel(raw_kind kind);

// A conversion's helper threads, asked for at its start, while the input's
// directories are still being read, when the tuning allows several threads
// and the input is large enough for a parallel decode. While alive it is
// the calling thread's pool (worker_pool::current()), which the parallel
// decoders' pipelines use instead of making threads. A caller that has set
// a pool of its own keeps it, and a process under an address-space limit
// has none: nothing is started then.
//
// Helpers that turn out not to be needed are joined before the decode
// begins, and a parallel decode that falls back to one thread lets them go
// first (let_helpers_go): their stacks are given back to the decode, which
// then has the memory it would have had without them.
class decoder_helpers {
 public:
  decoder_helpers(std::uint64_t input_bytes, const decode_tuning& tuning);
  ~decoder_helpers() = default;  // the helpers are joined, having been let go
  decoder_helpers(const decoder_helpers&) = delete;
  decoder_helpers& operator=(const decoder_helpers&) = delete;

  // The layout is chosen: helpers its decoder will not use are joined.
  void layout_chosen(const raw_layout& layout, const decode_tuning& tuning);
  // The decode has ended: the helpers exit while the output is committed,
  // and are joined when this goes.
  void decode_done();

 private:
  std::optional<worker_pool> pool_;
  std::optional<worker_pool::scope> scope_;  // gone before the pool
};

// Joins the helpers of the calling thread's pool, if any: for a decoder
// that goes on on one thread after its parallel run was declined or ran
// out of memory.
void let_helpers_go();

}  // namespace kelvane
