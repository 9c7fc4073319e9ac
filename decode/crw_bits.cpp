/*
 * Strips the stuffing from raw chunks into one buffer that the bit cache reads. Each advance()
 * slides the unread bytes to the front, then has load() append clean ones until 8 lie ahead or
 * finish() has fixed the data's length. From then on zeros fill the gap.
 */
#include "decode/crw_bits.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

crw_unstuffed_source::crw_unstuffed_source(input_file* file, std::uint64_t begin, std::uint64_t end,
                                           std::size_t chunk_bytes)
    : raw_(file, begin, end > begin ? end - begin : 0, chunk_bytes) {
  // Room for a raw chunk, a 0xFF held from the one before, and the fewer
  // than 8 bytes kept (or zeros added) in front.
  clean_.resize(raw_.capacity() + 16);
  if (raw_.exhausted()) finish();
}

void crw_unstuffed_source::finish() {
  if (pending_ff_ && !bad_marker_) clean_[end_++] = 0xFF;  // a final 0xFF is data
  pending_ff_ = false;
  done_ = true;
  // Set before any zeros are added, so they never count: base_ 100 and end_ 3 give 824 bits.
  data_bits_ = (base_ + end_) * 8;
}

void crw_unstuffed_source::load() {
  if (!raw_.advance(raw_.size())) {
    finish();
    return;
  }
  const std::uint8_t* p = raw_.data();
  const std::uint8_t* const e = p + raw_.size();
  std::uint8_t* out = clean_.data();
  if (pending_ff_ && p < e) {
    pending_ff_ = false;
    // The held 0xFF is judged by this chunk's first byte, so a pair split between chunks reads
    // like a whole one.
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
    if (ff[1] != 0x00) {
      bad_marker_ = true;
      finish();
      return;
    }
    out[end_++] = 0xFF;
    // Skips the pair: 12 FF 00 34 leaves 12 FF 34.
    p = ff + 2;
  }
  if (raw_.exhausted()) finish();
}

bool crw_unstuffed_source::advance(std::size_t used) {
  used = std::min(used, end_);
  const std::size_t kept = end_ - used;
  // The ranges may overlap, hence memmove.
  std::memmove(clean_.data(), clean_.data() + used, kept);
  base_ += used;
  end_ = kept;
  while (!done_ && end_ < 8) load();
  // Past the data's end: zeros.
  if (end_ < 8) {
    std::memset(clean_.data() + end_, 0, 8 - end_);
    end_ = 8;
  }
  return true;
}

void crw_bit_reader::refill_from_source() { bits_.refill(); }

}  // namespace kelvane
