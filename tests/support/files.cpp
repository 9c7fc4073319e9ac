/*
 * Gives tests their file access: whole files read and written in binary, sorted folder listings,
 * and folders that last as long as an object. Functions that take a path as text pass it through
 * utf8_path, and names come back through utf8_string, so both directions agree on the encoding.
 * The folder classes create their folder in the constructor and remove it in the destructor.
 */
#include "tests/support/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/files.h"

#ifdef _WIN32
#include "tests/support/run_program.h"
#endif

namespace kelvane::test {

std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_string(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

temp_dir::temp_dir() {
  // create_directories accepts a folder that already exists, so only the name makes this one
  // fresh: the process id separates test processes running at once, the counter the objects within
  // one process, and the clock value guards against a leftover folder of an earlier process with
  // the same id.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::temp_directory_path() /
          ("kelvane-test-" + std::to_string(current_process_id()) + "-" + std::to_string(stamp) + "-" +
           std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

temp_dir::~temp_dir() {
  // With an error code remove_all reports a failure instead of throwing, which in a destructor
  // would end the process; a folder that cannot be removed stays behind silently.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::file(const std::string& name) const { return utf8_string(path_ / utf8_path(name)); }

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write error that shows only then is still caught by the test
  // of the stream below.
  out.close();
  // A fixture that was not written would make the test check something else;
  // the test fails with this instead (GoogleTest reports what a test throws).
  if (!out) throw std::runtime_error("could not write " + path);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  std::ifstream in(utf8_path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::string& path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool file_exists(const std::string& path) { return std::filesystem::exists(utf8_path(path)); }

std::filesystem::path shared_sample(const std::string& name) {
  return std::filesystem::path(KELVANE_SOURCE_DIR) / "tests" / "data" / name;
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(utf8_string(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

void remove_entries_not_in(const std::filesystem::path& folder, const std::vector<std::string>& names_to_keep) {
  // folder_names has collected the whole list before the first removal, so the folder does not
  // change while it is being iterated.
  for (const std::string& name : folder_names(folder))
    if (std::find(names_to_keep.begin(), names_to_keep.end(), name) == names_to_keep.end())
      std::filesystem::remove(folder / utf8_path(name));
}

#ifdef _WIN32
drive_z_folder::drive_z_folder() {
  static std::atomic<unsigned> counter{0};
  path_ = utf8_path(kelvane_binary()).parent_path() /
          ("drive-z-" + std::to_string(current_process_id()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

drive_z_folder::~drive_z_folder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string drive_z_folder::file(const std::string& name) const { return utf8_string(path_ / utf8_path(name)); }
#endif

}  // namespace kelvane::test
