#pragma once
// "--info": what each input is, one line of JSON each, without decoding or
// writing anything.
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "core/convert.h"
#include "core/road.h"

namespace kelvane {

// What one input's line tells.
struct info_record {
  std::string path;       // as the line shows it (resolved where it can be)
  raw_format format = raw_format::nef;
  bool format_known = false;  // false: the name chose no reader
  int status = 0;             // 0, or the number the conversion prints
  bool record_read = false;   // the walk went through: model, size and CFA are known
  raw_image_info info;
  bool kind_known = false;    // the layout was chosen: kind and bits are known
  raw_kind kind = raw_kind::nef_packed_12;
  unsigned bits_per_sample = 0;
};

// Reads the record of the file at path (resolved) on the road of road's
// format, up to the choice of the decoder; a CRW file is looked at as
// "-crw" converts it. result gets the road's result.
info_record read_info(const std::string& path, raw_road road, road_result* result);

// The line of JSON for a record, without its end. Its fields, in this
// order: path, format, status, model, width, height, data_offset, kind,
// bits_per_sample, cfa, cfa_recorded (docs/info.md).
std::string info_json(const info_record& record);

// text as a JSON string, quotes included: quotes, backslashes and control
// characters escaped, U+2028 and U+2029 too, and every byte that is not part
// of well-formed UTF-8 given as U+FFFD.
std::string json_string(std::string_view text);

// The info run of a command line whose info flag is set: one line per
// input, a failure's reason on standard error. The exit code: 0 when every
// input's record was read, 1 otherwise.
int run_info(const command_line& cl, const char* cwd);

}  // namespace kelvane
