#pragma once
// Text out to standard output and standard error. The program's text is
// UTF-8; a file or a pipe receives those bytes. A Windows console is written
// through its wide call (UTF-16), so any name shows as it is whatever the
// console's code page; everywhere else the bytes go out as they are.
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace kelvane {

// True when standard error (standard output) is a terminal, a console on
// Windows (its own handle answers GetConsoleMode; NUL and files do not).
bool stderr_is_terminal();
bool stdout_is_terminal();

// The width of the terminal on standard error in columns; 80 when unknown.
unsigned stderr_columns();

// True when f is a console on Windows (never elsewhere: a POSIX terminal
// takes the bytes).
bool is_console(std::FILE* f);

// Writes UTF-16 units to a console: up to count units from units, the
// number taken into *written; false when the console refused them.
using console_unit_writer = bool (*)(std::FILE* f, const char16_t* units, std::size_t count, std::size_t* written);

// The write path of write_text, with the console's part given: for a
// console, what f holds buffered goes out first, then text as UTF-16 units
// (console_units, platform/text.h) through write_units, in pieces until all
// are taken; otherwise the bytes into f's own buffer. False when it could
// not be written.
bool write_text_through(std::FILE* f, std::string_view text, bool console, console_unit_writer write_units);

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

// A line drawn in place on standard error (a terminal's progress line)
// that an interruption blanks before the program ends: columns is how far
// it reaches, 0 when nothing is shown.
void note_line_in_place(unsigned columns);

// Blanks the line noted by note_line_in_place and leaves the cursor at its
// start; nothing when none is shown. Safe in a signal handler (POSIX) and
// on the console's event thread (Windows).
void blank_line_in_place();

}  // namespace kelvane
