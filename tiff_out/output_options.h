#pragma once
// The options record: set by the front end from the command line, read by
// the writers.
#include <cstdint>

#include "platform/path.h"

namespace kelvane {

// plane_selector values the options store.
constexpr std::uint32_t plane_gb = 0;      // none given, or "-gb"
constexpr std::uint32_t plane_r = 1;       // "-odd" or "-r"
constexpr std::uint32_t plane_b = 2;       // "-b"
constexpr std::uint32_t plane_gr = 3;      // "-gr"
constexpr std::uint32_t plane_483 = 5;     // "-483"
constexpr std::uint32_t plane_all = 10;    // "-a": the whole mosaic (NEF)

struct output_options {
  std::uint32_t plane_selector = plane_gb;
  char output_name[path_buffer_size] = {};  // the resolved "-o" path; empty for the default name
  // Threads one conversion may use; 0 means one per hardware thread, up to eight.
  unsigned decode_threads = 0;
  // "-crw": a CRW input is converted like a NEF; without it a CRW file is
  // only measured.
  bool crw_images = false;
  // output_name is the output's place in an output folder ("-o DIR/" with
  // several inputs or a folder run): it holds for a PEF file too.
  bool output_in_folder = false;
};

}  // namespace kelvane
