#pragma once
// Packed 12-bit data, the same in uncompressed NEF and packed PEF files: a
// continuous stream of 12-bit samples, most significant bit first, two
// samples in three bytes, rows without gaps. The unpacker both decoders use,
// and the kept rows put into a sink run by run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "container/input_file.h"
#include "container/row_sink.h"
#include "decode/raw_layout.h"

namespace kelvane {

// Bytes that hold count packed samples: the last sample may need half a byte more
// than (3 * count) / 2.
constexpr std::uint64_t packed_12bit_bytes(std::uint64_t count) { return (3 * count + 1) / 2; }

// Unpacks count samples from packed (packed_size bytes); bytes beyond
// packed_size read as 0.
void unpack_12bit(const std::uint8_t* packed, std::size_t packed_size, std::uint16_t* samples, std::size_t count);

class byte_source;

// Values a row is unpacked in at a time, so that memory does not grow with
// the row's width.
constexpr std::size_t run_samples = std::size_t{1} << 16;

// The n samples of a packed stream from sample index first on, read through
// window, into values (room for n + 1); returns where the first lies in it.
// A run that starts on an odd sample starts in the middle of a byte, so it
// is unpacked from the sample before.
const std::uint16_t* unpack_packed_run(byte_source* window, std::uint64_t first, std::uint32_t n,
                                       std::uint16_t* values);

// The kept rows of a width x height mosaic, each in runs of at most
// run_samples values: run(y, x0, n, values) gives the plain values of
// columns x0 .. x0 + n - 1 of row y, which then go to the sink. Memory
// that runs out throws std::bad_alloc (the road answers it).
template <class Run>
void put_kept_rows(const raw_layout& layout, row_sink& sink, Run run) {
  const std::size_t room = std::min<std::size_t>(run_samples, layout.width);
  std::unique_ptr<std::uint16_t[]> values(new std::uint16_t[room + 1]);
  std::unique_ptr<output_sample[]> out(new output_sample[room]);
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    if (!sink.geometry.keeps_row(y)) continue;
    for (std::uint32_t x0 = 0; x0 < layout.width; x0 += static_cast<std::uint32_t>(room)) {
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, layout.width - x0));
      put_mosaic_run(run(y, x0, n, values.get()), y, x0, n, sink, out.get());
    }
  }
}

// The kept rows of a packed 12-bit stream of data_length bytes at
// layout.data_offset (bytes past it read as 0), into sink.
void put_packed_rows(input_file& file, const raw_layout& layout, std::uint64_t data_length, row_sink& sink);

}  // namespace kelvane
