#include "platform/path.h"

#include <cstring>

#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <unistd.h>
#endif

namespace kelvane {

path_style host_path_style() { return built_path_style; }

char path_separator(path_style style) { return style == path_style::windows ? '\\' : '/'; }

bool is_full_path(const char* path, path_style style) {
  if (style == path_style::windows) return path[0] != '\0' && path[1] == ':';
  return path[0] == '/';
}

std::size_t path_length(std::string_view path, path_style style) {
  return style == path_style::windows ? utf16_length(path) : path.size();
}

bool path_fits(std::string_view path, path_style style, std::size_t max_length) {
  return path_length(path, style) <= max_length;
}

bool resolve_path(const char* arg, const char* cwd, path_style style, char* out, std::size_t out_size,
                  std::size_t max_length) {
  if (out_size == 0) return false;
  out[0] = '\0';
  const std::size_t arg_len = std::strlen(arg);
  if (is_full_path(arg, style)) {
    if (arg_len >= out_size || !path_fits(arg, style, max_length)) return false;
    std::memcpy(out, arg, arg_len + 1);
    return true;
  }
  if (cwd == nullptr) return false;
  const std::size_t cwd_len = std::strlen(cwd);
  if (cwd_len + 1 + arg_len >= out_size) return false;
  if (path_length(cwd, style) + 1 + path_length(arg, style) > max_length) return false;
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
  if (out_size == 0) return false;
  out[0] = '\0';
#ifdef _WIN32
  // Asked for in UTF-16 and handed on as UTF-8; a folder that does not fit
  // is not known to the program (relative paths are then refused).
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return false;
  std::wstring units(needed, L'\0');
  const DWORD got = GetCurrentDirectoryW(needed, units.data());
  if (got == 0 || got >= needed) return false;
  units.resize(got);
  const std::string text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), got));
  if (text.size() >= out_size || !path_fits(text, path_style::windows)) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
#else
  if (getcwd(out, out_size) != nullptr) return true;
  out[0] = '\0';
  return false;
#endif
}

}  // namespace kelvane
