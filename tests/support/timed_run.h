#pragma once
// Runs a program with a deadline: its output goes to files, and a run that
// has not ended by the deadline is killed and reported as such.
#include <chrono>
#include <string>
#include <vector>

namespace kelvane::test {

struct timed_result {
  bool finished = false;  // ended by itself before the deadline
  int exit_code = -1;     // when it exited normally
  int signal = 0;         // when a signal ended it
  std::chrono::milliseconds took{0};
};

// POSIX only. Standard input is /dev/null.
timed_result run_with_deadline(const std::string& program, const std::vector<std::string>& args,
                               const std::string& stdout_path, const std::string& stderr_path,
                               std::chrono::milliseconds deadline);

}  // namespace kelvane::test
