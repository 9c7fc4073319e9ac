#pragma once
// Walks the TIFF and Exif directories of a NEF or PEF file, down to the
// MakerNote's curve block, and fills the raw image record.
#include "container/raw_image_info.h"

namespace kelvane {

// The walk's statuses; status_table.cpp turns them into the numbers a
// user sees.
enum walk_status : int {
  walk_ok = 0,
  walk_cannot_open = 1,
  walk_short_header = 2,
  walk_no_entry_count = 3,      // the walk stops; curve and data offset steps still run
  walk_short_entry = 4,
  walk_next_seek_failed = 5,
  walk_no_next_offset = 6,
  walk_bad_byte_order = 10,
  walk_exif_seek_failed = 11,
  walk_maker_note_seek_failed = 12,
  walk_sub_ifd_seek_failed = 13,
  walk_first_seek_failed = 14,
  walk_curve_seek_failed = 15,
  walk_runaway = 16,  // a directory entered twice, more than max_directories or max_entries
};

// The most directories one file may take the walk into, and the most
// directory entries it reads in all, so that any file is walked quickly.
constexpr int max_directories = 1024;
constexpr std::uint32_t max_entries = 16384;

class input_file;

// What the walk looks for: a NEF's raw directory, curve and data, through
// every chain; or a PEF's first directory alone.
enum class tiff_walk_kind { nef, pef };

// Walks an opened file (the caller reports a file that cannot be opened as
// walk_cannot_open).
walk_status walk_tiff_directories(input_file& file, tiff_walk_kind kind, raw_image_info* info);

}  // namespace kelvane
