#pragma once
// Paths as long as the host allows. They are built of folders of at most 100
// characters, so that no one name is longer than a file system takes, and
// their lengths are counted as the host counts them (UTF-16 units on
// Windows, bytes on POSIX).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::test {

// A relative path that makes base, the host's separator and it exactly total
// units long: folders of 'a's joined by the separator, then last with as many
// 'a's before it as it takes. Empty when base and last alone are too long.
std::string relative_path_of_length(const std::string& base, std::size_t total, const std::string& last);

// Makes the folders of a path exactly length units long inside folder (a
// last folder of 'd's), and returns that path.
std::string make_folder_of_length(const std::string& folder, std::size_t length);

// Writes bytes to name in folder, and removes it, even when the whole path is
// longer than the system takes for a path (through the folder's handle on
// POSIX). Writing throws std::runtime_error when the file cannot be written
// whole.
void write_file_in(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes);
void remove_file_in(const std::string& folder, const std::string& name);

}  // namespace kelvane::test
