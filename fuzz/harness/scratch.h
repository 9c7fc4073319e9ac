#pragma once
// The per-process folder the targets work in: the input is written there
// under a name with the right ending, outputs land beside it and are
// removed after each run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::fuzz {

class scratch_folder {
 public:
  // The folder of this process, made on first use and removed at exit.
  static scratch_folder& get();

  // The full path of name inside the folder.
  std::string path(const std::string& name) const;
  // Writes the bytes to name, replacing what was there; false, with the
  // problem told, when that fails.
  bool write(const std::string& name, const std::uint8_t* data, std::size_t size, std::string* problem) const;
  // The names in the folder, sorted.
  std::vector<std::string> names() const;
  // Removes everything in the folder.
  void clear() const;

  ~scratch_folder();

 private:
  scratch_folder();
  std::string folder_;
};

}  // namespace kelvane::fuzz
