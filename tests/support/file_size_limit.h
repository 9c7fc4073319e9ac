#pragma once
// Runs code in a child process whose files may not grow past a limit, as
// `ulimit -f` sets it, to see writes fail for real.
#include <cstdint>
#include <functional>

namespace kelvane::test {

#ifndef _WIN32
// The exit code of a child that runs body with files held to limit_bytes
// (body's result is its exit code), or -1 when the child did not exit by
// itself (a signal ended it). The child's SIGXFSZ is the parent's: in a test
// process of its own, its default action (ending the process), so code that
// does not see to it fails the test; after the writer has once set it up
// in this process, ignored, as the writer left it.
int exit_code_with_file_size_limit(std::uint64_t limit_bytes, const std::function<int()>& body);
#endif

}  // namespace kelvane::test
