#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstdarg>
#include <new>
#include <string>

#include "platform/text.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace kelvane {

namespace {

std::atomic<bool> stdout_failed{false};
std::atomic<int> stdout_error{0};

void note_failure(std::FILE* f, int error) {
  if (f != stdout) return;
  bool expected = false;
  if (stdout_failed.compare_exchange_strong(expected, true)) stdout_error.store(error);
}

#ifdef _WIN32
HANDLE console_handle(std::FILE* f) {
  const int fd = _fileno(f);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool write_console(std::FILE* f, std::string_view text) {
  std::fflush(f);
  const std::u16string units = console_units(text);
  const HANDLE h = console_handle(f);
  std::size_t done = 0;
  while (done < units.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(units.size() - done, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(h, units.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}
#endif

}  // namespace

bool is_console(std::FILE* f) {
#ifdef _WIN32
  DWORD mode = 0;
  const HANDLE h = console_handle(f);
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
#else
  (void)f;
  return false;
#endif
}

bool write_text(std::FILE* f, std::string_view text) {
  if (text.empty()) return true;
#ifdef _WIN32
  // Asked once per stream: whether a standard stream is a console does not
  // change while the program runs.
  static const bool out_console = is_console(stdout);
  static const bool err_console = is_console(stderr);
  const bool console = f == stdout ? out_console : f == stderr ? err_console : is_console(f);
  if (console) {
    bool written = false;
    try {
      written = write_console(f, text);
    } catch (const std::bad_alloc&) {
      written = false;
    }
    if (written) return true;
    note_failure(f, EIO);
    return false;
  }
#endif
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) == text.size()) return true;
  note_failure(f, errno);
  return false;
}

bool print_text(std::FILE* f, const char* format, ...) {
  char small[512];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  bool ok = false;
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    ok = write_text(f, std::string_view(small, static_cast<std::size_t>(n)));
  } else if (n >= 0) {
    try {
      std::string big(static_cast<std::size_t>(n) + 1, '\0');
      std::vsnprintf(big.data(), big.size(), format, again);
      big.resize(static_cast<std::size_t>(n));
      ok = write_text(f, big);
    } catch (const std::bad_alloc&) {
      note_failure(f, ENOMEM);
    }
  }
  va_end(again);
  return ok;
}

bool flush_standard_output() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return !stdout_failed.load();
  note_failure(stdout, errno);
  return false;
}

bool standard_output_failed(int* error) {
  if (std::ferror(stdout) != 0 && !stdout_failed.load()) note_failure(stdout, 0);
  *error = stdout_error.load();
  return stdout_failed.load();
}

}  // namespace kelvane
