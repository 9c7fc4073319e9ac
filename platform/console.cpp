/*
 * Sends the program's text to standard output and standard error and remembers whether standard
 * output ever failed. Formatted text is built in memory, then passed down one write path that
 * either converts it to UTF-16 for a Windows console or hands the bytes to the stream's buffer.
 * The first failure on standard output sticks in two atomics, so a caller can write freely and ask
 * once at the end, after a flush. Separately, the width of a progress line is kept in an atomic so
 * that an interruption can erase it without touching the streams.
 */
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
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kelvane {

namespace {

std::atomic<bool> stdout_failed{false};
std::atomic<int> stdout_error{0};

// Only the first failure on standard output is kept: the exchange succeeds once, so later errors
// cannot replace its errno. Other streams are ignored.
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

// The console's wide call.
bool write_console_units(std::FILE* f, const char16_t* units, std::size_t count, std::size_t* written) {
  // At most 8192 units go out per call and the caller loops for the rest: 20000 units take 8192,
  // 8192 and 3616 when each call is fully accepted.
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 8192));
  DWORD taken = 0;
  const bool ok = WriteConsoleW(console_handle(f), units, chunk, &taken, nullptr) != 0;
  *written = taken;
  return ok;
}
#endif

// The columns of the line in place on standard error.
std::atomic<unsigned> line_in_place{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "a signal handler reads it");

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

bool write_text_through(std::FILE* f, std::string_view text, bool console, console_unit_writer write_units) {
  if (text.empty()) return true;
  if (console) {
    // Bytes still in the stream's buffer would otherwise appear after this text, which bypasses
    // that buffer.
    std::fflush(f);
    try {
      const std::u16string units = console_units(text);
      std::size_t done = 0;
      while (done < units.size()) {
        std::size_t written = 0;
        // Zero units taken counts as a failure even when the call succeeds, or this loop would
        // never end.
        if (!write_units(f, units.data() + done, units.size() - done, &written) || written == 0) {
          note_failure(f, EIO);
          return false;
        }
        // Capped so that a writer reporting too many units cannot push done past the end.
        done += std::min(written, units.size() - done);
      }
      return true;
    } catch (const std::bad_alloc&) {
      note_failure(f, ENOMEM);
      return false;
    }
  }
  // Cleared first, so a failure that sets no errno is recorded as 0 and not as some older error.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) == text.size()) return true;
  note_failure(f, errno);
  return false;
}

bool write_text(std::FILE* f, std::string_view text) {
#ifdef _WIN32
  // Asked once per stream: whether a standard stream is a console does not
  // change while the program runs.
  static const bool out_console = is_console(stdout);
  static const bool err_console = is_console(stderr);
  const bool console = f == stdout ? out_console : f == stderr ? err_console : is_console(f);
  return write_text_through(f, text, console, write_console_units);
#else
  return write_text_through(f, text, false, nullptr);
#endif
}

bool print_text(std::FILE* f, const char* format, ...) {
  char small[512];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The first vsnprintf uses up args; a text too long for the small buffer is formatted again from
  // this copy.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  bool ok = false;
  // 511 characters still fit beside the terminator; 512 or more take the heap path.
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
  // A flush that succeeds now does not undo an earlier failure.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return !stdout_failed.load();
  note_failure(stdout, errno);
  return false;
}

bool standard_output_failed(int* error) {
  // Catches a stream error that no write here noted; its errno is unknown by now, hence 0.
  if (std::ferror(stdout) != 0 && !stdout_failed.load()) note_failure(stdout, 0);
  *error = stdout_error.load();
  return stdout_failed.load();
}

}  // namespace kelvane

namespace kelvane {

void note_line_in_place(unsigned columns) { line_in_place.store(columns); }

void blank_line_in_place() {
  // Taking the width and zeroing it in one step means a second call finds nothing to blank.
  const unsigned columns = line_in_place.exchange(0);
  if (columns == 0) return;
  // Written straight to the stream's handle, a piece at a time from a
  // fixed buffer: no stream, lock or allocation.
  char blanks[256];
  for (char& c : blanks) c = ' ';
  const auto put = [](const char* bytes, std::size_t n) {
#ifdef _WIN32
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode) != 0) {
      wchar_t wide[256];
      // Plain widening is enough, since only spaces and carriage returns are passed.
      for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<wchar_t>(bytes[i]);
      DWORD taken = 0;
      WriteConsoleW(h, wide, static_cast<DWORD>(n), &taken, nullptr);
    } else {
      DWORD taken = 0;
      WriteFile(h, bytes, static_cast<DWORD>(n), &taken, nullptr);
    }
#else
    while (n != 0) {
      const ssize_t w = write(STDERR_FILENO, bytes, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      bytes += w;
      n -= static_cast<std::size_t>(w);
    }
#endif
  };
  // A signal handler must leave errno as the interrupted code had it.
  const int saved = errno;
  put("\r", 1);
  // 300 columns go out as 256 blanks, then 44.
  for (unsigned left = columns; left != 0;) {
    const unsigned n = left < sizeof blanks ? left : static_cast<unsigned>(sizeof blanks);
    put(blanks, n);
    left -= n;
  }
  put("\r", 1);
  errno = saved;
}

namespace {

// The console's own handle answers GetConsoleMode; NUL and files do not
// (isatty would take NUL for a terminal).
#ifdef _WIN32
bool is_terminal(DWORD standard_handle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
}
constexpr DWORD standard_output = STD_OUTPUT_HANDLE;
constexpr DWORD standard_error = STD_ERROR_HANDLE;
#else
bool is_terminal(int fd) { return isatty(fd) == 1; }
constexpr int standard_output = STDOUT_FILENO;
constexpr int standard_error = STDERR_FILENO;
#endif

}  // namespace

bool stderr_is_terminal() { return is_terminal(standard_error); }
bool stdout_is_terminal() { return is_terminal(standard_output); }

unsigned stderr_columns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // Both window edges are inclusive: 0 to 119 is 120 columns.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<unsigned>(width);
  }
#else
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

}  // namespace kelvane
