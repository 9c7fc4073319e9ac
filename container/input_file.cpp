/*
 * Serves bounded reads at given offsets from either a stdio stream or borrowed memory. Opening
 * fixes the size, and each read is checked against it before any byte is fetched. Plain stream
 * reads share position_, so they must not overlap; the _at reads use a separate handle and leave
 * that state alone. ordered_reader builds its numbers on read_exact.
 */
#include "container/input_file.h"

#include <cstring>
#include <type_traits>

#include "container/byte_order.h"
#include "platform/files.h"

namespace kelvane {

static_assert(std::is_same_v<read_at_handle, std::intptr_t>, "input_file keeps the handle as it is");

input_file::~input_file() { close(); }

// Memory is borrowed, so it is only forgotten, while the handle and the stream are closed. size_
// keeps its old value, which is why the reads test is_open() first.
void input_file::close() {
  memory_ = nullptr;
  if (file_ == nullptr) return;
  close_read_at(read_at_);
  read_at_ = no_read_at_handle;
  std::fclose(file_);
  file_ = nullptr;
}

bool input_file::open(const char* path) {
  close();
  std::FILE* f = open_regular_file(path);  // a folder, device or FIFO cannot be opened
  if (f == nullptr) return false;
  std::int64_t end = 0;
  if (!seek_file(f, 0, SEEK_END) || (end = tell_file(f)) < 0) {
    std::fclose(f);
    return false;
  }
  // Reads at an offset from several threads go their own way, so that they
  // never disturb the stream's position, on which the stream's reads rely.
  const read_at_handle at = open_read_at(f);
  if (at == no_read_at_handle) {
    std::fclose(f);
    return false;
  }
  file_ = f;
  read_at_ = at;
  resume_reads();
  size_ = static_cast<std::uint64_t>(end);
  // Measuring left the stream at its end. -1 matches no offset, so the first read has to seek.
  position_ = -1;
  return true;
}

void input_file::open_memory(const void* data, std::size_t size) {
  close();
  // Never null once open, even for no bytes at all.
  static const unsigned char no_bytes = 0;
  memory_ = data != nullptr ? static_cast<const unsigned char*>(data) : &no_bytes;
  size_ = data != nullptr ? size : 0;
  position_ = -1;
  resume_reads();
}

std::size_t input_file::read_upto(std::uint64_t pos, void* dst, std::size_t n) {
  if (!is_open() || reads_stopped() || pos >= size_) return 0;
  // Subtracting cannot wrap, since pos < size_ here, while pos + n could. With size_ 100, pos 90
  // and n 20, n becomes 10.
  if (n > size_ - pos) n = static_cast<std::size_t>(size_ - pos);
  if (n == 0) return 0;
  if (memory_ != nullptr) {
    std::memcpy(dst, memory_ + pos, n);
    return n;
  }
  const std::int64_t at = static_cast<std::int64_t>(pos);
  if (at != position_ && !seek_file(file_, at, SEEK_SET)) {
    position_ = -1;
    return 0;
  }
  const std::size_t got = std::fread(dst, 1, n, file_);
  // After 12 bytes read at 8 this is 20, and a read at 20 skips the seek. A short read leaves the
  // place unknown, forcing one.
  position_ = got == n ? at + static_cast<std::int64_t>(n) : -1;
  return got;
}

bool input_file::read_exact(std::uint64_t pos, void* dst, std::size_t n) {
  // A read of no bytes succeeds at pos == size_ but fails beyond it.
  if (!is_open() || reads_stopped() || !holds(pos, n)) return false;
  if (n == 0) return true;
  if (n <= 64) {
    // Small structure reads go through a bounce buffer so a short read
    // leaves the destination as it was.
    unsigned char tmp[64];
    if (read_upto(pos, tmp, n) != n) return false;
    std::memcpy(dst, tmp, n);
    return true;
  }
  return read_upto(pos, dst, n) == n;
}

bool input_file::read_exact_at(std::uint64_t pos, void* dst, std::size_t n) const {
  if (!is_open() || reads_stopped() || !holds(pos, n)) return false;
  if (memory_ != nullptr) {
    if (n != 0) std::memcpy(dst, memory_ + pos, n);
    return true;
  }
  return read_file_at(read_at_, pos, dst, n) == n;
}

std::size_t input_file::read_upto_at(std::uint64_t pos, void* dst, std::size_t n) const {
  if (!is_open() || reads_stopped() || pos >= size_) return 0;
  if (n > size_ - pos) n = static_cast<std::size_t>(size_ - pos);
  if (memory_ != nullptr) {
    if (n != 0) std::memcpy(dst, memory_ + pos, n);
    return n;
  }
  return n == 0 ? 0 : read_file_at(read_at_, pos, dst, n);
}

bool ordered_reader::u16_at(std::uint64_t pos, std::uint16_t* value) const {
  std::uint8_t b[2];
  // Decoding waits for both bytes, so a failed read leaves *value as it was.
  if (!file->read_exact(pos, b, 2)) return false;
  *value = load_u16(b, big_endian);
  return true;
}

bool ordered_reader::u32_at(std::uint64_t pos, std::uint32_t* value) const {
  std::uint8_t b[4];
  if (!file->read_exact(pos, b, 4)) return false;
  *value = load_u32(b, big_endian);
  return true;
}

}  // namespace kelvane
