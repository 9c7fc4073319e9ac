#pragma once
// The single-file run on an input held in memory, as convert_file runs it on
// a file: the same road and statuses, the output beside the path the input
// is named by. The targets need write no input file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "container/input_file.h"
#include "core/convert.h"
#include "core/status_table.h"

namespace kelvane::fuzz {

inline road_result run_road_bytes(const std::uint8_t* data, std::size_t size, const std::string& path,
                                  raw_format format, raw_image_info* info, const output_options* options, double gain,
                                  const decode_tuning* tuning = nullptr) {
  input_file file;
  file.open_memory(data, size);
  return run_road_on_to_tiff(file, path.c_str(), format, info, options, gain, tuning);
}

inline int convert_bytes(const std::uint8_t* data, std::size_t size, const std::string& path, raw_road road,
                         raw_image_info* info, const output_options* options, double gain) {
  const raw_format format = format_of(road);
  return printed_status(format, run_road_bytes(data, size, path, format, info, options, gain));
}

}  // namespace kelvane::fuzz
