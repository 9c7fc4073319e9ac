#pragma once
// One raw file from reader to output: the road its name's ending chooses.
#include <string>

#include "core/format_traits.h"
#include "core/road.h"
#include "container/raw_image_info.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// The road of a file is its format's (none: no format).
using raw_road = raw_format;

// The format the last three characters of name choose, by the formats'
// endings ("NEF"/"nef", "PEF"/"pef", "CRW"/"crw"; nothing else, mixed case
// included).
raw_road choose_road(const char* name);

// The format whose numbers a road's statuses take (none: NEF's, whose
// numbers none of the front end's statuses reach).
raw_format format_of(raw_road road);

// Runs the reader and decoder of the road on path and returns the status a
// user sees: 100 + n for a NEF walk, 200 + n for a NEF decoder, the reader's
// own number for PEF and CRW.
// before_commit, when given, runs just before the output is moved into
// place (core/road.h); result, when given, receives the road's own result
// (the stage, the system's reason, the clipped samples).
int convert_file(const char* path, raw_road road, raw_image_info* info, const output_options* options, double gain,
                 const before_commit_step* before_commit = nullptr, road_result* result = nullptr);

// The line for standard error, without its end, that says why the
// conversion of path failed when another file had taken its output's place
// (road_result::output_taken).
std::string output_taken_reason(const std::string& path);

}  // namespace kelvane
