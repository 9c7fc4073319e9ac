#include "decode/byte_window.h"

#include <algorithm>
#include <cstring>

#include "container/input_file.h"

namespace kelvane {

byte_window::byte_window(input_file* file, std::uint64_t data_offset, std::uint64_t data_length,
                         std::size_t chunk_bytes)
    : file_(file), offset_(data_offset), length_(data_length), chunk_(chunk_bytes) {}

const std::uint8_t* byte_window::get(std::uint64_t pos, std::size_t n) {
  if (pos >= start_ && pos + n <= start_ + filled_) return buffer_.data() + (pos - start_);
  // Keep what is still ahead, then read on from where it ends.
  std::size_t kept = 0;
  if (pos >= start_ && pos < start_ + filled_) {
    kept = static_cast<std::size_t>(start_ + filled_ - pos);
    std::memmove(buffer_.data(), buffer_.data() + (pos - start_), kept);
  }
  // A chunk at a time, but never more than the data still to come.
  const std::uint64_t ahead = pos < length_ ? length_ - pos : 0;
  const std::size_t want = std::max<std::size_t>(n, static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, ahead)));
  if (buffer_.size() < want) buffer_.resize(want);
  start_ = pos;
  const std::uint64_t from = pos + kept;
  const std::size_t room = buffer_.size() - kept;
  std::size_t got = 0;
  if (from < length_) {
    const std::size_t in_data = static_cast<std::size_t>(std::min<std::uint64_t>(room, length_ - from));
    got = file_->read_upto(offset_ + from, buffer_.data() + kept, in_data);
  }
  std::memset(buffer_.data() + kept + got, 0, room - got);
  filled_ = buffer_.size();
  return buffer_.data();
}

}  // namespace kelvane
