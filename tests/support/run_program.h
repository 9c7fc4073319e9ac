#pragma once
// Runs the built program as a user would: arguments, a working folder,
// and what it prints.
#include <ostream>
#include <string>
#include <vector>

namespace kelvane::test {

struct program_result {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The exit code and both streams, for a failed expectation's message.
std::ostream& operator<<(std::ostream& os, const program_result& r);

// A folder run's or several inputs' standard error without the reason
// line that stands after each "PATH: false No.N" line (the lines the
// program printed before reasons were given).
std::string without_failure_reasons(const std::string& err);

// The built kelvane executable.
std::string kelvane_binary();

// LibRaw's unprocessed_raw (Debian libraw-bin), the peer the agreement
// tests compare with; empty when it is not installed.
std::string find_unprocessed_raw();

// Runs program with args in the folder cwd and waits for it.
program_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);

inline program_result run_kelvane(const std::vector<std::string>& args, const std::string& cwd) {
  return run_program(kelvane_binary(), args, cwd);
}

}  // namespace kelvane::test
