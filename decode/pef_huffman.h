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
// The codes come from the maker note's table (tag 0x0220): a 16-bit number
// v whose (v + 12) & 15 is the entry count n; 12 unused bytes; n 16-bit
// numbers, entry c's code left-aligned in 12 bits (the bits above them are
// not used); then n bytes, entry c's code length. The 16-bit numbers are in
// the file's byte order (camera files give their maker note the file's own
// mark; LibRaw, told a maker note of the other mark, still reads the table
// in the file's order).
#include <cstddef>
#include <cstdint>

#include "container/row_sink.h"

namespace kelvane {

class input_file;

// Statuses of decode_pef_huffman.
constexpr int pef_huffman_ok = 0;
constexpr int pef_huffman_too_large = 2;  // memory for a row or the read buffer cannot be had
constexpr int pef_bad_stream = 16;        // bits that begin no code, or a sample outside 0 .. 2^bits - 1
constexpr int pef_stream_ends = 17;       // the stream (or the file) ends before the last pixel

// The most entries a table has (14-bit data: differences of 0 to 14 bits),
// and the longest code.
constexpr unsigned pef_max_entries = 15;
constexpr unsigned pef_max_code_length = 12;
// The bytes a table of n entries takes: 14 + 3n.
constexpr std::size_t pef_table_bytes(unsigned n) { return 14 + 3 * std::size_t{n}; }
constexpr std::size_t pef_table_max_bytes = pef_table_bytes(pef_max_entries);

// A code table: entry c (a difference of c bits) has the code of length[c]
// bits whose value is code[c] (right-aligned).
struct pef_codes {
  unsigned n = 0;
  std::uint8_t length[pef_max_entries] = {};
  std::uint16_t code[pef_max_entries] = {};
};

// Reads a table from the tag's bytes, its 16-bit numbers big-endian or not,
// for data of bits (12 or 14) bits per sample. False when it cannot be decoded with: it runs past its data, its
// entry count is not the depth's (13 for 12-bit, 15 for 14-bit data), a
// length is 0 or above 12, or the codes are not a prefix code.
bool read_pef_codes(const std::uint8_t* data, std::size_t size, unsigned bits, bool big_endian, pef_codes* out);

struct pef_huffman_layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned bits = 12;  // 12 or 14
  std::uint64_t data_offset = 0;
  std::uint64_t byte_count = 0;
  pef_codes codes;  // as read_pef_codes gives them
};

// Decodes the stream of byte_count bytes at data_offset in one pass and hands
// each mosaic row, in order, to the sink (put_mosaic_row: the rows and
// columns its geometry keeps, each sample through its table). The stream is
// read a chunk at a time; what is kept besides is one row. A stream whose
// bytes (of those the file holds) cannot hold width x height codes of the
// shortest kind ends before its last pixel: pef_stream_ends before anything
// is decoded. An empty image decodes to nothing (0). Returns 0,
// pef_huffman_too_large, pef_bad_stream or pef_stream_ends; the sink has
// then received the rows before the failing one.
int decode_pef_huffman(input_file& file, const pef_huffman_layout& layout, row_sink& sink);

}  // namespace kelvane
