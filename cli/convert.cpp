#include "cli/convert.h"

#include "cli/command_line.h"

#include "container/crw_reader.h"
#include "container/tiff_walk.h"
#include "decode/nef_compressed.h"
#include "decode/nef_unpack.h"
#include "decode/pef_load.h"
#include "platform/path.h"

namespace kelvane {

raw_road choose_road(const char* name) {
  if (ends_with3(name, "NEF") || ends_with3(name, "nef")) return raw_road::nef;
  if (ends_with3(name, "PEF") || ends_with3(name, "pef")) return raw_road::pef;
  if (ends_with3(name, "CRW") || ends_with3(name, "crw")) return raw_road::crw;
  return raw_road::none;
}

bool is_uncompressed(std::uint32_t compression) { return compression == 0x10000 || compression == 1; }

int convert_file(const char* path, raw_road road, raw_image_info* info, const output_options* options, double gain) {
  switch (road) {
    case raw_road::nef: {
      if (const int s = walk_tiff_directories(path, info); s != 0) return 100 + s;
      const int s = is_uncompressed(info->compression) ? unpack_nef_12bit(path, info, options, gain)
                                                       : decode_nef_compressed(path, info, options, gain);
      return s == 0 ? 0 : 200 + s;
    }
    case raw_road::pef: {
      if (const int s = walk_tiff_directories(path, info); s != 0) return s;
      return load_pef_packed(path, info, options, gain);
    }
    case raw_road::crw: return read_crw_header(path, info);
    case raw_road::none: break;
  }
  return status_bad_extension;
}

}  // namespace kelvane
