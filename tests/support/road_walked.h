#pragma once
// The road from a record made by hand: the program's road for the format,
// its walk taking the record as the test filled it (beside the road's own
// calls, so the tests that use it read as they always have).
#include "core/format_traits.h"
#include "core/road.h"

namespace kelvane {

inline road_result run_road_walked(input_file& file, const char* path, raw_format format, raw_image_info* info,
                                   const output_options* options, double gain,
                                   const decode_tuning* tuning = nullptr) {
  format_traits walked = traits_of(format);
  walked.walk = [](input_file&, raw_image_info*) { return 0; };
  return run_road_on_to_tiff(file, path, walked, info, options, gain, tuning);
}

}  // namespace kelvane
