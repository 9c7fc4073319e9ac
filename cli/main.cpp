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

// The C library's allocator is left to give threads arenas of their own.
// Limited to one arena, a folder run under an address-space limit failed
// files that one conversion at a time converted: what many converter
// threads had freed stayed in the one heap.
int main(int argc, char** argv) { return kelvane::kelvane_main(argc, argv); }

#endif
