#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <random>

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include "platform/text.h"
#else
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kelvane {

#ifdef _WIN32

namespace {

std::string narrow_name(const wchar_t* name) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), std::wcslen(name)));
}

int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

// A stream over a handle this function takes over (closed on failure).
std::FILE* stream_of(HANDLE h, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, mode);
  if (f == nullptr) _close(fd);
  return f;
}

}  // namespace

#endif

bool seek_file(std::FILE* f, std::int64_t offset, int origin) {
#ifdef _WIN32
  return _fseeki64(f, offset, origin) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), origin) == 0;
#endif
}

std::int64_t tell_file(std::FILE* f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return static_cast<std::int64_t>(ftello(f));
#endif
}

std::FILE* open_regular_file(const char* path) {
#ifdef _WIN32
  std::wstring wide;
  if (!wide_name(path, &wide)) return nullptr;
  // A folder cannot be opened this way (that takes backup semantics); a
  // device (NUL, CON, COM1, a pipe) opens, and its type says what it is.
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    CloseHandle(h);
    errno = EINVAL;
    return nullptr;
  }
  return stream_of(h, _O_RDONLY | _O_BINARY, "rb");
#else
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; the type is checked on what was opened, then the file
  // reads as usual.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int why = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = why;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
#endif
}

namespace {

std::atomic<bool (*)()> stream_check{nullptr};

// Whether a stream may be made now (a test may say no).
bool stream_allowed() {
  bool (*const check)() = stream_check.load();
  if (check == nullptr || check()) return true;
  errno = ENOMEM;
  return false;
}

#ifndef _WIN32
// Removes path when it still names the file open at fd: a name that someone
// else's file has taken meanwhile is left alone.
void remove_if_same(int fd, const char* path) {
  struct stat mine, there;
  if (fstat(fd, &mine) == 0 && lstat(path, &there) == 0 && S_ISREG(there.st_mode) && mine.st_dev == there.st_dev &&
      mine.st_ino == there.st_ino)
    unlink(path);
}
#endif

}  // namespace

void set_stream_check(bool (*check)()) { stream_check.store(check); }

std::FILE* create_new_file(const char* path) {
#ifdef _WIN32
  std::wstring wide;
  if (!wide_name(path, &wide)) return nullptr;
  // Shared for reading and writing as a C runtime file is, never for
  // deleting: no other program can rename it while it is open. DELETE lets
  // the program itself rename it through this handle (move_open_file), and
  // remove it through the handle should no stream be made.
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return nullptr;
  }
  const auto remove_and_close = [h] {
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  };
  if (!stream_allowed()) {
    remove_and_close();
    CloseHandle(h);
    errno = ENOMEM;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    remove_and_close();
    CloseHandle(h);
    errno = ENOMEM;
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) {
    const int why = errno != 0 ? errno : ENOMEM;
    remove_and_close();
    _close(fd);
    errno = why;
  }
#else
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = stream_allowed() ? fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    const int why = errno != 0 ? errno : ENOMEM;
    remove_if_same(fd, path);
    close(fd);
    errno = why;
  }
#endif
  return f;
}

std::FILE* create_unnamed_file(const char* folder) {
#if defined(__linux__) && defined(O_TMPFILE)
  // The name is given through /proc (linkat of the descriptor itself takes
  // a privilege an ordinary user lacks); without it there is none.
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  if (!proc) {
    errno = ENOTSUP;
    return nullptr;
  }
  const int fd = open(folder[0] != '\0' ? folder : ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = stream_allowed() ? fdopen(fd, "wb") : nullptr;
  if (f == nullptr) {
    const int why = errno != 0 ? errno : ENOMEM;
    close(fd);  // unnamed: nothing is left
    errno = why;
  }
  return f;
#else
  (void)folder;
  errno = ENOTSUP;
  return nullptr;
#endif
}

bool name_unnamed_file(std::FILE* f, const char* path) {
#if defined(__linux__) && defined(O_TMPFILE)
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(f));
  return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
#else
  (void)f;
  (void)path;
  errno = ENOTSUP;
  return false;
#endif
}

#ifdef _WIN32

namespace {

bool in_use_code(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}

// A file's identity on its volume.
struct windows_identity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  DWORD attributes = 0;
};

bool identity_of(HANDLE h, windows_identity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  *out = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.dwFileAttributes};
  return true;
}

// The identity of what path names, the name itself and not where a link
// there leads.
bool identity_at(const wchar_t* path, windows_identity* out) {
  const HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = identity_of(h, out);
  CloseHandle(h);
  return ok;
}

// The system's own form of a full path ("\\??\\C:\\x", "\\??\\UNC\\server\\share\\x"),
// which a rename by handle takes as it is on every version of Windows (and
// under Wine); empty when path is not a full path.
std::wstring native_path(const std::wstring& path) {
  if (path.size() >= 4 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/') &&
      path[2] == L'?' && (path[3] == L'\\' || path[3] == L'/'))
    return L"\\??\\" + path.substr(4);
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return std::wstring();
  full.resize(got);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\??\\" + full;
  if (full.size() >= 3 && full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.')
    return L"\\??\\UNC\\" + full.substr(2);
  return std::wstring();
}

// Renames the open file h to name (native_path's form), replacing what is
// there; a file another program holds briefly is waited
// for as replace_file waits. The system's error code, 0 on success.
DWORD rename_by_handle(HANDLE h, const std::wstring& name, std::vector<unsigned char>& buffer) {
  buffer.assign(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;  // a plain name: the same folder
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), name.size() * sizeof(wchar_t));
  for (int attempt = 0;; ++attempt) {
    if (SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) return 0;
    const DWORD code = GetLastError();
    if (!in_use_code(code) || attempt == 10) return code;
    Sleep(100);
  }
}

}  // namespace

#endif

move_status move_open_file(std::FILE** f, const char* temp_path, const char* final_path) {
#ifdef _WIN32
  // What takes memory comes first, while the caller still holds the file
  // (and removes it, should memory run out).
  std::wstring wide_final;
  if (!wide_name(final_path, &wide_final)) wide_final.clear();
  const std::wstring name = native_path(wide_final);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t), 0);
#endif
  std::FILE* file = *f;
  *f = nullptr;
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    std::fclose(file);
    return move_status::failed;
  }
#ifdef _WIN32
  if (wide_final.empty()) {
    std::fclose(file);
    return move_status::failed;
  }
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  // A path of no native form is moved by its name below.
  const DWORD code = name.empty() ? ERROR_NOT_SUPPORTED : rename_by_handle(h, name, buffer);
  if (code == 0) return std::fclose(file) == 0 ? move_status::moved : move_status::failed;
  if (in_use_code(code)) {
    std::fclose(file);
    return move_status::in_use;
  }
  if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION &&
      code != ERROR_CALL_NOT_IMPLEMENTED) {
    std::fclose(file);
    errno = errno_of(code);
    return move_status::failed;
  }
  // A file system that cannot rename by handle: the file is closed and
  // moved by its name, and the name checked to still name it.
  windows_identity mine;
  const bool known = identity_of(h, &mine);
  if (std::fclose(file) != 0 || !known) return move_status::failed;
  bool held = false;
  if (!replace_file(temp_path, final_path, &held)) return held ? move_status::in_use : move_status::failed;
  windows_identity there;
  if (!identity_at(wide_final.c_str(), &there) || there.volume != mine.volume || there.high != mine.high ||
      there.low != mine.low ||
      (there.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return move_status::taken;
  return move_status::moved;
#else
  // A second descriptor keeps the file, and so its number, while the name
  // is checked: no other file can be given that number meanwhile.
  struct stat mine;
  const int fd = fileno(file);
  const bool known = fstat(fd, &mine) == 0;
  const int held = dup(fd);
  const bool closed = std::fclose(file) == 0;
  if (!known || !closed) {
    if (held >= 0) close(held);
    return move_status::failed;
  }
  if (std::rename(temp_path, final_path) != 0) {
    if (held >= 0) close(held);
    return move_status::failed;
  }
  struct stat there;
  const bool same = lstat(final_path, &there) == 0 && S_ISREG(there.st_mode) && there.st_dev == mine.st_dev &&
                    there.st_ino == mine.st_ino;
  if (held >= 0) close(held);
  return same ? move_status::moved : move_status::taken;
#endif
}

bool replace_file(const char* from, const char* to, bool* held) {
  if (held != nullptr) *held = false;
#ifdef _WIN32
  std::wstring wide_from, wide_to;
  if (!wide_name(from, &wide_from) || !wide_name(to, &wide_to)) return false;
  // A scanner that opens a new file as soon as it is closed makes the move
  // fail for a moment with a sharing violation or "access denied": ten more
  // tries, 100 ms apart.
  constexpr int retries = 10;
  constexpr DWORD retry_pause_ms = 100;
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
      return true;
    const DWORD code = GetLastError();
    const bool in_use =
        code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
    if (!in_use || attempt == retries) {
      if (held != nullptr) *held = in_use;
      errno = errno_of(code);
      return false;
    }
    Sleep(retry_pause_ms);
  }
#else
  return std::rename(from, to) == 0;
#endif
}

void start_writeback(std::FILE* f) {
#if defined(__linux__)
  // The whole file: pages already clean or on their way are passed over.
  sync_file_range(fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)f;
#endif
}

bool remove_file(const char* path) {
#ifdef _WIN32
  // Called as files are dropped, in destructors too: memory that runs out
  // here fails the removal, never the program.
  try {
    std::wstring wide;
    return wide_name(path, &wide) && _wremove(wide.c_str()) == 0;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
#else
  return std::remove(path) == 0;
#endif
}

unsigned long current_process_id() {
#ifdef _WIN32
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

namespace {

// A bijection of 64-bit numbers that spreads every input bit over the
// output (the finaliser of SplitMix64).
std::uint64_t mix_bits(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

std::uint64_t random_seed() {
  std::uint64_t seed = 0;
  try {
    std::random_device device;
    seed = (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
    // No entropy source: the clock and the process still differ from run to run.
  }
  const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seed ^= mix_bits(now ^ (std::uint64_t{current_process_id()} << 40));
  seed ^= mix_bits(ticks + reinterpret_cast<std::uintptr_t>(&seed));  // where the stack lies
  return seed;
}

}  // namespace

std::uint64_t random_number() {
  static const std::uint64_t seed = random_seed();
  static std::atomic<std::uint64_t> drawn{0};
  // Distinct steps of an odd stride, through a bijection: no number repeats.
  return mix_bits(seed + drawn.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15u);
}

read_at_handle open_read_at(std::FILE* f) {
#ifdef _WIN32
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) return no_read_at_handle;
  // The same open file with a file position of its own that overlapped
  // reads neither use nor move, shared as the stream's handle is.
  const HANDLE own = ReOpenFile(h, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
  if (own == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return no_read_at_handle;
  }
  return reinterpret_cast<read_at_handle>(own);
#else
  return fileno(f);
#endif
}

void close_read_at(read_at_handle h) {
#ifdef _WIN32
  if (h != no_read_at_handle) CloseHandle(reinterpret_cast<HANDLE>(h));
#else
  (void)h;  // the stream's own descriptor
#endif
}

std::size_t read_file_at(read_at_handle h, std::uint64_t offset, void* dst, std::size_t n) {
  if (h == no_read_at_handle) return 0;
  std::size_t done = 0;
  auto* out = static_cast<unsigned char*>(dst);
#ifdef _WIN32
  const HANDLE file = reinterpret_cast<HANDLE>(h);
  // Each read waits on an event of its own: several may be under way on the
  // handle at once.
  const HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (finished == nullptr) return 0;
  while (done < n) {
    OVERLAPPED at{};
    const std::uint64_t pos = offset + done;
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    at.hEvent = finished;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    // A read that ends at the end of the file fails with ERROR_HANDLE_EOF.
    if (!ReadFile(file, out + done, want, nullptr, &at) && GetLastError() != ERROR_IO_PENDING) break;
    if (!GetOverlappedResult(file, &at, &got, TRUE) || got == 0) break;
    done += got;
  }
  CloseHandle(finished);
#else
  const int fd = static_cast<int>(h);
  while (done < n) {
    const ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
#endif
  return done;
}

bool list_directory(const char* path, std::vector<std::string>* names) {
  names->clear();
#ifdef _WIN32
  std::wstring folder;
  if (!wide_name(path, &folder)) return false;
  // "C:\" and "C:" need no separator before the wildcard ("C:*" is the
  // current folder of drive C:).
  std::wstring pattern = folder;
  if (pattern.empty() || (pattern.back() != L'\\' && pattern.back() != L'/' && pattern.back() != L':'))
    pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // The search's own error does not always tell a missing folder from a
    // file (Windows says ERROR_DIRECTORY, Wine ERROR_INVALID_NAME): ask what
    // the path names. A folder with no entries at all (a drive's empty
    // root has not even "." and "..") gives ERROR_FILE_NOT_FOUND.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      errno = ENOTDIR;
      return false;
    }
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return true;
    errno = code == ERROR_ACCESS_DENIED ? EACCES : EINVAL;
    return false;
  }
  DWORD code = 0;
  for (;;) {
    if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
      names->push_back(narrow_name(found.cFileName));
    if (!FindNextFileW(h, &found)) {
      code = GetLastError();
      break;
    }
  }
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) {
    // A listing cut short is no listing: the run must not go on as if the
    // folder held only what came before the failure.
    names->clear();
    errno = errno_of(code);
    return false;
  }
#else
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names->emplace_back(entry->d_name);
  }
  const int why = errno;
  closedir(dir);
  if (why != 0) {
    // A listing cut short is no listing: the run must not go on as if the
    // folder held only what came before the failure.
    names->clear();
    errno = why;
    return false;
  }
#endif
  std::sort(names->begin(), names->end());  // std::string compares as unsigned bytes
  return true;
}

}  // namespace kelvane
