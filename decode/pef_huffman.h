#pragma once
// Pentax's own compression of PEF data (Compression 65535, 12 or 14 bits).
//
// The stream, most significant bit first with no byte stuffing, holds one
// coded difference per pixel, rows top to bottom, each left to right: the
// code of its bit count c, then c bits b. c = 0 is a difference of 0; else b
// itself when its top bit is 1, and b - (2^c - 1) when it is 0. Columns 0
// and 1 are predicted by the same column two rows up (by 0 in rows 0 and 1),
// every other column by the pixel two columns to its left.
//
// The codes are the maker note's table (decode/pef_codes.h), read by
// choose_layout into the layout.
#include "container/input_file.h"
#include "container/row_sink.h"
#include "decode/decode_tuning.h"
#include "decode/pef_codes.h"
#include "decode/pef_packed.h"
#include "decode/raw_layout.h"

namespace kelvane {

// Statuses of decode_pef_huffman.
constexpr int pef_huffman_ok = 0;
constexpr int pef_huffman_too_large = pef_too_large;  // memory for a row or the read buffer cannot be had
constexpr int pef_bad_stream = 16;        // bits that begin no code, or a sample outside 0 .. 2^bits - 1
constexpr int pef_stream_ends = 17;       // the stream (or the file) ends before the last pixel

// Decodes the stream of byte_count bytes at data_offset (layout.pef()'s
// bits per sample and codes) in one pass and hands
// each mosaic row, in order, to the sink (put_mosaic_row: the rows and
// columns its geometry keeps, each sample through its table). The stream is
// read a chunk at a time; what is kept besides is one row. A stream whose
// bytes (of those the file holds) cannot hold width x height codes of the
// shortest kind ends before its last pixel: pef_stream_ends before anything
// is decoded. An empty image decodes to nothing (0). Returns 0,
// pef_huffman_too_large, pef_bad_stream or pef_stream_ends; the sink has
// then received the rows before the failing one.
int decode_pef_huffman(input_file& file, const raw_layout& layout, row_sink& sink, const decode_tuning& tuning = {});

}  // namespace kelvane
