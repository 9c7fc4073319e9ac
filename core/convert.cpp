#include "core/convert.h"

#include "core/road.h"
#include "core/status_table.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kelvane {

raw_road choose_road(const char* name) {
  if (ends_with3(name, "NEF") || ends_with3(name, "nef")) return raw_road::nef;
  if (ends_with3(name, "PEF") || ends_with3(name, "pef")) return raw_road::pef;
  if (ends_with3(name, "CRW") || ends_with3(name, "crw")) return raw_road::crw;
  return raw_road::none;
}

raw_format format_of(raw_road road) {
  switch (road) {
    case raw_road::pef: return raw_format::pef;
    case raw_road::crw: return raw_format::crw;
    case raw_road::nef:
    case raw_road::none: break;
  }
  return raw_format::nef;
}

int convert_file(const char* path, raw_road road, raw_image_info* info, const output_options* options, double gain,
                 const before_commit_step* before_commit, road_result* result) {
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
