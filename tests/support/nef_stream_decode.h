#pragma once
// A compressed NEF stream held whole in memory, decoded by the program's own
// serial and parallel stream decoders (decode/nef_rows.h) into a plain
// array of samples: for tests, fuzz checks and benchmarks that look at the
// decoder apart from any file.
#include <cstddef>
#include <cstdint>

#include "container/raw_image_info.h"
#include "decode/chunk_result.h"
#include "decode/nef_layout.h"
#include "decode/nef_rows.h"

namespace kelvane::test {

// The parallel stream decoder over a stream wholly in memory: its chunks
// read from data (size bytes), never cut.
kelvane::parallel_result decode_stream_parallel(const std::uint8_t* data, std::size_t size,
                                                const kelvane::nef_stream_setup& setup, unsigned threads,
                                                kelvane::row_sink& sink,
                                                std::size_t chunk_bytes = kelvane::parallel_chunk_bytes);

// Decodes a whole compressed stream in memory into width x height samples
// (row-major), each the final sample the layout's curve gives (no gain).
// threads: 0 for one per hardware thread, up to eight; chunk_bytes: how
// finely several threads split the stream (0: the default). The result
// depends on neither. Returns 0, nef_bad_length_code (nef_out_of_range) or
// nef_incomplete; on a failure the samples decoded so far are stored.
int decode_nef_layout_stream(const std::uint8_t* data, std::size_t size, const kelvane::raw_image_info* info,
                             const kelvane::nef_layout& layout, unsigned threads, std::uint16_t* samples,
                             std::size_t chunk_bytes = 0);

// The first layout's stream without a curve: the decoded values themselves,
// every colour starting from start_value.
int decode_nef_stream(const std::uint8_t* data, std::size_t size, std::uint32_t width, std::uint32_t height,
                      std::uint16_t start_value, std::uint16_t* samples);

}  // namespace kelvane::test
