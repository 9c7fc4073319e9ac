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
// The whole file as text, byte for byte; empty when it cannot be read.
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);

// A real camera file from the repository's test data (tests/data).
std::filesystem::path shared_sample(const std::string& name);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// Removes every entry of folder whose name is not one of names_to_keep: what
// runs added to a folder that held names_to_keep before them. Throws, as
// std::filesystem::remove does, when an entry cannot be removed (a folder
// that is not empty among them).
void remove_entries_not_in(const std::filesystem::path& folder, const std::vector<std::string>& names_to_keep);

#ifdef _WIN32
// A fresh folder on drive Z: (the Linux root under Wine), beside the built
// program, so that paths of another drive than the temporary folder's are
// used; removed with everything in it when the object goes.
class drive_z_folder {
 public:
  drive_z_folder();
  ~drive_z_folder();
  drive_z_folder(const drive_z_folder&) = delete;
  drive_z_folder& operator=(const drive_z_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The folder's full path as text, in UTF-8.
  std::string text() const { return utf8_string(path_); }
  // The full path of name inside the folder, as text in UTF-8.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};
#endif

}  // namespace kelvane::test
