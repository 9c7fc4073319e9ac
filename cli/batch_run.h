#pragma once
// The batch run: every NEF and PEF file of one folder, one line per file.
#include "platform/path.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// The folder path buffer: the host's folder limit (platform/path.h) and the terminator.
constexpr std::size_t folder_buffer_size = folder_path_buffer_size;

// Converts the folder's NEF and PEF entries, in byte order of their names,
// with options' plane selector and gain (options' output name is not used).
// Prints each entry's path; a failure also goes to standard error as
// "<path>: false No.<n>". Returns the exit code: 0 when every entry
// converted, 1 when any failed or the folder could not be opened.
int run_batch(const char* folder_arg, const char* cwd, output_options options, double gain);

}  // namespace kelvane
