#pragma once
// Bits of a byte stream, most significant first, through a 64-bit buffer
// whose top bit is the next one. The stream is either wholly in memory or
// read from a file in chunks through a reused buffer (stream_source).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvane {

class input_file;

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

// Reads a file's byte range [offset, offset + size) in chunks into one buffer.
class stream_source {
 public:
  stream_source(input_file* file, std::uint64_t offset, std::uint64_t size, std::size_t chunk_bytes = 1u << 20);

  // Keeps the bytes from keep on, moves them to the front and appends the
  // next chunk. False when nothing was left to read.
  bool advance(std::size_t keep);
  const std::uint8_t* data() const { return buffer_.data(); }
  std::size_t size() const { return filled_; }
  // True when a read came back short (the file changed under the run).
  bool failed() const { return failed_; }

 private:
  input_file* file_;
  std::uint64_t next_;  // file position of the next unread byte
  std::uint64_t end_;
  std::vector<std::uint8_t> buffer_;
  std::size_t filled_ = 0;
  bool failed_ = false;
};

class bit_reader {
 public:
  bit_reader(const std::uint8_t* data, std::size_t size, stream_source* source = nullptr)
      : data_(data), size_(size), source_(source) {}
  explicit bit_reader(stream_source* source) : bit_reader(source->data(), source->size(), source) {}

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
  // The next n bits (1 to 32); bits past the end of the stream read as 0.
  inline std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(buffer_ >> (64 - n)); }
  inline void consume(unsigned n) {
    buffer_ <<= n;
    valid_ -= n;
  }
  // Stream bits in the buffer; below them the buffer holds either further
  // stream bits (loaded again identically by the next refill) or zeros.
  inline unsigned valid() const { return valid_; }

  // The bit position of the next bit, counted from the start of data (a
  // whole stream in memory).
  inline std::uint64_t bit_position() const { return std::uint64_t{pos_} * 8 - valid_; }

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
  stream_source* source_;
  std::size_t pos_ = 0;
  std::uint64_t buffer_ = 0;
  unsigned valid_ = 0;
};

}  // namespace kelvane
