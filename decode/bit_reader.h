#pragma once
// Bits of a byte stream, most significant first, through a 64-bit buffer
// whose top bit is the next one: the one bit cache every decoder reads its
// stream with. The stream is either wholly in memory, or comes a window at a
// time from a source: the checked byte source over the input
// (container/byte_source.h), or CRW's unstuffing source over one
// (decode/crw_bits.h).
//
// A source gives data() and size() (its window), position() (the stream
// byte at data()[0]) and advance(used): drop the window's first used bytes,
// keep the rest in front and add the next ones; false when it has nothing
// more. At the stream's end the buffer takes the window's last bytes, and
// valid() then counts only those: bits past the end read as 0.
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "container/byte_source.h"

namespace kelvane {

inline std::uint64_t load_u64_be(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
    w = __builtin_bswap64(w);
#else
    w = (w >> 56) | ((w >> 40) & 0xFF00u) | ((w >> 24) & 0xFF0000u) | ((w >> 8) & 0xFF000000u) |
        ((w << 8) & 0xFF00000000ull) | ((w << 24) & 0xFF0000000000ull) | ((w << 40) & 0xFF000000000000ull) |
        (w << 56);
#endif
  }
  return w;
}

template <class Source>
class basic_bit_reader {
 public:
  // A whole stream of size bytes in memory.
  basic_bit_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // A stream that source gives a window at a time (borrowed).
  explicit basic_bit_reader(Source* source) : data_(source->data()), size_(source->size()), source_(source) {}

  // Tops the buffer up to at least 56 valid bits while the stream lasts.
  inline void refill() {
    if (size_ - pos_ >= 8) [[likely]] {
      buffer_ |= load_u64_be(data_ + pos_) >> valid_;
      const unsigned whole_bytes = (63u - valid_) >> 3;
      pos_ += whole_bytes;
      valid_ += whole_bytes * 8;
    } else {
      refill_slow();
    }
  }
  // True when refill() tops the buffer up from the window alone (at least
  // 8 of its bytes ahead); otherwise it asks the source for more.
  inline bool refills_from_window() const { return size_ - pos_ >= 8; }
  // The next n bits (1 to 32); bits past the end of the stream read as 0.
  inline std::uint32_t peek(unsigned n) const {
    assert(n >= 1 && n <= 32 && "peek takes 1 to 32 bits");
    return static_cast<std::uint32_t>(buffer_ >> (64 - n));
  }
  // Takes n of the valid bits.
  inline void consume(unsigned n) {
    assert(n <= valid_ && "consume takes only valid bits");
    buffer_ <<= n;
    valid_ -= n;
  }
  // Stream bits in the buffer; below them the buffer holds either further
  // stream bits (loaded again identically by the next refill) or zeros.
  inline unsigned valid() const { return valid_; }

  // The bit position of the next bit, counted from the first byte of the
  // bytes read now: a whole stream's in memory, a source's window.
  inline std::uint64_t bit_position() const { return std::uint64_t{pos_} * 8 - valid_; }
  // The same counted from the stream's first byte, for a stream a source gives.
  inline std::uint64_t stream_bit_position() const {
    const std::uint64_t base = source_ != nullptr ? source_->position() : 0;
    return (base + pos_) * 8 - valid_;
  }

  // Starts reading at bit position bit of data (a whole stream in memory).
  void seek_bit(std::uint64_t bit) {
    pos_ = static_cast<std::size_t>(bit / 8);
    buffer_ = 0;
    valid_ = 0;
    if (pos_ > size_) pos_ = size_;
    refill();
    const unsigned skip = static_cast<unsigned>(bit % 8);
    if (skip <= valid_) {
      consume(skip);
    } else {
      valid_ = 0;
      buffer_ = 0;
    }
  }

 private:
  void refill_slow() {
    if (source_ != nullptr && source_->advance(pos_)) {
      data_ = source_->data();
      size_ = source_->size();
      pos_ = 0;
      if (size_ >= 8) {
        refill();
        return;
      }
    }
    while (valid_ <= 56 && pos_ < size_) {
      buffer_ |= std::uint64_t{data_[pos_++]} << (56 - valid_);
      valid_ += 8;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  Source* source_ = nullptr;
  std::size_t pos_ = 0;
  std::uint64_t buffer_ = 0;
  unsigned valid_ = 0;
};

// The reader of NEF's and PEF's streams: in memory, or a range of the input
// through a byte_source.
using bit_reader = basic_bit_reader<byte_source>;

}  // namespace kelvane
