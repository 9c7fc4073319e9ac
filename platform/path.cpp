#include "platform/path.h"

#include <cstring>

#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

namespace kelvane {

path_style host_path_style() {
#ifdef _WIN32
  return path_style::windows;
#else
  return path_style::posix;
#endif
}

char path_separator(path_style style) { return style == path_style::windows ? '\\' : '/'; }

bool is_full_path(const char* path, path_style style) {
  if (style == path_style::windows) return path[0] != '\0' && path[1] == ':';
  return path[0] == '/';
}

bool resolve_path(const char* arg, const char* cwd, path_style style, char* out, std::size_t out_size) {
  if (out_size == 0) return false;
  out[0] = '\0';
  const std::size_t arg_len = std::strlen(arg);
  if (is_full_path(arg, style)) {
    if (arg_len >= out_size) return false;
    std::memcpy(out, arg, arg_len + 1);
    return true;
  }
  if (cwd == nullptr) return false;
  const std::size_t cwd_len = std::strlen(cwd);
  if (cwd_len + 1 + arg_len >= out_size) return false;
  std::memcpy(out, cwd, cwd_len);
  out[cwd_len] = path_separator(style);
  std::memcpy(out + cwd_len + 1, arg, arg_len + 1);
  return true;
}

bool ends_with3(const char* text, const char* ending) {
  const std::size_t len = std::strlen(text);
  return len >= 3 && std::memcmp(text + len - 3, ending, 3) == 0;
}

bool current_directory(char* out, std::size_t out_size) {
#ifdef _WIN32
  if (_getcwd(out, static_cast<int>(out_size)) != nullptr) return true;
#else
  if (getcwd(out, out_size) != nullptr) return true;
#endif
  if (out_size > 0) out[0] = '\0';
  return false;
}

}  // namespace kelvane
