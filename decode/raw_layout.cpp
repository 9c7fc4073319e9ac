#include "decode/raw_layout.h"

#include <utility>

namespace kelvane {

namespace {

// The NEF kinds by what the raw directory and the curve block say (the
// table itself is choose_nef_layout's).
raw_kind nef_kind(nef_data data) {
  switch (data) {
    case nef_data::packed_12: return raw_kind::nef_packed_12;
    case nef_data::words_12:
    case nef_data::words_14: return raw_kind::nef_words;
    case nef_data::compressed: break;
  }
  return raw_kind::nef_compressed;
}

}  // namespace

int choose_layout(raw_format format, raw_image_info* info, raw_layout* layout) {
  *layout = raw_layout{};
  // The curve leaves the record now, whatever is chosen.
  std::vector<std::uint16_t> curve;
  curve.swap(info->curve);
  switch (format) {
    case raw_format::nef:
      if (choose_nef_layout(info, &layout->nef) != 0) return layout_unsupported;
      layout->kind = nef_kind(layout->nef.data);
      break;
    case raw_format::pef:
      if (check_pef_layout(info) != 0) return layout_unsupported;
      layout->kind = raw_kind::pef_packed;
      break;
    case raw_format::crw: return layout_unsupported;
  }
  layout->width = info->width;
  layout->height = info->height;
  layout->data_offset = info->data_offset;
  layout->byte_count = info->byte_count;
  for (int i = 0; i < 6; ++i) layout->curve_header[i] = info->curve_header[i];
  layout->curve_split_row = info->curve_split_row;
  layout->curve = std::move(curve);
  return 0;
}

}  // namespace kelvane
