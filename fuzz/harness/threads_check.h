#pragma once
// The second half of a road check: the same input converted again by
// several threads, with a parallel threshold of 0 and small chunks, must
// give the one-thread run's status and output bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/raw_layout.h"
#include "fuzz/harness/scratch.h"
#include "tiff_out/output_options.h"

namespace kelvane::fuzz {

// data: the input's bytes, which the one-thread run converted as name in
// the scratch folder with status (its output, when 0, beside that name). The
// thread count and chunk size follow from the input's size.
bool check_several_threads(const scratch_folder& scratch, const std::string& name, const std::uint8_t* data,
                           std::size_t size, raw_format format, const output_options& options, double gain,
                           int status, std::string* problem);

}  // namespace kelvane::fuzz
