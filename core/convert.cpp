#include "core/convert.h"

#include "core/road.h"
#include "core/status_table.h"

namespace kelvane {

raw_road choose_road(const char* name) { return choose_format(name); }

raw_format format_of(raw_road road) { return traits_of(road).format; }

int convert_file(const char* path, raw_road road, raw_image_info* info, const output_options* options, double gain,
                 road_result* result) {
  if (road == raw_road::none) return status_bad_extension;
  const raw_format format = format_of(road);
  const road_result r = run_road(path, format, info, options, gain);
  if (result != nullptr) *result = r;
  return printed_status(format, r);
}

}  // namespace kelvane
