#pragma once
// Temporary folders and whole-file reads and writes for tests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::test {

// Paths of the program's own text: bytes on POSIX, UTF-8 on Windows (where a
// narrow std::filesystem name would go through the ANSI code page).
std::filesystem::path utf8_path(const std::string& text);
std::string utf8_string(const std::filesystem::path& path);

// A fresh folder, removed with everything in it when the object goes.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The full path of name inside the folder, as text (UTF-8 on Windows).
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Throws std::runtime_error when the file cannot be written whole.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);

// A real camera file from the repository's test data (tests/data).
std::filesystem::path shared_sample(const std::string& name);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace kelvane::test
