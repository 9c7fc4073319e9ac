#include "cli/kelvane_main.h"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/text.h"

namespace {

// A console shows the program's UTF-8 output as UTF-8 while it runs; its
// own code page is given back at the end. Files and pipes get the bytes
// unchanged whatever the console.
class utf8_console {
 public:
  utf8_console() {
    if (!kelvane::stdout_is_terminal() && !kelvane::stderr_is_terminal()) return;
    previous_ = GetConsoleOutputCP();
    if (previous_ == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) previous_ = 0;
  }
  ~utf8_console() {
    if (previous_ != 0) SetConsoleOutputCP(previous_);
  }
  utf8_console(const utf8_console&) = delete;
  utf8_console& operator=(const utf8_console&) = delete;

 private:
  UINT previous_ = 0;
};

}  // namespace

// The wide entry point: the arguments as the user typed them, in UTF-16,
// become the program's UTF-8 (never the ANSI code page, which would map
// names it cannot hold to others, or to "?").
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i)
    args.push_back(kelvane::utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(argv[i]), std::wcslen(argv[i]))));
  std::vector<const char*> pointers;
  for (const std::string& a : args) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  const utf8_console console;
  return kelvane::kelvane_main(argc, pointers.data());
}

#else

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // One allocator arena for every thread: each further arena would reserve
  // 64 MiB of address space of its own, so a folder run of many threads
  // under a memory limit (ulimit -v) would fail files that one thread
  // converts. The conversions' large buffers are mapped on their own and
  // do not meet in the arena.
  mallopt(M_ARENA_MAX, 1);
#endif
  return kelvane::kelvane_main(argc, argv);
}

#endif
