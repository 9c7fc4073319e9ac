#pragma once
// Canon CRW raw data: where the image lies in the file (choose_crw_layout)
// and the decoding of its compressed blocks into mosaic rows (decode_crw).
#include <cstdint>

#include "container/raw_image_info.h"
#include "container/row_sink.h"
#include "decode/decode_tuning.h"

namespace kelvane {

class input_file;

// Statuses of choose_crw_layout and decode_crw.
// No raw data record, no size, a size the blocks cannot hold, or raw data
// that does not start at crw_raw_data_offset.
constexpr int crw_not_readable = 20;
// Memory for the decoder's buffers cannot be had.
constexpr int crw_too_large = 21;
// The low bits or the compressed stream end before the image does.
constexpr int crw_data_ends = 22;
// The stream holds a bit pattern that begins no code, a 0xFF followed by a
// byte other than 0x00, or a value outside 0...1023.
constexpr int crw_bad_stream = 23;

// Camera files hold the raw data as the first record of the root heap, right
// after the 26-byte header; other readers take the image from there whatever
// the record says, so a file whose record lies elsewhere is refused.
constexpr std::uint64_t crw_raw_data_offset = 26;
// Bytes between the low bits (or the raw data's start) and the stream.
constexpr std::uint64_t crw_gap_bytes = 514;
// Sizes the decoder takes: both at least 22 and at most 65535 (the sensor
// record's 16-bit words), the width a multiple of 8 and width x height a
// multiple of 64 (whole blocks in every band of 8 rows).
constexpr std::uint32_t crw_min_side = 22;
constexpr std::uint32_t crw_max_side = 65535;

struct crw_layout {
  std::uint32_t width = 0;   // the raw area, masked borders included
  std::uint32_t height = 0;
  unsigned table_set = 0;    // 0, 1 or 2
  bool low_bits = false;     // 12-bit samples: 2 low bits each before the stream
  std::uint64_t raw_offset = crw_raw_data_offset;  // the raw data record's file position
  std::uint64_t raw_length = 0;                    // its length

  // Bytes of low bits (4 samples a byte), 0 without them.
  std::uint64_t low_bits_bytes() const { return low_bits ? std::uint64_t{width} * height / 4 : 0; }
  // File positions of the compressed stream's first byte and of its end.
  std::uint64_t stream_offset() const { return raw_offset + low_bits_bytes() + crw_gap_bytes; }
  std::uint64_t stream_end() const { return raw_offset + raw_length; }
};

// True when width x height is a size the decoder takes (see crw_min_side).
bool crw_size_fits(std::uint32_t width, std::uint32_t height);

// Whether the raw data begins with low bits, as file bytes 540 to 0x3FFF
// tell (only the bytes the file holds): a 0xFF followed by a nonzero byte
// says yes; otherwise a 0xFF followed by 0x00 says no; no 0xFF at all says
// yes. A 0xFF is looked at only with the byte after it, so a 0xFF at 0x3FFF,
// or as the file's last byte, counts as none.
bool crw_has_low_bits(input_file& file);

// The layout of a file whose heaps read_crw_header read into info: the size
// from the sensor record, the table set from its record (0 when absent, 2
// for any value above 2); low_bits is left for the decoder to find out
// (decode_crw_file). Returns 0, or crw_not_readable with *out untouched.
int choose_crw_layout(const raw_image_info& info, crw_layout* out);

// Decodes the image in one pass and hands each mosaic row, as it is
// finished, to put_mosaic_row(row, y, sink): 10-bit values, or 12-bit ones
// with the low bits (then, for a width of 2672, values below 512 are raised
// by 2). Holds a row and a few fixed buffers whatever the image's size.
// Returns 0 after the last row; on failure the rows handed over so far are
// incomplete output. Statuses: crw_not_readable (a layout of a size the
// decoder does not take or a table set above 2), crw_too_large,
// crw_data_ends, crw_bad_stream. Large images are decoded by several
// threads as tuning allows; the rows and the status are the same.
int decode_crw(input_file& file, const crw_layout& layout, row_sink& sink, const decode_tuning& tuning = {});

// decode_crw with the layout's low_bits as crw_has_low_bits finds them in file.
int decode_crw_file(input_file& file, const crw_layout& layout, row_sink& sink, const decode_tuning& tuning = {});

}  // namespace kelvane
