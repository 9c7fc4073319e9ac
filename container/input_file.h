#pragma once
// The one way file bytes are read: a read-only file that knows its own size,
// so that no read can reach outside it; or bytes already in memory, read by
// the same rules.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kelvane {

class input_file {
 public:
  input_file() = default;
  ~input_file();
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  // Opens path for binary reading and measures it. False when it cannot be
  // opened or is not a regular file (a folder, a device, a FIFO).
  bool open(const char* path);
  // Reads the size bytes at data instead of a file (borrowed: they must stay
  // as they are while this is open). Every read below answers as it would
  // for a file of exactly these bytes.
  void open_memory(const void* data, std::size_t size);
  bool is_open() const { return file_ != nullptr || memory_ != nullptr; }

  // From now on every read answers as a read past the end does, so a
  // decode that reads on ends soon at its own end-of-data status. Any thread
  // may call it, during reads too; open, open_memory and resume_reads undo it.
  void stop_reads() { stopped_.store(true, std::memory_order_relaxed); }
  void resume_reads() { stopped_.store(false, std::memory_order_relaxed); }
  std::uint64_t size() const { return size_; }

  // True when the bytes [pos, pos + n) lie wholly inside the file.
  bool holds(std::uint64_t pos, std::uint64_t n) const { return pos <= size_ && n <= size_ - pos; }

  // Reads exactly n bytes at pos. False, with dst untouched, when the file
  // does not hold them all or the read fails.
  bool read_exact(std::uint64_t pos, void* dst, std::size_t n);

  // Reads up to n bytes at pos; returns how many were read (0 past the end).
  std::size_t read_upto(std::uint64_t pos, void* dst, std::size_t n);

  // Reads exactly n bytes at pos, as read_exact does, but leaves the
  // stream's position alone: several threads may call it at once.
  bool read_exact_at(std::uint64_t pos, void* dst, std::size_t n) const;
  // Reads up to n bytes at pos as read_upto does, leaving the stream's
  // position alone; returns how many were read (fewer than asked when the
  // file is shorter now than when it was opened).
  std::size_t read_upto_at(std::uint64_t pos, void* dst, std::size_t n) const;

 private:
  void close();
  std::FILE* file_ = nullptr;
  const unsigned char* memory_ = nullptr;  // open_memory's bytes
  std::intptr_t read_at_ = -1;  // for read_exact_at (platform/files.h: read_at_handle)
  std::uint64_t size_ = 0;
  std::atomic<bool> stopped_{false};  // stop_reads
  bool reads_stopped() const { return stopped_.load(std::memory_order_relaxed); }
  // Where the stream stands after the last read, so reads that follow each
  // other need no positioning; -1 when it is not known.
  std::int64_t position_ = -1;
};

// An order-aware view of an input file for TIFF and CIFF structures.
struct ordered_reader {
  input_file* file = nullptr;
  bool big_endian = false;

  bool u16_at(std::uint64_t pos, std::uint16_t* value) const;
  bool u32_at(std::uint64_t pos, std::uint32_t* value) const;
};

}  // namespace kelvane
