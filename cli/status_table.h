#pragma once
// The numbers a user sees: each stage's status of a road, by format.
#include "cli/road.h"

namespace kelvane {

// 0 for a conversion that went through, else the number "false No.%d"
// shows. NEF: walk 100 + s, its decoders 200 + s, the writer 300 + s; PEF
// and CRW: the walk's and decoder's own numbers, the writer 100 + s.
int printed_status(raw_format format, const road_result& result);

// True when a printed number is the format's "too large, or memory ran
// out", whichever decoder or stage gave it.
bool is_memory_status(raw_format format, int printed);

}  // namespace kelvane
