#pragma once
// The container readers on a file by name, opened as a conversion opens it:
// a file that cannot be opened gives the reader's "cannot open" status.
#include <string>

#include "container/crw_reader.h"
#include "container/input_file.h"
#include "container/tiff_walk.h"

namespace kelvane::test {

inline int walk_file(const std::string& path, raw_image_info* info, tiff_walk_kind kind = tiff_walk_kind::nef) {
  input_file file;
  if (!file.open(path.c_str())) return walk_cannot_open;
  return walk_tiff_directories(file, kind, info);
}

inline int read_crw_file(const std::string& path, raw_image_info* info) {
  input_file file;
  if (!file.open(path.c_str())) return crw_cannot_open;
  return read_crw_header(file, info);
}

}  // namespace kelvane::test
