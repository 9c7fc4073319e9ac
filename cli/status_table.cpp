#include "cli/status_table.h"

#include "container/crw_reader.h"
#include "container/tiff_walk.h"
#include "decode/nef_compressed.h"
#include "decode/nef_unpack.h"
#include "decode/pef_huffman.h"
#include "decode/pef_load.h"

namespace kelvane {

namespace {

// Per format: the offset of the walk's, the decoder's and the writer's
// statuses, and the numbers of the checks the road makes itself.
struct format_numbers {
  int walk_offset;
  int decode_offset;
  int write_offset;
  int cannot_open;
  int empty_image;
  int unsupported;
};

constexpr format_numbers nef_numbers = {100, 200, 300, 100 + walk_cannot_open, 201, 208};
// A PEF decoder's statuses show as they are: the packed road's 2 and 4, the
// compressed road's 2, 16 and 17.
constexpr format_numbers pef_numbers = {0, 0, 100, walk_cannot_open, 1, 5};
static_assert(pef_huffman_too_large == pef_too_large, "one too-large number for both PEF roads");
constexpr format_numbers crw_numbers = {0, 0, 100, crw_cannot_open, 20, 20};

const format_numbers& numbers_of(raw_format format) {
  switch (format) {
    case raw_format::nef: return nef_numbers;
    case raw_format::pef: return pef_numbers;
    case raw_format::crw: break;
  }
  return crw_numbers;
}

// The "too large, or memory ran out" number: a NEF's depends on its
// decoder (the compressed one's, until the layout is known).
int too_large_number(raw_format format, const road_result& r) {
  switch (format) {
    case raw_format::nef:
      if (r.kind_known && r.kind != raw_kind::nef_compressed) return 200 + unpack_too_large;
      return 200 + nef_too_large;
    case raw_format::pef: return pef_too_large;
    case raw_format::crw: break;
  }
  return 21;
}

}  // namespace

int printed_status(raw_format format, const road_result& r) {
  const format_numbers& n = numbers_of(format);
  switch (r.stage) {
    case road_stage::done: return 0;
    case road_stage::open: return n.cannot_open;
    case road_stage::walk: return n.walk_offset + r.status;
    case road_stage::size: return n.empty_image;
    case road_stage::layout: return n.unsupported;
    case road_stage::too_large: return too_large_number(format, r);
    case road_stage::decode: return n.decode_offset + r.status;
    case road_stage::write: return n.write_offset + r.status;
  }
  return 0;
}

bool is_memory_status(raw_format format, int printed) {
  switch (format) {
    case raw_format::nef: return printed == 200 + nef_too_large || printed == 200 + unpack_too_large;
    case raw_format::pef: return printed == pef_too_large;
    case raw_format::crw: break;
  }
  return printed == too_large_number(raw_format::crw, road_result());
}

}  // namespace kelvane
