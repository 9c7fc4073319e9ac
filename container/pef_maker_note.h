#pragma once
// The code table of Pentax's compressed PEF data, found through IFD0's Exif
// pointer, the Exif directory's MakerNote entry and the maker note's own
// directory (tag 0x0220).
//
// The maker note begins with "AOC\0" and a byte-order mark, its directory at
// +6 and its value offsets counted from the start of the file (the K10D and
// bodies of its time); or with "PENTAX \0" and a mark, its directory at +10
// and its value offsets counted from the maker note's start (later bodies).
// Its numbers follow its own mark ("MM" or "II"; the file's order when the
// two bytes are neither).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane {

class input_file;

// The maker note tag that holds the code table.
constexpr std::uint16_t pef_code_table_tag = 0x0220;
// All a table can use: 14 bytes of head, then 15 codes of two bytes and 15 lengths.
constexpr std::size_t pef_code_table_max_bytes = 14 + 3 * 15;

// Follows the Exif directory at exif_ifd_offset (numbers in the file's
// order) to its MakerNote, and the maker note's directory to the code table.
// True, with its bytes in *table (at most pef_code_table_max_bytes of them, all a
// table can use), when it is found and the file holds the whole entry's data.
// False, with *table untouched, for anything else: no Exif directory, no
// MakerNote, a maker note of another kind, no table entry, or an entry whose
// data the file does not hold. Reads no more than the directories' entries
// and the table's first bytes.
bool find_pef_code_table(input_file& file, bool big_endian, std::uint32_t exif_ifd_offset,
                         std::vector<std::uint8_t>* table);

}  // namespace kelvane
