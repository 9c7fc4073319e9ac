#pragma once
// Uncompressed NEF: a continuous stream of 12-bit samples, most significant
// bit first, two samples in three bytes, rows without gaps; or one 16-bit
// word per sample.
#include <cstddef>
#include <cstdint>

#include "container/input_file.h"
#include "container/row_sink.h"
#include "decode/raw_layout.h"

namespace kelvane {

// Statuses of decode_nef_uncompressed.
constexpr int unpack_too_large = 2;     // the samples need 4 GiB or more, or memory ran out
constexpr int unpack_short_data = 6;    // the file cannot supply (3 * width * height) / 8 four-byte items, or every word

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

// How putting rows into a sink ended.
enum class rows_status {
  done,
  no_buffers,  // the run buffers cannot be had
};

// The kept rows of a packed 12-bit stream of data_length bytes at
// layout.data_offset (bytes past it read as 0), into sink.
rows_status put_packed_rows(input_file& file, const raw_layout& layout, std::uint64_t data_length, row_sink& sink);

// Uncompressed NEF data (16-bit words when the layout says so, else packed
// 12-bit), the kept rows into sink: 0, unpack_too_large or unpack_short_data.
int decode_nef_uncompressed(input_file& file, const raw_layout& layout, row_sink& sink);

}  // namespace kelvane
