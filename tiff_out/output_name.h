#pragma once
// The name an "-o" argument gives the output: the program's rule, shared
// with the library's TIFF writing.
#include <string>

#include "platform/path.h"

namespace kelvane {

enum class output_name_status { ok, too_long };

// arg resolved against cwd by the path rule, ".TIF" appended unless it ends
// in "TIF" or "tif". An arg that ends in a separator names a folder: the
// output goes into it under input's own name (what follows its folder) and
// ".TIF", and *folder is that folder; otherwise *folder is left empty.
// too_long when the name does not fit the host's path limit.
output_name_status output_name_for(const char* arg, const char* input, const char* cwd, path_style style,
                                   std::string* name, std::string* folder);

}  // namespace kelvane
