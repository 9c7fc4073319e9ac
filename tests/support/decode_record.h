#pragma once
// A conversion from a record made by hand, as the program's road runs it
// after the walk, answered in the decoder's own terms: its status, or
// 100 + the writer's; 1 for an image without pixels, the decoder's "too
// large" number, and -1 for an input that cannot be opened.
#include <string>

#include "core/road.h"
#include "container/input_file.h"
#include "decode/nef_compressed.h"
#include "decode/nef_unpack.h"
#include "decode/pef_packed.h"
#include "tests/support/road_walked.h"

namespace kelvane::test {

// The road's result in the decoder's own terms.
inline int decoder_terms(raw_format format, const road_result& r) {
  switch (r.stage) {
    case road_stage::done: return 0;
    case road_stage::size: return 1;
    case road_stage::layout: return format == raw_format::nef ? nef_unsupported : 5;
    case road_stage::too_large:
      if (format == raw_format::pef) return pef_too_large;
      return r.kind_known && r.kind != raw_kind::nef_compressed ? unpack_too_large : nef_too_large;
    case road_stage::write: return 100 + r.status;
    default: return r.status;
  }
}

inline int decode_record(const std::string& path, raw_format format, raw_image_info* info,
                         const output_options& options, double gain, const decode_tuning* tuning = nullptr) {
  input_file file;
  if (!file.open(path.c_str())) {
    std::vector<std::uint16_t>().swap(info->nef().curve);  // released on every outcome
    return -1;
  }
  return decoder_terms(format, run_road_walked(file, path.c_str(), format, info, &options, gain, tuning));
}

// The same from the file's bytes in memory; the output goes where path's
// would.
inline int decode_record_bytes(const std::uint8_t* data, std::size_t size, const std::string& path, raw_format format,
                               raw_image_info* info, const output_options& options, double gain,
                               const decode_tuning* tuning = nullptr) {
  input_file file;
  file.open_memory(data, size);
  return decoder_terms(format, run_road_walked(file, path.c_str(), format, info, &options, gain, tuning));
}

}  // namespace kelvane::test
