#pragma once
// The one checked byte source for data read in bulk (a decoder's stream, its
// rows): the bytes of a range of an input (a file, or bytes in memory opened
// as one), or of a span of memory, read forward through one reused buffer a
// chunk at a time. Positions are counted from the range's first byte.
//
// The end of the data, the same for every kind of input. The source's data
// are the range's bytes up to the first one it cannot have: the range's
// end, the input's end (its size when it was opened) or the span's, or where
// a read comes back short (the file shrank under the run, or its reads were
// stopped). Nothing past the data is read or given as data: advance() then
// answers false, and bytes_at() gives 0 for every byte past the data.
// short_read() tells that the data ended before the range's end, whatever
// the reason: known at once when the input or the span is shorter than the
// range, at the read that comes back short otherwise. An empty range has no
// data and is not short.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane {

class input_file;

class byte_source {
 public:
  // The range [offset, offset + size) of file, read chunk_bytes at a time.
  byte_source(input_file* file, std::uint64_t offset, std::uint64_t size,
              std::size_t chunk_bytes = std::size_t{1} << 20);
  // The range [offset, offset + size) of the span_size bytes at span
  // (borrowed): all its data lie in the window at once, nothing is copied.
  byte_source(const std::uint8_t* span, std::size_t span_size, std::uint64_t offset, std::uint64_t size);
  byte_source(const byte_source&) = delete;
  byte_source& operator=(const byte_source&) = delete;

  // The window: size() bytes of the data, the first at position().
  const std::uint8_t* data() const { return window_; }
  std::size_t size() const { return filled_; }
  std::uint64_t position() const { return start_; }
  // True once every byte of the data has been read into the window (or
  // passed by): advance() reads nothing more.
  bool exhausted() const { return next_ >= end_; }

  // Drops the window's first used bytes (at most size()), moves the rest to
  // the front and reads the data's next chunk behind them. False when
  // nothing more could be read and nothing is kept: with the window as it
  // was once the data is exhausted().
  bool advance(std::size_t used);

  // The n bytes at position pos: the data's, and 0 for any past its end. pos
  // must not be below an earlier call's; the bytes stay valid until the next
  // call.
  const std::uint8_t* bytes_at(std::uint64_t pos, std::size_t n);

  bool short_read() const { return short_; }
  // The most bytes the window of a file's range holds after advance().
  std::size_t capacity() const { return buffer_.size(); }

 private:
  // Reads n data bytes at position from into dst; fewer when the data ends
  // (which a short read makes it do there).
  std::size_t read(std::uint64_t from, std::uint8_t* dst, std::size_t n);

  input_file* file_ = nullptr;
  const std::uint8_t* span_ = nullptr;  // the span form's bytes, from the range's start
  std::uint64_t offset_ = 0;            // the range's start in the file
  std::size_t chunk_ = 0;
  std::vector<std::uint8_t> buffer_;
  const std::uint8_t* window_ = nullptr;
  std::size_t filled_ = 0;  // the data's bytes in the window
  std::size_t reach_ = 0;   // and the zeros bytes_at() put after them
  std::uint64_t start_ = 0;  // position of window_[0]
  std::uint64_t next_ = 0;   // position of the next byte to read
  std::uint64_t end_ = 0;    // where the data ends, as far as known
  bool short_ = false;
};

}  // namespace kelvane
