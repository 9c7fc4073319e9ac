#pragma once
// The numbers a user sees: each stage's status of a road, by format.
#include "core/road.h"

namespace kelvane {

// Statuses of a name, before any road: the input's name ends in no known
// ending; a path is longer than the host allows (platform/path.h).
constexpr int status_bad_extension = 16777201;
constexpr int status_path_too_long = 16777202;

// 0 for a conversion that went through, else the number "false No.%d"
// shows. NEF: walk 100 + s, its decoders 200 + s, the writer 300 + s; PEF
// and CRW: the walk's and decoder's own numbers, the writer 100 + s.
int printed_status(raw_format format, const road_result& result);

}  // namespace kelvane
