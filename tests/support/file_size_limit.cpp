/*
 * Forks a child that lowers its own file size limit before running the body, so the limit cannot
 * reach the test process.
 */
#include "tests/support/file_size_limit.h"

#include "platform/output_guard.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvane::test {

int exit_code_with_file_size_limit(std::uint64_t limit_bytes, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const rlimit limit{static_cast<rlim_t>(limit_bytes), static_cast<rlim_t>(limit_bytes)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    watch_for_interruptions();  // as the program sets itself up
    // _exit skips the exit handlers and buffered output inherited from the parent.
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kelvane::test
#endif
