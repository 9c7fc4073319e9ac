#pragma once
// The bits of a CRW compressed stream, most significant first: the shared
// bit cache (decode/bit_reader.h) over an unstuffing source, which reads the
// file's bytes a chunk at a time through the checked byte source. A 0x00
// after a 0xFF is stuffing and is dropped (a 0xFF as the stream's last byte
// is data). The stream's data ends at its end in the file (or where the
// file ends, as the byte source has it), or before a 0xFF followed by any
// other byte (a bad marker); past that end the source gives zero bytes,
// which the reader takes as bits like any other, and the caller compares
// bits_consumed() with data_bits() to learn that it read there.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "container/byte_source.h"
#include "decode/bit_reader.h"

namespace kelvane {

class input_file;

// The unstuffed bytes of the stream at file positions [begin, end), then
// zeros without end.
class crw_unstuffed_source {
 public:
  crw_unstuffed_source(input_file* file, std::uint64_t begin, std::uint64_t end, std::size_t chunk_bytes);
  crw_unstuffed_source(const crw_unstuffed_source&) = delete;
  crw_unstuffed_source& operator=(const crw_unstuffed_source&) = delete;

  const std::uint8_t* data() const { return clean_.data(); }
  std::size_t size() const { return end_; }
  // Unstuffed bytes dropped before data()[0].
  std::uint64_t position() const { return base_; }
  // Drops the first used bytes and unstuffs on until at least 8 lie ahead
  // (zeros past the data's end): always true.
  bool advance(std::size_t used);

  // The stream's data bits; the largest number until its end has been read.
  std::uint64_t data_bits() const { return data_bits_; }
  bool ends_at_bad_marker() const { return bad_marker_; }

 private:
  // Unstuffs the next raw chunk behind the bytes kept.
  void load();
  void finish();

  byte_source raw_;
  std::vector<std::uint8_t> clean_;  // unstuffed bytes, [0, end_) the window
  std::size_t end_ = 0;
  std::uint64_t base_ = 0;
  bool pending_ff_ = false;  // the last chunk ended with a 0xFF not yet placed
  bool done_ = false;
  bool bad_marker_ = false;
  std::uint64_t data_bits_ = std::numeric_limits<std::uint64_t>::max();
};

class crw_bit_reader {
 public:
  // The stream at file positions [begin, end); empty when begin >= end.
  crw_bit_reader(input_file* file, std::uint64_t begin, std::uint64_t end,
                 std::size_t chunk_bytes = std::size_t{1} << 17)
      : source_(file, begin, end, chunk_bytes), bits_(&source_) {}
  crw_bit_reader(const crw_bit_reader&) = delete;
  crw_bit_reader& operator=(const crw_bit_reader&) = delete;

  // Tops the buffer up to at least 56 bits. The source's part stays out of
  // the block loop's code.
  inline void refill() {
    if (bits_.refills_from_window()) [[likely]] {
      bits_.refill();
    } else {
      refill_from_source();
    }
  }
  // The next n bits (1 to 32).
  inline std::uint32_t peek(unsigned n) const { return bits_.peek(n); }
  inline void consume(unsigned n) { bits_.consume(n); }
  inline unsigned valid() const { return bits_.valid(); }

  // Bits taken so far from the stream's start (stuffing not counted).
  inline std::uint64_t bits_consumed() const { return source_.position() * 8 + bits_.bit_position(); }
  // The stream's data bits; the largest number until its end has been read.
  inline std::uint64_t data_bits() const { return source_.data_bits(); }
  // The data ends at a bad marker rather than at the stream's end.
  inline bool ends_at_bad_marker() const { return source_.ends_at_bad_marker(); }

 private:
  void refill_from_source();

  crw_unstuffed_source source_;
  basic_bit_reader<crw_unstuffed_source> bits_;
};

}  // namespace kelvane
