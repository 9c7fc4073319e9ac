#pragma once
// Canon's CRW stream decoded chunk by chunk, the pieces of the parallel
// decoder (decode/crw_parallel.cpp).
//
// The stream is cut into chunks of raw bytes. Each chunk's bytes are
// unstuffed on their own (a 0x00 after a 0xFF is always stuffing, and a
// 0xFF followed by any other byte ends the data), and parsed block by block
// from its first bit, the starts of its first blocks noted. The true parse
// enters a chunk where it left the chunk before and, a few blocks on,
// begins a block where the chunk's parse began one: from there the chunk's
// blocks are the true ones (a block parses the same wherever it lies). The
// first coefficient's carry and the row-start predictors then follow, chunk
// after chunk, from the true blocks' first coefficients and their last
// row; the values, the low bits and the output samples are made per chunk.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "container/row_sink.h"
#include "decode/bit_reader.h"
#include "decode/crw_blocks.h"
#include "decode/chunk_steps.h"

namespace kelvane {

// Block starts noted at the front of each chunk: enough for the parse to
// meet the true one even in noisy data (it takes a few hundred blocks at
// the most).
constexpr std::size_t crw_noted_blocks = 1024;
// Clean bytes past a chunk's own that its parse may read: its last block
// (at most 208 bytes) and the reader's look-ahead; raw bytes that hold at
// least as many.
constexpr std::size_t crw_read_ahead_clean = 256;
constexpr std::size_t crw_read_ahead_raw = 2 * crw_read_ahead_clean;
// Zero bytes after a window's data: what a parse reads past the data's end.
constexpr std::size_t crw_window_padding = crw_read_ahead_clean + 16;
// Tokens a block takes at most: its first coefficient, 63 others, the 0 after them.
constexpr std::size_t crw_block_tokens = 65;

// A chunk's window of clean stream bytes: data_bytes of data, then
// crw_window_padding zero bytes.
struct crw_window {
  const std::uint8_t* data = nullptr;
  std::size_t own_bytes = 0;   // the data from the chunk's own raw bytes
  std::size_t data_bytes = 0;  // the data in the window
  bool ends_data = false;      // the stream's data ends at data_bytes
  bool bad_marker = false;     // it ends at a 0xFF followed by a byte other than 0x00
  bool holds_end = false;      // it ends inside the chunk's own bytes
};

// Unstuffs a chunk. raw: size raw bytes, raw[begin] the chunk's first
// (raw[begin - 1], when begin is 1, the byte before it), own_end where its
// own bytes end. stream_ends: the stream ends with raw's last byte (its end,
// or the input was cut there); otherwise raw's last byte only tells what a
// 0xFF before it is. clean: room for size + crw_window_padding bytes.
void unstuff_crw_window(const std::uint8_t* raw, std::size_t size, std::size_t begin, std::size_t own_end,
                        bool stream_ends, std::uint8_t* clean, crw_window* w);

// The bits of a window, as parse_crw_block reads them.
class crw_window_reader {
 public:
  explicit crw_window_reader(const crw_window& w)
      : bits_(w.data, w.data_bytes + crw_window_padding),
        data_bits_(w.ends_data ? 8 * std::uint64_t{w.data_bytes} : std::numeric_limits<std::uint64_t>::max()),
        bad_marker_(w.bad_marker) {}
  void seek(std::uint64_t bit) { bits_.seek_bit(bit); }
  void refill() { bits_.refill(); }
  std::uint32_t peek(unsigned n) const { return bits_.peek(n); }
  void consume(unsigned n) { bits_.consume(n); }
  unsigned valid() const { return bits_.valid(); }
  std::uint64_t bits_consumed() const { return bits_.bit_position(); }
  std::uint64_t data_bits() const { return data_bits_; }
  bool ends_at_bad_marker() const { return bad_marker_; }

 private:
  bit_reader bits_;
  std::uint64_t data_bits_;
  bool bad_marker_;
};

// A block's tokens: the first coefficient's own value, then per coefficient
// (skip << 11) | (value & 0x7FF), then 0, for an end of block or after its
// last coefficient (a code of no skip always has a value other than 0).
struct crw_block {
  std::uint32_t at;  // where its tokens begin
};
// A chunk's own blocks are parsed in after room for crw_front_blocks blocks
// of crw_block_tokens tokens each: the true parse's own blocks before the
// meeting go there, in front of the chunk's.
constexpr std::size_t crw_front_blocks = 128;
constexpr std::size_t crw_front_tokens = crw_front_blocks * crw_block_tokens;
struct crw_blocks {
  raw_buffer<std::uint16_t> tokens;
  raw_buffer<crw_block> block;
  std::size_t token_count = 0;
  std::size_t count = 0;
};

// A chunk's parse from its first bit.
struct crw_chunk_parse {
  std::size_t noted = 0;       // block starts noted
  std::uint64_t crossing = 0;  // bit (in the window) of the first block begun at or after the end
  int stop = 0;                // status of the block the parse stopped at, or 0
  bool out_of_memory = false;
};

// One chunk's parse: a window's blocks begun before end_bit (within the
// window; ~0: to the data's end) into blocks (after the front room), the
// starts of the first crw_noted_blocks into starts. A block that begins no
// code before all starts are noted makes the parse begin again one bit on.
struct crw_chunk_job {
  const crw_window* window = nullptr;
  std::uint64_t end_bit = 0;
  std::uint32_t* starts = nullptr;
  crw_blocks* blocks = nullptr;
  crw_chunk_parse* out = nullptr;
};

// Parses count chunks (1 or 2; two side by side, a code of each in turn,
// which keeps the processor busier than one chain of dependent steps).
void parse_crw_chunks(const crw_chunk_job* jobs, std::size_t count, const crw_code_table& first,
                      const crw_code_table& second);

// What the values of the next block start from.
struct crw_values {
  std::int32_t carry = 0;  // the first coefficients' sum so far
  std::int32_t p0 = 512;   // the last values of the two column parities in the row
  std::int32_t p1 = 512;
};

// The true parse between chunks.
struct crw_truth {
  std::uint64_t bit = 0;          // clean stream bit of its next block
  std::uint64_t clean_begin = 0;  // clean stream byte where the next chunk's own bytes begin
  std::uint64_t blocks = 0;       // blocks made
  crw_values values;              // after them
};

// A chunk's share of the true parse: blocks [begin, begin + count) of
// *blocks, from block number first on.
struct crw_stitched {
  const crw_blocks* blocks = nullptr;
  std::size_t begin = 0;
  std::size_t count = 0;
  std::uint64_t first = 0;
  crw_values values;  // before them
};

// The true parse through a parsed chunk of an image of total blocks rows
// of width samples; lead_in is working room for its own blocks. The stop:
// the status of the block it stops at before the image is complete (out
// then holds the blocks before it).
stitch_result stitch_crw_chunk(const crw_window& w, std::uint64_t end_bit, const crw_chunk_parse& parse,
                               const std::uint32_t* starts, crw_blocks& own, crw_blocks& lead_in,
                               const crw_code_table& first, const crw_code_table& second, std::uint32_t width,
                               std::uint64_t total, crw_truth* t, crw_stitched* out);

// How values become output samples.
struct crw_output {
  std::uint32_t width = 0;
  bool low_bits = false;
  const plane_geometry* geometry = nullptr;
  const output_sample* table = nullptr;
};

// The values of blocks [from, to) of s (from s.first + from - s.begin on,
// starting from *v), their kept samples into out, with the low bits of
// their samples at low (byte k: samples 4k to 4k + 3 of the first block on,
// when o.low_bits). Returns the samples written; *out_of_range: a block held
// a value outside 0...1023 (the walk stops after it).
std::size_t put_crw_samples(const crw_stitched& s, std::size_t from, std::size_t to, const crw_output& o,
                            const std::uint8_t* low, crw_values* v, output_sample* out, bool* out_of_range);

}  // namespace kelvane
