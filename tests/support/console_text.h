#pragma once
// Standard output as the tests compare it. A Windows console program writes
// its standard output in text mode, so every line ends in "\r\n" there; the
// tests look at the lines, not at that "\r".
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_program.h"

namespace kelvane::test {

// text with every "\r" that directly precedes a "\n" removed; any other "\r" stays.
std::string without_line_end_cr(std::string_view text);

// The lines of text, split at "\n", each without the "\r" before its "\n".
// A last line without a line end is kept; an empty text has no lines.
std::vector<std::string> output_lines(std::string_view text);

// Like run_program, but standard output and standard error exactly as the
// program wrote them (run_program drops the "\r" of "\r\n" on Windows).
program_result run_program_exact(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd);

}  // namespace kelvane::test
