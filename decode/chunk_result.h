#pragma once
// What the parallel decoders take and answer: a reader of the stream's
// chunks, and how a run ended.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelvane {

// Reads n bytes of a stream from offset into into, returning how many it
// read: fewer means the input ends there (it was cut under the run).
using stream_reader = std::function<std::size_t(std::uint64_t offset, std::size_t n, std::uint8_t* into)>;

// How finely the parallel decoders split a stream unless told otherwise.
constexpr std::size_t parallel_chunk_bytes = std::size_t{64} << 10;

// How a parallel run ended.
enum class parallel_end {
  done,           // the image decoded, or the decoder's status found: status holds it
  declined,       // nothing done: the stream cannot be split, or the working
                  // memory or the threads cannot be had
  out_of_memory,  // a buffer could not grow in the run: delivered samples,
                  // the serial decoder's first ones, went to the sink
};

struct parallel_result {
  parallel_end end = parallel_end::declined;
  int status = 0;               // done: 0 or the serial decoder's status
  std::uint64_t delivered = 0;  // output samples handed to the sink
};

// What a run that went through its jobs answers.
inline parallel_result run_result(bool out_of_memory, int status, std::uint64_t delivered) {
  parallel_result r;
  r.end = out_of_memory ? parallel_end::out_of_memory : parallel_end::done;
  r.status = out_of_memory ? 0 : status;
  r.delivered = delivered;
  return r;
}

}  // namespace kelvane
