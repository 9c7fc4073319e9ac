#pragma once
// Runs code in a child process whose files may not grow past a limit, as
// `ulimit -f` sets it, to see writes fail for real.
#include <cstdint>
#include <functional>

namespace kelvane::test {

#ifndef _WIN32
// The exit code of a child that runs body with files held to limit_bytes
// (body's result is its exit code), or -1 when the child did not exit by
// itself (a signal ended it). The child is set up as the program sets
// itself up (watch_for_interruptions: SIGXFSZ ignored), so a write past the
// limit fails instead of ending it.
int exit_code_with_file_size_limit(std::uint64_t limit_bytes, const std::function<int()>& body);
#endif

}  // namespace kelvane::test
