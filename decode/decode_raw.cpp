/*
 * Picks the decoder by the layout's kind alone and passes its status back unchanged; the decoder
 * itself writes the rows into the sink.
 */
#include "decode/decode_raw.h"

#include "decode/crw_decode.h"
#include "decode/nef_compressed.h"
#include "decode/nef_unpack.h"
#include "decode/pef_huffman.h"
#include "decode/pef_packed.h"

namespace kelvane {

int decode_raw(input_file& file, const raw_layout& layout, const decode_tuning& tuning, row_sink& sink) {
  switch (layout.kind) {
    case raw_kind::nef_packed_12:
    case raw_kind::nef_words: return decode_nef_uncompressed(file, layout, sink);
    case raw_kind::nef_compressed: return decode_nef_compressed(file, layout, sink, tuning);
    case raw_kind::pef_packed: return decode_pef_packed(file, layout, sink);
    case raw_kind::pef_huffman: return decode_pef_huffman(file, layout, sink, tuning);
    case raw_kind::crw_compressed: return decode_crw_file(file, layout.crw(), sink, tuning);
  }
  // A kind without a case above leaves the switch and ends here, with nothing written to the sink.
  return decode_unknown_kind;
}

}  // namespace kelvane
