/*
 * Gives the process one folder under the system's temporary directory and writes, lists and
 * empties the files in it. The constructor sets folder_ once, and the other methods build on it.
 * Folder errors end in a local error_code and are not passed on, so a folder that could not be
 * made first shows when write fails.
 */
#include "fuzz/harness/scratch.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/files.h"

namespace kelvane::fuzz {

scratch_folder& scratch_folder::get() {
  static scratch_folder folder;
  return folder;
}

scratch_folder::scratch_folder() {
  const auto base = std::filesystem::temp_directory_path() /
                    ("kelvane-fuzz-" + std::to_string(current_process_id()));
  std::error_code ec;
  // Process ids come round again, so a folder left under the same name is emptied first.
  std::filesystem::remove_all(base, ec);
  std::filesystem::create_directories(base, ec);
  folder_ = base.string();
}

scratch_folder::~scratch_folder() {
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::string scratch_folder::path(const std::string& name) const {
  return (std::filesystem::path(folder_) / name).string();
}

bool scratch_folder::write(const std::string& name, const std::uint8_t* data, std::size_t size,
                           std::string* problem) const {
  std::FILE* f = std::fopen(path(name).c_str(), "wb");
  // For size 0 fwrite is skipped, so data is not read.
  const bool ok = f != nullptr && (size == 0 || std::fwrite(data, 1, size, f) == size);
  // fclose comes before the test of ok, so that a short write still closes the file.
  if ((f == nullptr || std::fclose(f) != 0 || !ok)) {
    *problem = "cannot write the input " + name;
    return false;
  }
  return true;
}

std::vector<std::string> scratch_folder::names() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

void scratch_folder::clear() const {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) std::filesystem::remove_all(e.path(), ec);
}

}  // namespace kelvane::fuzz
