#pragma once
// The numbers a user sees: each stage's status of a road, by format.
#include "cli/road.h"

namespace kelvane {

// 0 for a conversion that went through, else the number "false No.%d"
// shows. NEF: walk 100 + s, its decoders 200 + s, the writer 300 + s; PEF
// and CRW: the walk's and decoder's own numbers, the writer 100 + s.
int printed_status(raw_format format, const road_result& result);

// A short text for what the same status says (the library's, for callers
// that show it; the program prints numbers only).
const char* status_text(raw_format format, const road_result& result);

}  // namespace kelvane
