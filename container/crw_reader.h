#pragma once
// Canon CRW (CIFF heaps): the file header and the tree of heaps, walked for
// the image size and the records the image is decoded from.
#include "container/raw_image_info.h"

namespace kelvane {

// Statuses of read_crw_header; status_table.cpp turns them into the numbers
// a user sees.
enum crw_status : int {
  crw_ok = 0,
  crw_cannot_open = 1,
  crw_bad_byte_order = 2,
  crw_bad_signature = 3,
  // The heaps cannot be walked: the root heap's table position is
  // unreadable or past the end; a record table runs past the end; the heaps
  // nest too deep or hold too many records.
  crw_root_table_outside = 11,
  crw_records_past_end = 12,
  crw_heaps_runaway = 13,
  // The heaps were read, but no size record gave a width and a height other
  // than 0: the file has no image to measure or convert.
  crw_no_sensor_size = 14,
};

class input_file;

// Reads an opened file (the caller reports a file that cannot be opened as
// crw_cannot_open). On success sets width and height (from the last sensor
// record, 0x1031) and the crw_ fields (the raw data, decoder table and
// make/model records, wherever in the heaps they lie); changes
// nothing else, and nothing at all when it fails (crw_no_sensor_size
// included).
crw_status read_crw_header(input_file& file, raw_image_info* info);

}  // namespace kelvane
