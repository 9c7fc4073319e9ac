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

// The PEF kinds by what the first directory and the maker note say:
//  Compression  BitsPerSample  condition                         kind
//  1 or 32773   12 (or none)                                     packed 12-bit
//  65535        12 or 14       the maker note's table reads      Pentax's compression
//  anything else                                                 refused
// 32773 is the label some cameras put on the same packed data.
bool pef_kind(const raw_image_info* info, raw_layout* layout) {
  const std::uint32_t bits = info->bits_per_sample;
  pef_raw_layout& pef = layout->pef();  // left as it is for packed data
  if (holds_short_value(info->compression, 1) || holds_short_value(info->compression, 32773)) {
    if (bits != 0 && !holds_short_value(bits, 12)) return false;
    layout->kind = raw_kind::pef_packed;
    return true;
  }
  if (!holds_short_value(info->compression, 65535)) return false;
  if (holds_short_value(bits, 12))
    pef.bits = 12;
  else if (holds_short_value(bits, 14))
    pef.bits = 14;
  else
    return false;
  const std::vector<std::uint8_t>& t = info->pef().code_table;
  if (!read_pef_codes(t.data(), t.size(), pef.bits, info->big_endian, &pef.table)) return false;
  layout->kind = raw_kind::pef_huffman;
  return true;
}

}  // namespace

layout_status choose_nef_kind(raw_image_info* info, raw_layout* layout) {
  nef_raw_layout& nef = layout->nef();
  const bool chosen = choose_nef_layout(info, &nef) == 0;
  // The curve leaves the record now, whatever is chosen.
  nef.curve_block = std::move(info->nef());
  if (!chosen) return layout_status::unsupported;
  layout->kind = nef_kind(nef.data);
  return layout_status::ok;
}

layout_status choose_pef_kind(raw_image_info* info, raw_layout* layout) {
  return pef_kind(info, layout) ? layout_status::ok : layout_status::unsupported;
}

layout_status choose_crw_kind(raw_image_info* info, raw_layout* layout) {
  if (choose_crw_layout(*info, &layout->crw()) != 0) return layout_status::unsupported;
  layout->kind = raw_kind::crw_compressed;
  return layout_status::ok;
}

layout_status choose_layout(layout_chooser chooser, raw_image_info* info, raw_layout* layout) {
  *layout = raw_layout{};
  if (chooser(info, layout) != layout_status::ok) return layout_status::unsupported;
  layout->width = info->width;
  layout->height = info->height;
  layout->data_offset = info->data_offset;
  layout->byte_count = info->byte_count;
  return layout_status::ok;
}

}  // namespace kelvane
