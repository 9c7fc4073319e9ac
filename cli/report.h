#pragma once
#include <cstdio>

#include "container/raw_image_info.h"

namespace kelvane {

// The last lines of a single-file run: the success report for status 0,
// "false No.%d" for any other. Bytes of the model below 0x20, and 0x7F,
// are shown as '?', so a file cannot send control sequences to the terminal.
void print_final_report(std::FILE* out, int status, const raw_image_info& info);

}  // namespace kelvane
