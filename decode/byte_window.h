#pragma once
// Forward reading of a file's raw data through one reused buffer: the bytes
// at data positions [pos, pos + n), for positions that never go back. Bytes
// at or past the data's length, or that the file does not hold, read as 0.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane {

class input_file;

class byte_window {
 public:
  byte_window(input_file* file, std::uint64_t data_offset, std::uint64_t data_length,
              std::size_t chunk_bytes = std::size_t{1} << 20);

  // The n bytes at data position pos; pos must not be below an earlier call's.
  const std::uint8_t* get(std::uint64_t pos, std::size_t n);

 private:
  input_file* file_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::size_t chunk_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;  // data position of buffer_[0]
  std::size_t filled_ = 0;
};

}  // namespace kelvane
