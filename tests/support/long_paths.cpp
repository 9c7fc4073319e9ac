/*
 * Builds paths of an exact length and creates or deletes files below them. The length arithmetic
 * lives in relative_path_of_length, which make_folder_of_length uses to create a real folder;
 * write_file_in and remove_file_in then work inside such a folder. On POSIX they open the folder
 * first and name the file relative to it, so the joined path is never handed to the system.
 */
#include "tests/support/long_paths.h"

#include <filesystem>
#include <stdexcept>

#include "platform/path.h"
#include "tests/support/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvane::test {

std::string relative_path_of_length(const std::string& base, std::size_t total, const std::string& last) {
  const path_style style = host_path_style();
  const std::size_t fixed = path_length(base, style) + 1 + path_length(last, style);
  if (fixed > total) return {};
  // For a base of 10 units, last "d" and total 250, rest is 250 - 12 = 238: two folders take 200
  // with their separators, and 38 'a's go before the "d".
  std::size_t rest = total - fixed;
  std::string out;
  while (rest >= 100) {
    out += std::string(99, 'a') + path_separator(style);
    rest -= 100;
  }
  return out + std::string(rest, 'a') + last;
}

std::string make_folder_of_length(const std::string& folder, std::size_t length) {
  const std::string relative = relative_path_of_length(folder, length, "d");
  if (relative.empty()) return {};
  const std::string path = folder + path_separator(host_path_style()) + relative;
  std::filesystem::create_directories(utf8_path(path));
  return path;
}

void write_file_in(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
#ifdef _WIN32
  write_file(folder + "\\" + name, bytes);
#else
  // As write_file: a fixture that was not written fails its test.
  const std::string failure = "could not write " + name + " in " + folder;
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) throw std::runtime_error(failure);
  // The new descriptor does not depend on dir, which is therefore closed before either outcome is
  // handled.
  const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  close(dir);
  if (fd < 0) throw std::runtime_error(failure);
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from done; an error ends it and
  // shows up as a short count below.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 || done != bytes.size()) throw std::runtime_error(failure);
#endif
}

void remove_file_in(const std::string& folder, const std::string& name) {
#ifdef _WIN32
  // Failures are swallowed on both platforms, so a file that is already gone is no error.
  std::error_code ec;
  std::filesystem::remove(utf8_path(folder + "\\" + name), ec);
#else
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) return;
  unlinkat(dir, name.c_str(), 0);
  close(dir);
#endif
}

}  // namespace kelvane::test
