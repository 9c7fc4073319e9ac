/*
 * Spawns a child with its three standard streams redirected, then polls until it ends or the
 * deadline passes. Both ways out of the loop reap the child and leave its wait status for the
 * decoding at the end. A failed spawn or wait returns early with finished still false.
 */
#include "tests/support/timed_run.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace kelvane::test {

timed_result run_with_deadline(const std::string& program, const std::vector<std::string>& args,
                               const std::string& stdout_path, const std::string& stderr_path,
                               std::chrono::milliseconds deadline) {
  timed_result result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The pointers borrow from program and args, which outlive the spawn; the list must end in a
  // null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;

  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    const auto now = std::chrono::steady_clock::now();
    // Tested before the deadline, so a child found ended at this poll counts as finished even if
    // the time has just run out.
    if (done == pid) {
      result.finished = true;
      result.took = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
      break;
    }
    if (done < 0) return result;
    if (now - start > deadline) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped, so no zombie remains and status is filled in.
      waitpid(pid, &status, 0);
      result.took = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
      break;
    }
    // The pause keeps polling cheap, at the cost of took running slightly over.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace kelvane::test
#endif
