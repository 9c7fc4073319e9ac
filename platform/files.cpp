#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kelvane {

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

std::FILE* create_new_file(const char* path) {
#ifdef _WIN32
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) _close(fd);
#else
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) close(fd);
#endif
  return f;
}

bool replace_file(const char* from, const char* to) {
#ifdef _WIN32
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from, to) == 0;
#endif
}

bool remove_file(const char* path) { return std::remove(path) == 0; }

unsigned long current_process_id() {
#ifdef _WIN32
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

std::size_t read_file_at(std::FILE* f, std::uint64_t offset, void* dst, std::size_t n) {
  std::size_t done = 0;
  auto* out = static_cast<unsigned char*>(dst);
#ifdef _WIN32
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  while (done < n) {
    OVERLAPPED at{};
    const std::uint64_t pos = offset + done;
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h, out + done, want, &got, &at) || got == 0) break;
    done += got;
  }
#else
  const int fd = fileno(f);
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
  std::string pattern = path;
  pattern += "\\*";
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // The search's own error does not always tell a missing folder from a
    // file (Windows says ERROR_DIRECTORY, Wine ERROR_INVALID_NAME): ask what
    // the path names.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
      errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      errno = ENOTDIR;
    else
      errno = code == ERROR_ACCESS_DENIED ? EACCES : EINVAL;
    return false;
  }
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
      names->emplace_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
#else
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names->emplace_back(entry->d_name);
  }
  closedir(dir);
#endif
  std::sort(names->begin(), names->end());  // std::string compares as unsigned bytes
  return true;
}

}  // namespace kelvane
