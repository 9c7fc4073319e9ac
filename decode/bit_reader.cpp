#include "decode/bit_reader.h"

#include <algorithm>

#include "container/input_file.h"

namespace kelvane {

stream_source::stream_source(input_file* file, std::uint64_t offset, std::uint64_t size, std::size_t chunk_bytes)
    : file_(file), next_(offset), end_(offset + size) {
  // Room for one chunk and the few bytes a reader keeps from the chunk before.
  const std::uint64_t chunk = std::min<std::uint64_t>(chunk_bytes, size);
  buffer_.resize(static_cast<std::size_t>(chunk) + 16);
  advance(0);
}

bool stream_source::advance(std::size_t keep) {
  if (next_ >= end_) return false;
  const std::size_t kept = keep < filled_ ? filled_ - keep : 0;
  if (kept != 0) std::memmove(buffer_.data(), buffer_.data() + keep, kept);
  const std::size_t room = buffer_.size() - kept;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, end_ - next_));
  const std::size_t got = file_->read_upto(next_, buffer_.data() + kept, want);
  if (got != want) {
    // The file no longer holds what it held when the run began: what was
    // read stands, the rest of the stream is missing.
    failed_ = true;
    end_ = next_ + got;
  }
  next_ += got;
  filled_ = kept + got;
  return got != 0 || kept != 0;
}

}  // namespace kelvane
