#pragma once
// Canon's CRW stream decoded by several threads at once, each reading its
// own chunks of the file: the rows and the status exactly the one-pass
// decoder's.
#include <cstddef>
#include <cstdint>

#include "container/row_sink.h"
#include "decode/crw_decode.h"
#include "decode/chunk_result.h"

namespace kelvane {

// Decodes the image of layout (its low bits as layout says) from the
// stream's first size bytes, which read_stream(offset, n, into) reads from
// the stream's start (fewer bytes than asked: the stream ends there), the
// low bits through read_low from the raw data's start, into sink with
// threads threads in chunks of about chunk_bytes. Done with 0,
// crw_data_ends or crw_bad_stream as decode_crw would; declined having done
// nothing (fewer than two chunks or threads, or no memory for the work);
// out of memory when a buffer could not grow in the run, after the
// delivered output samples (the one-pass decoder's first ones) went to the
// sink.
parallel_result decode_crw_parallel(const crw_layout& layout, std::uint64_t size, const stream_reader& read_stream,
                                    const stream_reader& read_low, unsigned threads, row_sink& sink,
                                    std::size_t chunk_bytes);

}  // namespace kelvane
