#pragma once
// Pentax's compressed stream decoded by several threads at once, each
// reading its own chunks of the file: the samples and the status exactly
// the one-pass decoder's.
#include <cstddef>
#include <cstdint>

#include "container/row_sink.h"
#include "decode/chunk_result.h"
#include "decode/pef_symbols.h"

namespace kelvane {

// Everything the parallel decoder needs besides the stream.
struct pef_stream_setup {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max = 0;  // the largest value a sample may take
  const pef_entry* table = nullptr;
};

// Decodes the stream of size bytes, which read reads (fewer bytes than
// asked: the stream ends there), into sink with threads threads in chunks
// of about chunk_bytes. Done with 0, pef_bad_stream or pef_stream_ends as
// the one-pass decoder over the same bytes would; declined having done
// nothing (fewer than two chunks or threads, or no memory for the work);
// out of memory when a buffer could not grow in the run, after the
// delivered output samples (the one-pass decoder's first ones) went to the
// sink.
parallel_result decode_pef_parallel(std::uint64_t size, const stream_reader& read, const pef_stream_setup& setup,
                                    unsigned threads, row_sink& sink, std::size_t chunk_bytes);

}  // namespace kelvane
