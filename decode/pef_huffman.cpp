#include "decode/pef_huffman.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>
#include <vector>

#include "container/input_file.h"
#include "decode/bit_reader.h"
#include "decode/decoder_threads.h"
#include "decode/pef_parallel.h"
#include "decode/pef_symbols.h"
#include "decode/skipping_sink.h"

namespace kelvane {

namespace {

// A row is decoded a run of at most run_samples values at a time, so that
// the memory a conversion takes does not grow with the row's width.
constexpr std::uint32_t run_samples = std::uint32_t{1} << 16;

// Decodes the next n values of a row into values. a and b: the values the
// run's first pair is predicted by (the row's lead values at its start),
// then each the last value of its column parity. Values are summed in
// unsigned arithmetic (wrapping, never overflowing) and or-ed into seen:
// any value outside 0 .. max shows in its bits above max.
int decode_run(bit_reader& bits, const pef_entry* table, std::uint32_t n, std::uint32_t* a_io, std::uint32_t* b_io,
               std::uint32_t* seen_io, std::uint16_t* values) {
  std::uint32_t a = *a_io;
  std::uint32_t b = *b_io;
  std::uint32_t seen = *seen_io;
  int status = 0;
  int d0 = 0;
  int d1 = 0;
  std::uint32_t x = 0;
  for (; x + 1 < n; x += 2) {
    bits.refill();
    if ((status = take_pef_difference(bits, table, &d0)) != 0) break;
    a += static_cast<std::uint32_t>(d0);
    seen |= a;
    if ((status = take_pef_difference(bits, table, &d1)) != 0) break;
    b += static_cast<std::uint32_t>(d1);
    seen |= b;
    values[x] = static_cast<std::uint16_t>(a);
    values[x + 1] = static_cast<std::uint16_t>(b);
  }
  if (status == 0 && x < n) {
    bits.refill();
    if ((status = take_pef_difference(bits, table, &d0)) == 0) {
      a += static_cast<std::uint32_t>(d0);
      seen |= a;
      values[x] = static_cast<std::uint16_t>(a);
    }
  }
  *a_io = a;
  *b_io = b;
  *seen_io = seen;
  return status;
}

// Decodes mosaic row y and hands it to the sink: whole, or run by run
// through out when it is wider than a run. lead holds the values its first
// two columns are predicted by and receives its own.
int decode_row(bit_reader& bits, const pef_entry* table, std::uint32_t width, std::uint32_t max, std::uint32_t lead[2],
               std::uint32_t y, row_sink& sink, std::uint16_t* values, output_sample* out) {
  std::uint32_t a = lead[0];
  std::uint32_t b = lead[1];
  std::uint32_t seen = 0;
  for (std::uint32_t x0 = 0; x0 < width; x0 += run_samples) {
    const std::uint32_t n = std::min(run_samples, width - x0);
    // A value outside the range before the failing bits is the first fault.
    if (const int s = decode_run(bits, table, n, &a, &b, &seen, values); s != 0) return seen > max ? pef_bad_stream : s;
    if (seen > max) return pef_bad_stream;
    if (x0 == 0) {
      lead[0] = values[0];
      if (n > 1) lead[1] = values[1];
    }
    if (n == width) {
      put_mosaic_row(values, y, sink);
    } else {
      put_mosaic_run(values, y, x0, n, sink, out);
    }
  }
  return 0;
}

// The one-pass decoder over the stream's first available bytes.
int decode_rows(input_file& file, std::uint64_t offset, std::uint64_t available, const pef_entry* table,
                std::uint32_t width, std::uint32_t height, std::uint32_t max, row_sink& sink) {
  std::vector<std::uint16_t> values(std::min(width, run_samples));
  std::vector<output_sample> out(width > run_samples ? run_samples : 0);
  byte_source source(&file, offset, available);
  bit_reader bits(&source);
  std::uint32_t lead[2][2] = {};
  for (std::uint32_t y = 0; y < height; ++y) {
    if (const int s = decode_row(bits, table, width, max, lead[y & 1], y, sink, values.data(), out.data()); s != 0)
      return s;
  }
  return 0;
}

int decode(input_file& file, const raw_layout& layout, row_sink& sink, const decode_tuning& tuning) {
  const std::uint32_t width = layout.width;
  const std::uint32_t height = layout.height;
  if (width == 0 || height == 0) return 0;
  const pef_raw_layout& pef = layout.pef();
  if (pef.bits != 12 && pef.bits != 14) return pef_bad_stream;
  const pef_codes& codes = pef.table;
  if (codes.n == 0 || codes.n > pef_max_entries) return pef_bad_stream;

  // The stream's bytes that the file holds.
  const std::uint64_t in_file = layout.data_offset < file.size() ? file.size() - layout.data_offset : 0;
  const std::uint64_t available = std::min(layout.byte_count, in_file);
  const unsigned shortest = pef_shortest_sample_bits(codes);
  const std::uint64_t samples = std::uint64_t{width} * height;
  if (samples > available * 8 / shortest) return pef_stream_ends;

  std::vector<pef_entry> table;
  build_pef_table(codes, &table);
  const std::uint32_t max = (1u << pef.bits) - 1;

  const unsigned threads = decoder_threads(tuning.threads);
  if (threads < 2 || samples < tuning.parallel_min_samples)
    return decode_rows(file, layout.data_offset, available, table.data(), width, height, max, sink);
  // Several threads, each reading its own chunks of the stream.
  const stream_reader read = [&](std::uint64_t at, std::size_t n, std::uint8_t* into) {
    return file.read_upto_at(layout.data_offset + at, into, n);
  };
  pef_stream_setup setup;
  setup.width = width;
  setup.height = height;
  setup.max = max;
  setup.table = table.data();
  const parallel_result parallel =
      decode_pef_parallel(available, read, setup, threads, sink, tuning.parallel_chunk_bytes);
  if (parallel.end == parallel_end::done) return parallel.status;
  if (parallel.end == parallel_end::declined)
    return decode_rows(file, layout.data_offset, available, table.data(), width, height, max, sink);
  // A buffer could not grow in the run: one thread does the rest.
  skipping_row_sink rest(sink, parallel.delivered);
  if (!rest.ready()) return pef_huffman_too_large;
  return decode_rows(file, layout.data_offset, available, table.data(), width, height, max, rest);
}

}  // namespace

int decode_pef_huffman(input_file& file, const raw_layout& layout, row_sink& sink, const decode_tuning& tuning) {
  try {
    return decode(file, layout, sink, tuning);
  } catch (const std::length_error&) {
    return pef_huffman_too_large;
  }
}

}  // namespace kelvane
