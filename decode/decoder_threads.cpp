/*
 * Settles a thread count: a request for 12 stands uncapped, while 0 with 12 processors gives 8.
 */
#include "decode/decoder_threads.h"

#include <algorithm>

#include "platform/processors.h"

namespace kelvane {

unsigned decoder_threads(unsigned tuning_threads) {
  constexpr unsigned most = 8;
  if (tuning_threads != 0) return tuning_threads;
  return std::min(available_processors(), most);
}

}  // namespace kelvane
