// The one reader of a 12-byte directory entry: its four fields in either
// byte order, the value field also as stored and as a SHORT.
#include "container/directory_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kelvane {
namespace {

struct entry_case {
  bool big_endian;
  std::vector<std::uint8_t> bytes;
  std::uint16_t tag, type;
  std::uint32_t count, value;
  std::uint16_t first_short;
};

const entry_case entry_cases[] = {
    // StripOffsets, LONG, 1, 0x00012345.
    {true, {0x01, 0x11, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x23, 0x45}, 273, 4, 1, 0x00012345, 0x0001},
    {false, {0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x45, 0x23, 0x01, 0x00}, 273, 4, 1, 0x00012345, 0x2345},
    // NewSubfileType as a SHORT: its value in the field's first two bytes.
    {true, {0x00, 0xFE, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}, 254, 3, 1, 0x00010000, 1},
    {false, {0xFE, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 254, 3, 1, 1, 1},
    // Four BYTEs in the field, and the largest numbers.
    {false, {0x8E, 0x82, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02}, 33422, 1, 4, 0x02010100, 0x0100},
    {true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
     0xFFFFFFFF, 0xFFFF},
};

TEST(directory_entry, reads_each_field_in_the_files_byte_order) {
  for (const entry_case& c : entry_cases) {
    const directory_entry e = read_directory_entry(c.bytes.data(), c.big_endian);
    EXPECT_EQ(e.tag, c.tag);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.count, c.count);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.first_short(c.big_endian), c.first_short);
    EXPECT_EQ(std::vector<std::uint8_t>(e.field, e.field + 4), std::vector<std::uint8_t>(c.bytes.begin() + 8, c.bytes.end()));
  }
}

}  // namespace
}  // namespace kelvane
