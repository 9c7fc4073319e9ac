#pragma once
// The host's path conventions. Windows: a drive letter and ':' (C:\x, D:x),
// two separators (\\server\share\x, \\?\C:\x, \\?\UNC\server\share\x) mark a
// full path, one leading separator a rooted path (\x, on the current
// folder's drive or share), '\' joins, and '/' is a separator too; POSIX: a
// leading '/' marks a full path and '/' joins.
// Every function takes the convention as a parameter so both can be tested
// on any host.
//
// Inside the program every name is text of bytes: on POSIX the bytes the
// system gives, on Windows UTF-8 (converted to and from UTF-16 at the system
// calls, platform/text.h).
#include <cstddef>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <climits>
#endif

namespace kelvane {

enum class path_style { windows, posix };

// The convention of the host this program was built for.
path_style host_path_style();

char path_separator(path_style style);
// True for a byte that separates path elements: '/', and '\\' on Windows.
bool is_separator(char c, path_style style);
// True when path is used as it is: it names a place without the current folder.
bool is_full_path(const char* path, path_style style);

// Where a Windows path's root ends: the drive ("C:"), the share
// ("\\server\share", "\\?\UNC\server\share") or the "\\?\" form's root
// ("\\?\C:"); 0 for a path without one. Always 0 for POSIX.
std::size_t root_length(std::string_view path, path_style style);

// A path's length as the style's system counts it: UTF-16 units for Windows
// (the path being UTF-8), bytes for POSIX. The "\\?\" that lets a Windows
// path past the system's own limit is not counted ("\\?\UNC\" counts as the
// "\\" it stands for), so every form of a path has the same length.
std::size_t path_length(std::string_view path, path_style style);

// The most bytes of UTF-8 one counted unit can take: 3 for Windows (a
// character outside the basic plane is 4 bytes and 2 units), 1 for POSIX.
constexpr std::size_t bytes_per_unit(path_style style) { return style == path_style::windows ? 3 : 1; }

// The path limits, all in the units path_length counts, and the buffer
// sizes that hold any path within them. Windows keeps the program's limit
// of 255 characters for a file's path and 511 for a batch folder; its own
// limit on a whole path is 259 (MAX_PATH less the terminator). POSIX takes
// what the system takes: PATH_MAX less the terminator.
#ifdef _WIN32
constexpr path_style built_path_style = path_style::windows;
constexpr std::size_t max_path_length = 255;
constexpr std::size_t max_folder_length = 511;
constexpr std::size_t system_max_path_length = 259;
#else
constexpr path_style built_path_style = path_style::posix;
constexpr std::size_t max_path_length = PATH_MAX - 1;
constexpr std::size_t max_folder_length = PATH_MAX - 1;
constexpr std::size_t system_max_path_length = PATH_MAX - 1;
#endif
constexpr std::size_t path_buffer_size = max_path_length * bytes_per_unit(built_path_style) + 1;
constexpr std::size_t folder_path_buffer_size = max_folder_length * bytes_per_unit(built_path_style) + 1;

// True when path is at most max_length units long by the style's count.
bool path_fits(std::string_view path, path_style style, std::size_t max_length = max_path_length);

// arg resolved against cwd, whatever its length: a full path unchanged, a
// rooted one (Windows) after cwd's root, anything else after cwd and one
// separator. False, with out empty, when arg needs cwd and it is null.
bool join_path(const char* arg, const char* cwd, path_style style, std::string* out);

// Resolves arg against cwd as join_path does. cwd may be null (not known), which only matters
// for an arg that is not a full path. Returns false, leaving out empty, when there is no cwd
// for a relative arg or the result does not fit: more than out_size - 1
// bytes, or more than max_length units.
bool resolve_path(const char* arg, const char* cwd, path_style style, char* out, std::size_t out_size,
                  std::size_t max_length = max_path_length);

// True when a file of that path would not be a file of its own on Windows:
// its last part names a device (NUL, CON, PRN, AUX, COM1 to COM9, LPT1 to
// LPT9, in any case, with any extension, and blanks before it), or a part
// after the root holds ':' (the name of a stream in another file). False
// for every path of the POSIX style.
bool names_no_plain_file(std::string_view path, path_style style);

// True when text's last three characters are exactly ending (three characters).
bool ends_with3(const char* text, const char* ending);

// The current directory into out when it fits in out_size - 1 bytes and in
// max_path_length units.
bool current_directory(char* out, std::size_t out_size);

}  // namespace kelvane
