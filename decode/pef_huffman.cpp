#include "decode/pef_huffman.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>
#include <vector>

#include "container/input_file.h"
#include "decode/bit_reader.h"

namespace kelvane {

namespace {

// The lookup table is indexed by the next peek_bits stream bits: enough to
// find every code; when a code's difference bits fit in them too, the entry
// holds the difference itself. An entry, in 32 bits:
//   bits 0-15   whole: the difference; otherwise the difference's bit count c
//   bits 16-20  whole: code and difference bits; no code: the bits after which
//               no code can begin; otherwise the code's bits
//   bit 21      whole
//   bit 22      no code: these bits begin no code
//   bits 24-28  code and difference bits (not for "no code")
// As many as the longest code: the 16 KiB table stays in the first-level
// cache, which pays more than the few long differences a second step costs.
constexpr unsigned peek_bits = 12;
static_assert(peek_bits >= pef_max_code_length, "every code is found in one look");
using entry = std::uint32_t;
constexpr entry entry_whole = 1u << 21;
constexpr entry entry_no_code = 1u << 22;
inline unsigned entry_used(entry e) { return (e >> 16) & 31u; }
inline unsigned entry_total(entry e) { return (e >> 24) & 31u; }
inline int entry_difference(entry e) { return static_cast<std::int16_t>(e & 0xFFFFu); }

// The difference that c bits b give.
inline int difference_of(std::uint32_t b, unsigned c) {
  if (c == 0) return 0;
  const std::uint32_t negative = ((b >> (c - 1)) & 1u) ^ 1u;
  return static_cast<int>(b) - static_cast<int>(negative * ((1u << c) - 1u));
}

void build_table(const pef_codes& codes, std::vector<entry>* table) {
  table->assign(std::size_t{1} << peek_bits, 0);
  for (std::uint32_t index = 0; index < table->size(); ++index) {
    const std::uint32_t top = index >> (peek_bits - pef_max_code_length);  // the next 12 bits
    entry e = entry_no_code;
    unsigned longest_shared = 0;
    for (unsigned c = 0; c < codes.n; ++c) {
      const unsigned length = codes.length[c];
      const std::uint32_t aligned = std::uint32_t{codes.code[c]} << (pef_max_code_length - length);
      // The leading bits top shares with this code (its length at most).
      const unsigned shared = std::min<unsigned>(
          length, static_cast<unsigned>(std::countl_zero(((top ^ aligned) << 20) | 0x80000u)));
      if (shared == length) {
        const unsigned total = length + c;
        e = (std::uint32_t{total} << 24);
        if (total <= peek_bits) {
          const std::uint32_t b = c == 0 ? 0 : (index >> (peek_bits - total)) & ((1u << c) - 1u);
          e |= static_cast<std::uint16_t>(difference_of(b, c)) | (std::uint32_t{total} << 16) | entry_whole;
        } else {
          e |= c | (std::uint32_t{length} << 16);
        }
        break;
      }
      longest_shared = std::max(longest_shared, shared);
    }
    // Bits that begin no code: known to once longest_shared + 1 of them are read.
    if (e == entry_no_code) e |= std::uint32_t{longest_shared + 1} << 16;
    (*table)[index] = e;
  }
}

// The most bits one sample takes: the longest code and 14 difference bits.
constexpr unsigned longest_sample_bits = pef_max_code_length + 14;
static_assert(2 * longest_sample_bits <= 56, "two samples per refill");

// The next difference, from a buffer holding at least longest_sample_bits
// bits or all the stream has left. 0, pef_bad_stream or pef_stream_ends.
inline int take_difference(bit_reader& bits, const entry* table, int* difference) {
  const entry e = table[bits.peek(peek_bits)];
  if (e & entry_whole) [[likely]] {
    if (entry_used(e) > bits.valid()) [[unlikely]]
      return pef_stream_ends;
    *difference = entry_difference(e);
    bits.consume(entry_used(e));
    return 0;
  }
  if (e & entry_no_code) return entry_used(e) <= bits.valid() ? pef_bad_stream : pef_stream_ends;
  if (entry_total(e) > bits.valid()) return pef_stream_ends;
  const unsigned c = e & 0xFFFFu;
  bits.consume(entry_used(e));
  *difference = difference_of(bits.peek(c), c);
  bits.consume(c);
  return 0;
}

// A row is decoded a run of at most run_samples values at a time, so that
// the memory a conversion takes does not grow with the row's width.
constexpr std::uint32_t run_samples = std::uint32_t{1} << 16;

// Decodes the next n values of a row into values. a and b: the values the
// run's first pair is predicted by (the row's lead values at its start),
// then each the last value of its column parity. Values are summed in
// unsigned arithmetic (wrapping, never overflowing) and or-ed into seen:
// any value outside 0 .. max shows in its bits above max.
int decode_run(bit_reader& bits, const entry* table, std::uint32_t n, std::uint32_t* a_io, std::uint32_t* b_io,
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
    if ((status = take_difference(bits, table, &d0)) != 0) break;
    a += static_cast<std::uint32_t>(d0);
    seen |= a;
    if ((status = take_difference(bits, table, &d1)) != 0) break;
    b += static_cast<std::uint32_t>(d1);
    seen |= b;
    values[x] = static_cast<std::uint16_t>(a);
    values[x + 1] = static_cast<std::uint16_t>(b);
  }
  if (status == 0 && x < n) {
    bits.refill();
    if ((status = take_difference(bits, table, &d0)) == 0) {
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
int decode_row(bit_reader& bits, const entry* table, std::uint32_t width, std::uint32_t max, std::uint32_t lead[2],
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

int decode(input_file& file, const raw_layout& layout, row_sink& sink) {
  const std::uint32_t width = layout.width;
  const std::uint32_t height = layout.height;
  if (width == 0 || height == 0) return 0;
  if (layout.pef_bits != 12 && layout.pef_bits != 14) return pef_bad_stream;
  const pef_codes& codes = layout.pef_table;
  if (codes.n == 0 || codes.n > pef_max_entries) return pef_bad_stream;

  // The stream's bytes that the file holds.
  const std::uint64_t in_file = layout.data_offset < file.size() ? file.size() - layout.data_offset : 0;
  const std::uint64_t available = std::min(layout.byte_count, in_file);
  unsigned shortest = longest_sample_bits;
  for (unsigned c = 0; c < codes.n; ++c) shortest = std::min(shortest, unsigned{codes.length[c]} + c);
  const std::uint64_t samples = std::uint64_t{width} * height;
  if (samples > available * 8 / shortest) return pef_stream_ends;

  std::vector<entry> table;
  build_table(codes, &table);
  std::vector<std::uint16_t> values(std::min(width, run_samples));
  std::vector<output_sample> out(width > run_samples ? run_samples : 0);
  stream_source source(&file, layout.data_offset, available);
  bit_reader bits(&source);

  const std::uint32_t max = (1u << layout.pef_bits) - 1;
  std::uint32_t lead[2][2] = {};
  for (std::uint32_t y = 0; y < height; ++y) {
    if (const int s = decode_row(bits, table.data(), width, max, lead[y & 1], y, sink, values.data(), out.data());
        s != 0)
      return s;
  }
  return 0;
}

}  // namespace

int decode_pef_huffman(input_file& file, const raw_layout& layout, row_sink& sink) {
  try {
    return decode(file, layout, sink);
  } catch (const std::bad_alloc&) {
    return pef_huffman_too_large;
  } catch (const std::length_error&) {
    return pef_huffman_too_large;
  }
}

}  // namespace kelvane
