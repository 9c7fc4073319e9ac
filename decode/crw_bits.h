#pragma once
// The bits of a CRW compressed stream, most significant first, read from
// the file a chunk at a time. A 0x00 after a 0xFF is stuffing and is
// dropped (a 0xFF as the stream's last byte is data). The stream's data ends
// at its end in the file, or before a 0xFF followed by any other byte (a
// bad marker); past that end the reader gives zero bits, and the caller
// compares bits_consumed() with data_bits() to learn that it read there.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "decode/bit_reader.h"

namespace kelvane {

class input_file;

class crw_bit_reader {
 public:
  // The stream at file positions [begin, end); empty when begin >= end.
  crw_bit_reader(input_file* file, std::uint64_t begin, std::uint64_t end,
                 std::size_t chunk_bytes = std::size_t{1} << 17);

  // Tops the buffer up to at least 56 bits.
  inline void refill() {
    if (pos_ + 8 <= end_) [[likely]] {
      buffer_ |= load_u64_be(clean_.data() + pos_) >> valid_;
      const unsigned whole_bytes = (63u - valid_) >> 3;
      pos_ += whole_bytes;
      valid_ += whole_bytes * 8;
    } else {
      refill_slow();
    }
  }
  // The next n bits (1 to 32).
  inline std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(buffer_ >> (64 - n)); }
  inline void consume(unsigned n) {
    buffer_ <<= n;
    valid_ -= n;
  }
  inline unsigned valid() const { return valid_; }

  // Bits taken so far from the stream's start (stuffing not counted).
  inline std::uint64_t bits_consumed() const { return (base_ + pos_) * 8 - valid_; }
  // The stream's data bits; the largest number until its end has been read.
  inline std::uint64_t data_bits() const { return data_bits_; }
  // The data ends at a bad marker rather than at the stream's end.
  inline bool ends_at_bad_marker() const { return bad_marker_; }

 private:
  void refill_slow();
  // Reads and unstuffs the next chunk behind the bytes not yet taken.
  void load();
  void finish();

  input_file* file_;
  std::uint64_t next_;      // file position of the next byte to read
  std::uint64_t file_end_;  // file position where the stream ends
  std::vector<std::uint8_t> raw_;
  std::vector<std::uint8_t> clean_;  // unstuffed bytes; [pos_, end_) not yet in the buffer
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t base_ = 0;  // unstuffed bytes dropped from before clean_[0]
  std::uint64_t buffer_ = 0;
  unsigned valid_ = 0;
  bool pending_ff_ = false;  // the last chunk ended with a 0xFF not yet placed
  bool done_ = false;
  bool bad_marker_ = false;
  std::uint64_t data_bits_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace kelvane
