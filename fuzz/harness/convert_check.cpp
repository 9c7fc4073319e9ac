// The whole single-file run on any bytes, by each road.
#include "core/convert.h"
#include "fuzz/harness/memory_road.h"
#include "fuzz/harness/alloc_meter.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "fuzz/harness/reference.h"
#include "fuzz/harness/scratch.h"

namespace kelvane::fuzz {

// Puts the same bytes through four roads in turn and stops at the first broken promise. Each run
// is metered and its status held against the set its road may return; a success that should write
// an image must leave a TIFF of the computed size. The names of those outputs gather in a list
// that the scratch folder must match at the end, so a file left by a failed run is caught too.
bool check_convert(const std::uint8_t* data, std::size_t size, std::string* problem) {
  const scratch_folder& scratch = scratch_folder::get();
  scratch.clear();
  struct road_case {
    const char* name;
    raw_road road;
    bool whole_mosaic_allowed;
    bool crw_images;  // "-crw"
  };
  const road_case roads[] = {{"in.NEF", raw_road::nef, true, false},
                             {"in.PEF", raw_road::pef, false, false},
                             {"in.CRW", raw_road::crw, false, false},
                             {"image.CRW", raw_road::crw, true, true}};
  // The options follow from the input's size, so every selector is met.
  output_options options;
  // The cast keeps the low eight bits, and the gain takes bits 4 to 11: a size of 300 gives 44
  // here and 18 for the gain.
  options.plane_selector = pick_selector(static_cast<std::uint8_t>(size));
  const double gain = pick_gain(static_cast<std::uint8_t>(size >> 4));

  std::vector<std::string> expected;
  for (const road_case& rc : roads) {
    options.crw_images = rc.crw_images;
    // Fresh for each road, so no size or curve carries over from the run before.
    raw_image_info info;
    std::size_t peak = 0;
    const int status =
        run_metered([&] { return convert_bytes(data, size, scratch.path(rc.name), rc.road, &info, &options, gain); }, &peak);
    if (!check_peak(peak, size, rc.name, problem)) return false;
    if (rc.road == raw_road::nef) {
      const bool known = (status == 0) || (status > 100 && status <= 116) || (status > 200 && status <= 208) ||
                         status == 301 || status == 302 || status == 303;
      if (!known) {
        *problem = std::string(rc.name) + ": unknown status " + std::to_string(status);
        return false;
      }
      // Past the check above this means 0 or 201 and up, failures included; 101 to 116 are exempt
      // from the curve rule.
      const bool decoded = status == 0 || status > 116;
      if (decoded && !info.nef().curve.empty()) {
        *problem = std::string(rc.name) + ": the curve table outlived the run";
        return false;
      }
    } else if (rc.road == raw_road::pef) {
      if (!check_status(status, {0, 1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16, 17, 101, 102, 103}, rc.name, problem))
        return false;
    } else if (!rc.crw_images) {
      if (!check_status(status, {0, 2, 3, 11, 12, 13, 14}, rc.name, problem)) return false;
      continue;  // nothing is ever written for a CRW without "-crw"
    } else {
      if (!check_status(status, {0, 2, 3, 11, 12, 13, 14, 20, 21, 22, 23, 101, 102, 103, 104}, rc.name, problem))
        return false;
    }
    if (status != 0) continue;
    std::uint32_t out_w = 0;
    std::uint32_t out_h = 0;
    output_size(info.width, info.height, options.plane_selector, rc.whole_mosaic_allowed, &out_w, &out_h);
    // The suffix follows the whole input name, giving in.CRW.TIF and image.CRW.TIF, so the roads'
    // outputs never collide.
    const std::string out = std::string(rc.name) + ".TIF";
    if (!check_output_file(scratch.path(out), out_w, out_h, nullptr, problem)) return false;
    expected.push_back(out);
  }
  return check_folder(expected, problem);
}

}  // namespace kelvane::fuzz
