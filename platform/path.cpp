/*
 * Works out where a path points and whether it fits, mostly as pure text work under a style the
 * caller passes in; only the current folder is asked of the system. root_length is the base:
 * joining, the device-name check and the length count all depend on how a Windows root or "\\?\"
 * prefix is recognised. A relative argument goes through join_path, which puts it after the
 * current folder, and resolve_path then checks the result against both byte and unit limits before
 * copying it out. No state is kept between calls.
 */
#include "platform/path.h"

#include <cstring>

#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kelvane {

path_style host_path_style() { return built_path_style; }

char path_separator(path_style style) { return style == path_style::windows ? '\\' : '/'; }

bool is_separator(char c, path_style style) { return c == '/' || (style == path_style::windows && c == '\\'); }

namespace {

// substr clamps to the text's length, so a text shorter than prefix compares unequal rather than
// being read past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The end of the element that begins at from: the next separator or the end.
std::size_t element_end(std::string_view path, std::size_t from, path_style style) {
  while (from < path.size() && !is_separator(path[from], style)) ++from;
  return from;
}

// "\\?\" written with either separator.
bool is_long_prefix(std::string_view path, path_style style) {
  return path.size() >= 4 && is_separator(path[0], style) && is_separator(path[1], style) && path[2] == '?' &&
         is_separator(path[3], style);
}

}  // namespace

// The separator after the root is not counted: C:\x gives 2, \\srv\pub\x gives 9 and
// \\?\UNC\srv\pub\x gives 15. join_path relies on this when it appends an argument that brings its
// own separator.
std::size_t root_length(std::string_view path, path_style style) {
  if (style != path_style::windows) return 0;
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.size() < 2 || !is_separator(path[0], style) || !is_separator(path[1], style)) return 0;
  std::size_t server = 2;
  if (is_long_prefix(path, style)) {
    const std::string_view rest = path.substr(4);
    if (rest.size() >= 2 && rest[1] == ':') return 6;  // \\?\C:
    if (rest.size() >= 4 && (starts_with(rest, "UNC") || starts_with(rest, "unc")) && is_separator(rest[3], style))
      server = 8;  // \\?\UNC\server\share
    else
      return element_end(path, 4, style);  // \\?\Volume{...}
  }
  // \\server\share
  const std::size_t server_end = element_end(path, server, style);
  // A server with no share after it is all root. Returning here also keeps the result within
  // path.size(), which callers need because substr throws beyond the end.
  if (server_end >= path.size()) return server_end;
  return element_end(path, server_end + 1, style);
}

// path[1] is read only once path[0] is known not to be the terminator, so an empty path is simply
// not full. D:x counts as full and is never joined to the current folder.
bool is_full_path(const char* path, path_style style) {
  if (style == path_style::windows)
    return path[0] != '\0' && (path[1] == ':' || (is_separator(path[0], style) && is_separator(path[1], style)));
  return path[0] == '/';
}

std::size_t path_length(std::string_view path, path_style style) {
  if (style != path_style::windows) return path.size();
  const std::size_t units = utf16_length(path);
  if (!is_long_prefix(path, style)) return units;
  const std::string_view rest = path.substr(4);
  // The prefix is ASCII, one unit per byte, so it can be subtracted directly: \\?\UNC\s\t is 11
  // units and counts as 5, just like \\s\t.
  if (rest.size() >= 4 && (starts_with(rest, "UNC") || starts_with(rest, "unc")) && is_separator(rest[3], style))
    return units - 6;
  return units - 4;
}

bool path_fits(std::string_view path, path_style style, std::size_t max_length) {
  return path_length(path, style) <= max_length;
}

bool join_path(const char* arg, const char* cwd, path_style style, std::string* out) {
  // Cleared before arg and cwd are read, so neither may point into *out.
  out->clear();
  if (is_full_path(arg, style)) {
    *out = arg;
    return true;
  }
  if (cwd == nullptr) return false;
  // Two leading separators were already taken as a full path above, so only a single one gets
  // here. With cwd \\srv\pub\dir, \x becomes \\srv\pub\x.
  if (style == path_style::windows && is_separator(arg[0], style)) {
    // Rooted: on the current folder's drive or share.
    const std::string_view folder(cwd);
    *out = std::string(folder.substr(0, root_length(folder, style))) + arg;
    return true;
  }
  *out = std::string(cwd) + path_separator(style) + arg;
  return true;
}

bool resolve_path(const char* arg, const char* cwd, path_style style, char* out, std::size_t out_size,
                  std::size_t max_length) {
  if (out_size == 0) return false;
  out[0] = '\0';
  std::string joined;
  if (!join_path(arg, cwd, style, &joined)) return false;
  // The two limits differ: 255 three-byte characters are 765 bytes but only 255 Windows units. The
  // >= leaves room for the terminator.
  if (joined.size() >= out_size || !path_fits(joined, style, max_length)) return false;
  std::memcpy(out, joined.c_str(), joined.size() + 1);
  return true;
}

bool names_no_plain_file(std::string_view path, path_style style) {
  if (style != path_style::windows) return false;
  // The root is skipped so that a drive's own colon is not mistaken for a stream's.
  const std::size_t root = root_length(path, style);
  const std::string_view rest = path.substr(root);
  if (rest.find(':') != std::string_view::npos) return true;
  std::size_t start = rest.size();
  while (start > 0 && !is_separator(rest[start - 1], style)) --start;
  std::string_view stem = rest.substr(start);
  // Cut at the first dot, not the last, and then stripped of trailing blanks: both "nul.tar.gz"
  // and "nul .txt" come down to "nul".
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  std::string name;
  for (const char c : stem) name += upper(c);
  if (name == "NUL" || name == "CON" || name == "PRN" || name == "AUX") return true;
  // Exactly four characters ending in 1 to 9, so COM0 and COM10 remain ordinary names.
  return name.size() == 4 && (starts_with(name, "COM") || starts_with(name, "LPT")) && name[3] >= '1' &&
         name[3] <= '9';
}

bool ends_with3(const char* text, const char* ending) {
  // The length is checked first because text + len - 3 would otherwise point before the text.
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
  // needed counts the terminator and a successful got does not, so got >= needed means the folder
  // changed to a longer one between the two calls.
  if (got == 0 || got >= needed) return false;
  units.resize(got);
  const std::string text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), got));
  if (text.size() >= out_size || !path_fits(text, path_style::windows)) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
#else
  if (getcwd(out, out_size) != nullptr) return true;
  // getcwd leaves the buffer's contents undefined when it fails, so it is emptied again.
  out[0] = '\0';
  return false;
#endif
}

}  // namespace kelvane
