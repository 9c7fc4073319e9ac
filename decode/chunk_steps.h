#pragma once
// A prefix-coded stream of differences decoded chunk by chunk: the steps of
// which the parallel NEF and PEF decoders are made, written once over a
// small code policy; each is a plain function of its inputs.
//
// Such a stream has no restart markers, but its prefix code falls back into
// step: a parse begun at an arbitrary bit soon starts a symbol exactly where
// the true parse starts one, and from there on the two are the same parse.
// The differences a symbol gives do not depend on where in the image it
// falls, so the stream is cut into chunks of bytes, and each chunk goes
// through these steps:
//
//   parse:         its differences, read from its first bit, with the bit
//                  positions of its first symbols noted (any chunk, in any
//                  order);
//   stitch:        the true parse enters it where it left the chunk before
//                  and, a few symbols on, starts a symbol at one of its noted
//                  positions; from there its own differences are the true
//                  ones. A chunk the true parse does not meet there is parsed
//                  through by the stitch itself. The predictor's state at the
//                  chunk's end follows from its first two columns and its
//                  last row alone (chunk after chunk, in order);
//   output:        its differences added up from the true predictor state at
//                  its start, and its kept values turned into output samples
//                  (any chunk, once stitched; the format's own step).
//
// A code policy says what differs between the formats:
//   entry                 the table's entry type;
//   longest_sample_bits   the most bits one symbol takes;
//   take(bits, table, &d) the next difference: 0 or the format's status;
//   restarts_at(status)   true when status means the bits begin no code and
//                         a chunk's parse that meets them before it has
//                         noted its starts begins again one bit later (the
//                         true parse that would have gone that way meets the
//                         pattern itself); false where such a parse stops;
//   cut_status(status)    the status a stop gives when the input was cut
//                         under the run (the window ends early).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "decode/bit_reader.h"

namespace kelvane {

// Symbol starts noted at the front of each chunk.
constexpr std::size_t noted_starts = 1024;

// The bytes past a chunk's end that its parse may read: its last symbol and
// the bit buffer's look-ahead.
constexpr std::uint64_t read_ahead_bytes = 32;

// The predictor between two samples: the lead values of the next row of
// each parity (columns 0 and 1) and the last values of the current row's
// two colour chains.
struct predictor {
  std::uint16_t lead[2][2] = {};
  std::uint16_t left[2] = {};
};

// A growing buffer that never initialises what it has not been given. It
// may start in memory it does not own (a share of one block for several)
// and takes memory of its own when it has to grow.
template <class T>
class raw_buffer {
 public:
  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  void use(T* memory, std::size_t n) {
    owned_.reset();
    data_ = memory;
    capacity_ = n;
  }
  // Room for at least n, keeping the first keep; false when the memory
  // cannot be had (the buffer is then unchanged).
  [[nodiscard]] bool reserve(std::size_t n, std::size_t keep) {
    if (n <= capacity_) return true;
    const std::size_t grown = std::max(n, 2 * capacity_);
    std::unique_ptr<T[]> bigger(new (std::nothrow) T[grown]);
    if (!bigger) return false;
    std::copy(data_, data_ + keep, bigger.get());
    owned_ = std::move(bigger);
    data_ = owned_.get();
    capacity_ = grown;
    return true;
  }

 private:
  std::unique_ptr<T[]> owned_;
  T* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// The stream bytes a chunk's steps may read: [first_byte, first_byte + size)
// at data. cut: the input ended before all the bytes asked for could be
// read, so the stream ends at the window's end.
struct chunk_window {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t first_byte = 0;
  bool cut = false;
};

// The stream bits [begin_bit, end_bit) of one chunk (end_bit: ~0 for the
// last, whose parse runs to the stream's end), the bytes it may read and
// where its parse goes.
struct chunk_place {
  chunk_window window;
  std::uint64_t begin_bit = 0;
  std::uint64_t end_bit = 0;
};

// A chunk's parse from its first bit. Its differences go to a buffer of the
// caller's, the bit offsets (from begin_bit) of its first noted symbols to
// starts (room for noted_starts).
struct chunk_parse {
  std::size_t symbols = 0;     // symbols begun before the chunk's end
  std::size_t noted = 0;       // of them, or of those tried, the ones whose start is noted
  std::uint64_t crossing = 0;  // stream bit of the first symbol begun at or after the end
  int stop = 0;                // status of the symbol the parse stopped at, or 0
  bool out_of_memory = false;  // the differences did not fit and could not grow
};

// The true parse between chunks: the bit it has reached, the samples it has
// made and the predictor after them.
struct true_parse {
  std::uint64_t bit = 0;
  std::uint64_t samples = 0;
  predictor state;
};

// A chunk's share of the true parse.
struct stitched_chunk {
  std::uint64_t first = 0;  // sample number of its first true sample
  std::size_t count = 0;    // true samples
  std::size_t begin = 0;    // where their differences start in the chunk's buffer
  predictor state;          // before its first true sample
};

// How a stitch ended.
struct stitch_result {
  // The status of the symbol the true parse stopped at before the image is
  // complete, or 0; the chunk's true samples before it are stitched all the
  // same.
  int stop = 0;
  // A buffer could not grow: nothing of the chunk is stitched, and the
  // steps cannot go on.
  bool out_of_memory = false;
};

// Calls piece(y, x0, x1, d) for each row piece of the n samples from sample
// number first, the differences of columns [x0, x1) of row y at d.
template <class Piece>
void for_each_piece(std::uint64_t first, std::uint32_t width, const std::int16_t* d, std::size_t n, Piece piece) {
  std::uint64_t y = first / width;
  std::uint32_t x = static_cast<std::uint32_t>(first % width);
  while (n != 0) {
    const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::size_t>(n, width - x));
    piece(static_cast<std::uint32_t>(y), x, x + k, d);
    d += k;
    n -= k;
    x += k;
    if (x == width) {
      x = 0;
      ++y;
    }
  }
}

// The predictor after the n samples from sample number first, of the
// differences at differences.
void advance_predictor(predictor* p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
                       std::size_t n);

}  // namespace kelvane
