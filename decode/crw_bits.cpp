/*
 * Feeds the bit buffer from a file range, a chunk at a time, with the stuffing removed. When fewer
 * than 8 clean bytes remain, refill_slow() calls load() until 8 are there or finish() has fixed
 * the data's length. After that, the remaining bytes go in singly and zeros follow them.
 */
#include "decode/crw_bits.h"

#include <algorithm>
#include <cstring>

#include "container/input_file.h"

namespace kelvane {

crw_bit_reader::crw_bit_reader(input_file* file, std::uint64_t begin, std::uint64_t end, std::size_t chunk_bytes)
    : file_(file), next_(begin), file_end_(std::max(begin, end)) {
  const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, file_end_ - next_));
  raw_.resize(chunk);
  // Room for a chunk behind the fewer than 8 bytes kept from the last one.
  clean_.resize(chunk + 8);
  if (next_ == file_end_) finish();
}

void crw_bit_reader::finish() {
  if (pending_ff_ && !bad_marker_) clean_[end_++] = 0xFF;  // a final 0xFF is data
  pending_ff_ = false;
  done_ = true;
  data_bits_ = (base_ + end_) * 8;
}

void crw_bit_reader::load() {
  const std::size_t kept = end_ - pos_;
  std::memmove(clean_.data(), clean_.data() + pos_, kept);
  // Counting the dropped bytes here keeps bits_consumed() unchanged by the move.
  base_ += pos_;
  pos_ = 0;
  end_ = kept;

  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(raw_.size(), file_end_ - next_));
  const std::size_t got = file_->read_upto(next_, raw_.data(), want);
  // A short read (the file changed under the run) ends the stream there.
  if (got < want) file_end_ = next_ + got;
  next_ += got;

  const std::uint8_t* p = raw_.data();
  const std::uint8_t* const e = p + got;
  std::uint8_t* out = clean_.data();
  // The 0xFF that ended the last chunk is judged by this chunk's first byte; if the file gives no
  // more bytes, finish() places it as data.
  if (pending_ff_ && p < e) {
    pending_ff_ = false;
    if (*p != 0x00) {
      bad_marker_ = true;
      finish();
      return;
    }
    out[end_++] = 0xFF;
    ++p;
  }
  while (p < e) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(p, 0xFF, static_cast<std::size_t>(e - p)));
    const std::uint8_t* const run_end = ff != nullptr ? ff : e;
    std::memcpy(out + end_, p, static_cast<std::size_t>(run_end - p));
    end_ += static_cast<std::size_t>(run_end - p);
    if (ff == nullptr) break;
    if (ff + 1 == e) {
      pending_ff_ = true;
      break;
    }
    // Bytes 12 FF 00 34 come out as 12 FF 34; with any other byte after it, the 0xFF is dropped
    // too.
    if (ff[1] != 0x00) {
      bad_marker_ = true;
      finish();
      return;
    }
    out[end_++] = 0xFF;
    p = ff + 2;
  }
  if (next_ == file_end_) finish();
}

void crw_bit_reader::refill_slow() {
  while (!done_ && pos_ + 8 > end_) load();
  if (pos_ + 8 <= end_) {
    refill();
    return;
  }
  // The data's last bytes, then zeros.
  while (valid_ <= 56) {
    const std::uint8_t b = pos_ < end_ ? clean_[pos_] : 0;
    // Moves on even past end_, so that zeros count as consumed: with 3 data bytes, taking 25 bits
    // gives 64 - 39 = 25, above data_bits() of 24.
    ++pos_;
    buffer_ |= std::uint64_t{b} << (56 - valid_);
    valid_ += 8;
  }
}

}  // namespace kelvane
