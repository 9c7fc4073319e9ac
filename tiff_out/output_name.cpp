/*
 * Turns an output argument into a full file name. The argument is resolved against the current
 * folder and completed with the input's own name or a suffix; the length is checked last, because
 * both additions make the name longer.
 */
#include "tiff_out/output_name.h"

#include <cstring>

namespace kelvane {

namespace {

// The input's own name: what follows its folder (and a Windows drive).
const char* name_part(const char* path, path_style style) {
  const char* name = path;
  // "C:a.NEF" has no separator, so the drive must be skipped here to leave "a.NEF".
  if (style == path_style::windows && path[0] != '\0' && path[1] == ':') name = path + 2;
  for (const char* c = name; *c != '\0'; ++c)
    if (is_separator(*c, style)) name = c + 1;
  return name;
}

}  // namespace

output_name_status output_name_for(const char* arg, const char* input, const char* cwd, path_style style,
                                   std::string* name, std::string* folder) {
  name->clear();
  folder->clear();
  const std::size_t arg_len = std::strlen(arg);
  const bool names_folder = arg_len > 0 && is_separator(arg[arg_len - 1], style);
  std::string joined;
  if (!join_path(arg, cwd, style, &joined)) return output_name_status::too_long;
  if (names_folder) {
    *folder = joined;
    joined += name_part(input, style);
    joined += ".TIF";
  } else if (!ends_with3(joined.c_str(), "TIF") && !ends_with3(joined.c_str(), "tif")) {
    joined += ".TIF";
  }
  // On this failure *name is still empty, but *folder may already be set.
  if (joined.size() >= path_buffer_size || !path_fits(joined, style)) return output_name_status::too_long;
  *name = std::move(joined);
  return output_name_status::ok;
}

}  // namespace kelvane
