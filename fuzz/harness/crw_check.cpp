// The CRW heap reader on any bytes.
#include "container/crw_reader.h"
#include "container/input_file.h"
#include "fuzz/harness/alloc_meter.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/scratch.h"

namespace kelvane::fuzz {

// The CRW reader keeps no tables and no curve: a little room beyond the
// file's own size is all it may hold.
constexpr std::size_t crw_fixed_room = 64 * 1024;

bool check_crw(const std::uint8_t* data, std::size_t size, std::string* problem) {
  const scratch_folder& scratch = scratch_folder::get();
  scratch.clear();
  raw_image_info info;
  info.width = 0xDEADBEEFu;  // a failed reading must leave the record as it was
  info.height = 0xFEEDFACEu;
  std::size_t peak = 0;
  const int status = run_metered(
      [&] {
        input_file file;
        file.open_memory(data, size);
        return read_crw_header(file, &info);
      },
      &peak);
  if (!check_status(status, {0, 2, 3, 11, 12, 13, 14}, "read_crw_header", problem) ||
      !check_peak(peak, size, "read_crw_header", problem, crw_fixed_room))
    return false;
  if (status != 0 && (info.width != 0xDEADBEEFu || info.height != 0xFEEDFACEu)) {
    *problem = "a failed reading changed the record";
    return false;
  }
  if (status == 0 && (info.width > 0xFFFF || info.height > 0xFFFF)) {
    *problem = "width or height is not a 16-bit value";
    return false;
  }
  if (status == 0 && (info.width == 0 || info.height == 0)) {
    *problem = "a reading without a sensor size succeeded";
    return false;
  }
  return check_folder({}, problem);
}

}  // namespace kelvane::fuzz
