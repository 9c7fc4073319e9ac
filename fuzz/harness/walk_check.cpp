// The directory walk on any bytes, as a NEF and as a PEF.
#include "container/input_file.h"
#include "container/tiff_walk.h"
#include "fuzz/harness/alloc_meter.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/scratch.h"

namespace kelvane::fuzz {

bool check_walk(const std::uint8_t* data, std::size_t size, std::string* problem) {
  const scratch_folder& scratch = scratch_folder::get();
  // Emptied first, because the last check accepts no file in the folder: the walk reads from
  // memory and must write nothing.
  scratch.clear();
  for (const char* name : {"in.NEF", "in.PEF"}) {
    raw_image_info info;
    std::size_t peak = 0;
    // name[3] is the letter after the dot, so "in.PEF" picks the pef walk and "in.NEF" the nef
    // one.
    const tiff_walk_kind kind = name[3] == 'P' ? tiff_walk_kind::pef : tiff_walk_kind::nef;
    const int status = run_metered(
        [&] {
          input_file file;
          file.open_memory(data, size);
          return walk_tiff_directories(file, kind, &info);
        },
        &peak);
    if (!check_status(status, {0, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16}, "walk_tiff_directories", problem) ||
        !check_peak(peak, size, "walk_tiff_directories", problem))
      return false;
    // A zero in the last byte bounds a read of model as a C string to the array.
    if (info.model[sizeof info.model - 1] != '\0') {
      *problem = "model is not zero-terminated";
      return false;
    }
    // An empty curve passes whatever the header says; a filled one must hold exactly
    // curve_header[5] values.
    if (!info.nef().curve.empty() && info.nef().curve.size() != info.nef().curve_header[5]) {
      *problem = "the curve table's size differs from curve_header[5]";
      return false;
    }
  }
  return check_folder({}, problem);
}

}  // namespace kelvane::fuzz
