#pragma once
// Text out to standard output and standard error. The program's text is
// UTF-8; a file or a pipe receives those bytes. A Windows console is written
// through its wide call (UTF-16), so any name shows as it is whatever the
// console's code page; everywhere else the bytes go out as they are.
#include <cstdio>
#include <string_view>

namespace kelvane {

// True when f is a console on Windows (never elsewhere: a POSIX terminal
// takes the bytes).
bool is_console(std::FILE* f);

// Writes text to f: through the console's wide call when f is a console
// (what f holds buffered goes out first), else into f's own buffer. False
// when it could not be written; for standard output that is remembered
// (standard_output_failed).
bool write_text(std::FILE* f, std::string_view text);

// printf into write_text.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
bool print_text(std::FILE* f, const char* format, ...);

// Flushes standard output and remembers the first failure and its errno.
bool flush_standard_output();

// True when a write to standard output has failed so far; error receives
// the errno of the first failure (0 when none was given).
bool standard_output_failed(int* error);

}  // namespace kelvane
