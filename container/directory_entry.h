#pragma once
// One 12-byte entry of a TIFF (or Exif, or maker note) directory, in the
// byte order of the file or the maker note that holds it: its tag, its
// type, its count, and its 4-byte value field, which holds the value itself
// when it fits (a SHORT in its first two bytes, up to four BYTEs in file
// order) and otherwise the offset of the value.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "container/byte_order.h"

namespace kelvane {

constexpr std::size_t directory_entry_bytes = 12;

struct directory_entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;     // the value field as one 32-bit number, whatever the type
  std::uint8_t field[4] = {};  // the value field as stored

  // The value field's first 16-bit number: a SHORT's value.
  std::uint16_t first_short(bool big_endian) const { return load_u16(field, big_endian); }
};

// The entry in the 12 bytes at bytes.
inline directory_entry read_directory_entry(const std::uint8_t* bytes, bool big_endian) {
  directory_entry e;
  e.tag = load_u16(bytes, big_endian);
  e.type = load_u16(bytes + 2, big_endian);
  e.count = load_u32(bytes + 4, big_endian);
  e.value = load_u32(bytes + 8, big_endian);
  std::memcpy(e.field, bytes + 8, sizeof e.field);
  return e;
}

}  // namespace kelvane
