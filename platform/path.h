#pragma once
// The host's path conventions. Windows: a second character ':' marks a full
// path and '\' joins; POSIX: a leading '/' marks a full path and '/' joins.
// Every function takes the convention as a parameter so both can be tested
// on any host.
#include <cstddef>

namespace kelvane {

enum class path_style { windows, posix };

// The convention of the host this program was built for.
path_style host_path_style();

char path_separator(path_style style);
bool is_full_path(const char* path, path_style style);

// The buffer size of every path the program builds: 255 characters and the
// terminator.
constexpr std::size_t path_buffer_size = 256;

// Resolves arg against cwd: a full path is used unchanged, anything else is
// cwd, one separator and arg. cwd may be null (not known), which only matters
// for a relative arg. Returns false, leaving out empty, when there is no cwd
// for a relative arg or the result does not fit in out_size - 1 characters.
bool resolve_path(const char* arg, const char* cwd, path_style style, char* out, std::size_t out_size);

// True when text's last three characters are exactly ending (three characters).
bool ends_with3(const char* text, const char* ending);

// The current directory into out when it fits in out_size - 1 characters.
bool current_directory(char* out, std::size_t out_size);

}  // namespace kelvane
