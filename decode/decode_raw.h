#pragma once
// The decoder of each kind of raw data, behind one call.
#include "container/input_file.h"
#include "container/row_sink.h"
#include "decode/decode_tuning.h"
#include "decode/raw_layout.h"

namespace kelvane {

// A layout of a kind no decoder here reads: never a decoder's own status.
constexpr int decode_unknown_kind = 255;

// Decodes the raw data that layout describes from file into sink, its rows
// in order, using threads as tuning allows (the rows never depend on it). Returns 0 or the status of the kind's decoder (each decoder's
// header lists its own), or decode_unknown_kind. Memory that runs out
// throws std::bad_alloc, which the road turns into the memory status of the
// layout's kind (core/road.cpp).
int decode_raw(input_file& file, const raw_layout& layout, const decode_tuning& tuning, row_sink& sink);

}  // namespace kelvane
