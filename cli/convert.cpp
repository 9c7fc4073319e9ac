/*
 * Takes one raw file down the road its name chooses: open it, walk its directories into info,
 * choose or check the layout, then decode. The first step to return a nonzero status ends the run,
 * and info carries what the walk found to the later steps. A CRW file goes no further than its
 * header, so options and gain play no part there.
 */
#include "cli/convert.h"

#include "cli/command_line.h"

#include "container/crw_reader.h"
#include "container/input_file.h"
#include "container/tiff_walk.h"
#include "decode/nef_compressed.h"
#include "decode/nef_layout.h"
#include "decode/nef_unpack.h"
#include "decode/pef_load.h"
#include "platform/path.h"

namespace kelvane {

// An ending counts in all capitals or all small letters; "Nef" chooses no road.
raw_road choose_road(const char* name) {
  if (ends_with3(name, "NEF") || ends_with3(name, "nef")) return raw_road::nef;
  if (ends_with3(name, "PEF") || ends_with3(name, "pef")) return raw_road::pef;
  if (ends_with3(name, "CRW") || ends_with3(name, "crw")) return raw_road::crw;
  return raw_road::none;
}

int convert_file(const char* path, raw_road road, raw_image_info* info, const output_options* options, double gain) {
  switch (road) {
    case raw_road::nef: {
      input_file file;
      if (!file.open(path)) return 100 + walk_cannot_open;
      if (const int s = walk_tiff_directories(file, tiff_walk_kind::nef, info); s != 0) return 100 + s;
      nef_layout layout;
      int s = choose_nef_layout(info, &layout);
      if (s == 0)
        s = layout.data == nef_data::compressed ? decode_nef_compressed(path, info, options, gain)
                                                : unpack_nef_12bit(path, info, options, gain);
      info->curve.clear();  // released on every outcome
      // The hundreds tell the NEF steps apart: a walk status of 3 returns 103, a layout or
      // decoding status of 3 returns 203.
      return s == 0 ? 0 : 200 + s;
    }
    case raw_road::pef: {
      input_file file;
      if (!file.open(path)) return walk_cannot_open;
      if (const int s = walk_tiff_directories(file, tiff_walk_kind::pef, info); s != 0) return s;
      if (const int s = check_pef_layout(info); s != 0) return s;
      return load_pef_packed(path, info, options, gain);
    }
    case raw_road::crw: {
      input_file file;
      if (!file.open(path)) return crw_cannot_open;
      return read_crw_header(file, info);
    }
    case raw_road::none: break;
  }
  return status_bad_extension;
}

}  // namespace kelvane
