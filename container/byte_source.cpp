#include "container/byte_source.h"

#include <algorithm>
#include <cstring>

#include "container/input_file.h"

namespace kelvane {

byte_source::byte_source(input_file* file, std::uint64_t offset, std::uint64_t size, std::size_t chunk_bytes)
    : file_(file), offset_(offset), chunk_(chunk_bytes) {
  const std::uint64_t held = offset < file->size() ? file->size() - offset : 0;
  end_ = std::min(size, held);
  short_ = end_ < size;
  // Room for one chunk and the few bytes a reader keeps from the chunk before.
  buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, end_)) + 16);
  window_ = buffer_.data();
}

byte_source::byte_source(const std::uint8_t* span, std::size_t span_size, std::uint64_t offset, std::uint64_t size)
    : chunk_(0) {
  const std::uint64_t held = offset < span_size ? span_size - offset : 0;
  end_ = std::min(size, held);
  short_ = end_ < size;
  span_ = span == nullptr ? nullptr : span + (held != 0 ? offset : span_size);
  static const std::uint8_t no_bytes = 0;
  window_ = span_ != nullptr ? span_ : &no_bytes;
  if (span_ == nullptr) end_ = 0;
  filled_ = static_cast<std::size_t>(end_);
  reach_ = filled_;
  next_ = end_;
}

std::size_t byte_source::read(std::uint64_t from, std::uint8_t* dst, std::size_t n) {
  if (n == 0) return 0;
  if (span_ != nullptr) {
    std::memcpy(dst, span_ + from, n);
    return n;
  }
  const std::size_t got = file_->read_upto(offset_ + from, dst, n);
  if (got < n) {
    // The file no longer holds what it held when it was opened: what was
    // read stands, the data end there.
    short_ = true;
    end_ = from + got;
  }
  return got;
}

bool byte_source::advance(std::size_t used) {
  if (next_ >= end_) return false;
  used = std::min(used, filled_);
  const std::size_t kept = filled_ - used;
  if (kept != 0) std::memmove(buffer_.data(), window_ + used, kept);
  window_ = buffer_.data();
  start_ += used;
  const std::size_t room = buffer_.size() - kept;
  const std::size_t got = read(next_, buffer_.data() + kept, static_cast<std::size_t>(std::min<std::uint64_t>(room, end_ - next_)));
  next_ += got;
  filled_ = kept + got;
  reach_ = filled_;
  return filled_ != 0;
}

const std::uint8_t* byte_source::bytes_at(std::uint64_t pos, std::size_t n) {
  if (pos >= start_ && pos - start_ <= reach_ && n <= reach_ - (pos - start_)) return window_ + (pos - start_);
  // Keep the data still ahead in the window, then read on from where it ends.
  const std::size_t skip = pos >= start_ ? static_cast<std::size_t>(std::min<std::uint64_t>(pos - start_, filled_)) : filled_;
  const std::size_t kept = filled_ - skip;
  // A chunk at a time, but never more than the data still to come.
  const std::uint64_t ahead = pos < end_ ? end_ - pos : 0;
  const std::size_t want = std::max(n, static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, ahead)));
  if (buffer_.size() < want) {
    std::vector<std::uint8_t> grown(want);
    if (kept != 0) std::memcpy(grown.data(), window_ + skip, kept);
    buffer_.swap(grown);
  } else if (kept != 0) {
    std::memmove(buffer_.data(), window_ + skip, kept);
  }
  window_ = buffer_.data();
  start_ = pos;
  const std::uint64_t from = pos + kept;
  std::size_t got = 0;
  if (from < end_)
    got = read(from, buffer_.data() + kept,
               static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - kept, end_ - from)));
  next_ = std::max(next_, from + got);
  filled_ = kept + got;
  // Past the data: zeros.
  std::memset(buffer_.data() + filled_, 0, buffer_.size() - filled_);
  reach_ = buffer_.size();
  return buffer_.data();
}

}  // namespace kelvane
