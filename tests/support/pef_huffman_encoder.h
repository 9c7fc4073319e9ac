#pragma once
// Pentax's compressed PEF data built in code: code tables (random prefix
// codes, canonical or not), the maker note's table bytes, the coded stream
// of given samples, and whole files around them (IFD0, Exif directory,
// maker note in either header form and byte order).
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/pef_huffman.h"

namespace kelvane::test {

// The entry count of a depth's table: 13 for 12-bit data, 15 for 14-bit.
inline unsigned pef_entries(unsigned bits) { return bits + 1; }

// Codes for the given lengths (1 to 12, a prefix code's: their Kraft sum at
// most 1), assigned in order of (length, entry): 0, 1, ... within a length.
pef_codes canonical_pef_codes(const std::vector<unsigned>& lengths);

// Random lengths of 1 to 12 bits for a depth's entries, complete or not;
// canonical codes, or the same lengths with codes flipped and shuffled so that
// they follow no order (still a prefix code).
pef_codes random_pef_codes(std::mt19937& rng, unsigned bits, bool canonical);

// Codes like a camera's: short codes for the differences of a few bits.
pef_codes camera_pef_codes(unsigned bits);

// The maker note's tag 0x0220 bytes for codes: the count number, 12 unused
// bytes, the codes left-aligned in 12 bits, the lengths; the 16-bit numbers
// in the given order (a file's tables follow the file's). With rng, the bits the table does not use (the count number's
// top 12 bits, the unused bytes, the bits below each code) are random.
std::vector<std::uint8_t> pef_code_table_bytes(const pef_codes& codes, bool big_endian, std::mt19937* rng = nullptr);

// The bit count of a difference: 0 for 0, else the bits of its magnitude.
unsigned pef_difference_bits(int difference);

// The coded stream of width x height samples (row by row) under codes; the
// last byte is filled with fill_bit. Throws std::invalid_argument when a
// difference needs more bits than the table has entries for.
std::vector<std::uint8_t> encode_pef_huffman(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                                             std::uint32_t height, const pef_codes& codes, bool fill_bit = false);

// How a compressed PEF file is laid out.
enum class pef_maker_note_kind { aoc, pentax };
struct pef_huffman_plan {
  bool big_endian = false;             // the file's mark
  bool maker_note_big_endian = false;  // the maker note's own mark
  pef_maker_note_kind maker_note = pef_maker_note_kind::aoc;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 12;
  std::uint16_t compression = 65535;
  std::string make = "PENTAX Corporation";
  std::string model = "PENTAX K10D";
  std::vector<std::uint8_t> table;   // the 0x0220 entry's bytes
  std::vector<std::uint8_t> stream;  // the raw data, placed last
  // What the file holds: the Exif pointer in IFD0, the MakerNote entry in the
  // Exif directory, the table entry in the maker note.
  bool exif = true;
  bool maker_note_entry = true;
  bool table_entry = true;
  // Maker note entries besides the table (tags below and above 0x0220).
  bool other_entries = true;
  // The StripByteCounts value; 0xFFFFFFFF: the stream's size.
  std::uint32_t byte_count = 0xFFFFFFFFu;
};

struct pef_huffman_file {
  std::vector<std::uint8_t> bytes;
  std::uint32_t data_offset = 0;
  std::uint32_t exif_offset = 0;
  std::uint32_t maker_note_offset = 0;
  std::uint32_t maker_note_directory = 0;  // where the maker note's entry count lies
  std::uint32_t table_offset = 0;          // where the table's bytes lie (0: none)
};

pef_huffman_file build_pef_huffman(const pef_huffman_plan& plan);

// A whole compressed PEF of the given samples: the plan's layout (its size
// and depth are set here), the table of codes in the file's byte order, the
// samples coded with it.
pef_huffman_file build_pef_huffman(pef_huffman_plan plan, const std::vector<std::uint16_t>& samples,
                                   std::uint32_t width, std::uint32_t height, unsigned bits, const pef_codes& codes);

// A camera-like scene for 12- or 14-bit data: smooth shapes, four colour
// channels of their own level, noise.
std::vector<std::uint16_t> pef_scene(std::uint32_t width, std::uint32_t height, unsigned bits, unsigned seed);

}  // namespace kelvane::test
