#include "container/pef_maker_note.h"

#include <algorithm>
#include <cstring>

#include "container/byte_order.h"
#include "container/directory_entry.h"
#include "container/input_file.h"

namespace kelvane {

namespace {

constexpr std::uint16_t tag_maker_note = 37500;

// Looks through the directory at pos (its entry count, then its entries)
// for the first entry with tag. Reads the entries a block at a time and
// stops where the file ends, so any entry count is read quickly.
bool find_entry(input_file& file, std::uint64_t pos, bool big_endian, std::uint16_t tag, directory_entry* out) {
  std::uint8_t count_bytes[2];
  if (!file.read_exact(pos, count_bytes, sizeof count_bytes)) return false;
  std::uint32_t left = load_u16(count_bytes, big_endian);
  pos += 2;
  constexpr std::uint32_t block_entries = 32;
  std::uint8_t block[directory_entry_bytes * block_entries];
  while (left != 0) {
    const std::uint32_t want = std::min(left, block_entries);
    const std::size_t got = file.read_upto(pos, block, directory_entry_bytes * want) / directory_entry_bytes;
    for (std::size_t i = 0; i < got; ++i) {
      const directory_entry e = read_directory_entry(block + directory_entry_bytes * i, big_endian);
      if (e.tag != tag) continue;
      *out = e;
      return true;
    }
    if (got < want) return false;  // the file ends inside the directory
    left -= want;
    pos += directory_entry_bytes * std::uint64_t{want};
  }
  return false;
}

}  // namespace

bool find_pef_code_table(input_file& file, bool big_endian, std::uint32_t exif_ifd_offset,
                         std::vector<std::uint8_t>* table) {
  if (exif_ifd_offset == 0) return false;
  directory_entry maker_note;
  if (!find_entry(file, exif_ifd_offset, big_endian, tag_maker_note, &maker_note)) return false;

  // The maker note's header says where its directory is, what its offsets
  // count from and its byte order.
  const std::uint64_t start = maker_note.value;
  std::uint8_t head[10] = {};
  const std::size_t head_bytes = file.read_upto(start, head, sizeof head);
  std::uint64_t directory = 0;
  std::uint64_t base = 0;
  const std::uint8_t* mark = nullptr;
  if (head_bytes >= 6 && std::memcmp(head, "AOC\0", 4) == 0) {
    mark = head + 4;
    directory = start + 6;
  } else if (head_bytes >= 10 && std::memcmp(head, "PENTAX \0", 8) == 0) {
    mark = head + 8;
    directory = start + 10;
    base = start;
  } else {
    return false;
  }
  bool order = big_endian;
  if (std::memcmp(mark, "MM", 2) == 0) order = true;
  if (std::memcmp(mark, "II", 2) == 0) order = false;

  directory_entry entry;
  if (!find_entry(file, directory, order, pef_code_table_tag, &entry) || entry.count == 0) return false;
  const std::size_t keep = std::min<std::size_t>(entry.count, pef_code_table_max_bytes);
  std::uint8_t bytes[pef_code_table_max_bytes];
  if (entry.count <= 4) {
    // Four bytes or fewer lie in the value field itself.
    std::memcpy(bytes, entry.field, keep);
  } else {
    const std::uint64_t at = base + entry.value;
    if (!file.holds(at, entry.count) || !file.read_exact(at, bytes, keep)) return false;
  }
  table->assign(bytes, bytes + keep);
  return true;
}

}  // namespace kelvane
