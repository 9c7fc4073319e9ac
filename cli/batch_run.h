#pragma once
// The batch run: every NEF and PEF file of one folder, one line per file.
#include <vector>

#include "platform/path.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// The folder path buffer: the host's folder limit (platform/path.h) and the terminator.
constexpr std::size_t folder_buffer_size = folder_path_buffer_size;

// Converts the folder's NEF and PEF entries (and CRW with options'
// crw_images; other entries are skipped), in byte order of their names,
// with options' plane selector and gain (options' output name is not used).
// Prints each entry's path; a failure also goes to standard error as
// "<path>: false No.<n>". Bytes below 0x20, and 0x7F, in these lines are
// shown as '?'. Returns the exit code: 0 when every entry converted, 1 when
// any failed or the folder could not be opened.
//
// jobs entries are converted at once (0: one per hardware thread). The lines
// are the same bytes whatever jobs is: each is printed, in name order, once
// its entry and every entry before it are done, and standard output is
// flushed after each. When more than one is converted at once, each
// conversion decodes on one thread.
//
// When standard error is a terminal, a progress line is drawn there while
// the run goes on and erased before any other line is printed, and the run
// ends with the line "kelvane: C converted, F failed, S skipped" (S: the
// entries that are not NEF or PEF). Elsewhere nothing but the lines above is
// printed.
int run_batch(const char* folder_arg, const char* cwd, output_options options, double gain, unsigned jobs = 0);

// The same for inputs given on the command line, in the order given: each
// input's line is its path resolved by the path rule (the argument itself
// when it cannot be), and a CRW input without options' crw_images is
// skipped.
int run_inputs(const std::vector<const char*>& inputs, const char* cwd, output_options options, double gain,
               unsigned jobs = 0);

}  // namespace kelvane
