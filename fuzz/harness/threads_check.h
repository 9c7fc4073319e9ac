#pragma once
// The second half of a road check: the same input converted again by
// several threads, with a parallel threshold of 0 and small chunks, must
// give the one-thread run's status and output bytes.
#include <cstddef>
#include <string>

#include "decode/raw_layout.h"
#include "fuzz/harness/scratch.h"
#include "tiff_out/output_options.h"

namespace kelvane::fuzz {

// name: the input in the scratch folder, which the one-thread run converted
// with status (its output, when 0, beside it). The thread count and chunk
// size follow from file_size.
bool check_several_threads(const scratch_folder& scratch, const std::string& name, raw_format format,
                           const output_options& options, double gain, int status, std::size_t file_size,
                           std::string* problem);

}  // namespace kelvane::fuzz
