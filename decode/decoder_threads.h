#pragma once
// How many threads a parallel decoder runs on.

namespace kelvane {

// tuning_threads itself, or for 0 one per processor the process may use,
// up to eight: past that the output, which is written in order by one
// thread, sets the pace, and waking more cores costs more than they give.
unsigned decoder_threads(unsigned tuning_threads);

}  // namespace kelvane
