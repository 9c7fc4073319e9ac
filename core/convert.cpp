/*
 * Turns a file name into a finished conversion: the name's ending picks the format, the road runs
 * on the path with its default tuning, and the stage and status it ends with become one printed
 * number.
 */
#include "core/convert.h"

#include "core/road.h"
#include "core/status_table.h"
#include "platform/text.h"

namespace kelvane {

raw_road choose_road(const char* name) { return choose_format(name); }

raw_format format_of(raw_road road) { return traits_of(road).format; }

int convert_file(const char* path, raw_road road, raw_image_info* info, const output_options* options, double gain,
                 const before_commit_step* before_commit, road_result* result) {
  // Answered before the path is opened, so info and result stay as the caller left them.
  if (road == raw_road::none) return status_bad_extension;
  const raw_format format = format_of(road);
  const road_result r = run_road(path, format, info, options, gain, nullptr, before_commit);
  if (result != nullptr) *result = r;
  return printed_status(format, r);
}

std::string output_taken_reason(const std::string& path) {
  return "kelvane: " + printable_text(path) +
         ": another file took the place of the output before it was moved in; that file is left as it is";
}

}  // namespace kelvane
