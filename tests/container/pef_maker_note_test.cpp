// The PEF walk's search for the code table of compressed data: IFD0's Exif
// pointer, the Exif directory's MakerNote, the maker note's directory in
// either header form and byte order, tag 0x0220; and what it leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/byte_order.h"
#include "container/pef_maker_note.h"
#include "container/tiff_walk.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/open_and_walk.h"
#include "tests/support/pef_huffman_encoder.h"

namespace kelvane {
namespace {

class pef_maker_note : public ::testing::Test {
 protected:
  int walk(const std::vector<std::uint8_t>& bytes, raw_image_info* info) {
    const std::string path = dir_.file("t.PEF");
    test::write_file(path, bytes);
    return test::walk_file(path, info, tiff_walk_kind::pef);
  }
  test::temp_dir dir_;
};

test::pef_huffman_plan plan_of(bool big_endian, bool maker_note_big_endian, test::pef_maker_note_kind kind) {
  test::pef_huffman_plan p;
  p.big_endian = big_endian;
  p.maker_note_big_endian = maker_note_big_endian;
  p.maker_note = kind;
  p.width = 8;
  p.height = 4;
  p.table = test::pef_code_table_bytes(test::camera_pef_codes(12), big_endian);
  p.stream = {1, 2, 3, 4, 5, 6, 7, 8};
  return p;
}

// Stores a 32-bit number in a file's bytes in the given order.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v, bool big_endian) {
  store_u32_be(bytes.data() + at, v);
  if (!big_endian) {
    std::swap(bytes[at], bytes[at + 3]);
    std::swap(bytes[at + 1], bytes[at + 2]);
  }
}

// Where the table entry of build_pef_huffman's maker note lies (after one other entry).
std::size_t table_entry_at(const test::pef_huffman_file& f) { return f.maker_note_directory + 2 + 12; }

TEST_F(pef_maker_note, the_table_is_found_in_both_header_forms_and_every_byte_order) {
  for (const auto kind : {test::pef_maker_note_kind::aoc, test::pef_maker_note_kind::pentax}) {
    for (const bool file_be : {false, true}) {
      for (const bool note_be : {false, true}) {
        SCOPED_TRACE(testing::Message() << (kind == test::pef_maker_note_kind::aoc ? "AOC" : "PENTAX") << ", file "
                                        << (file_be ? "MM" : "II") << ", maker note " << (note_be ? "MM" : "II"));
        const test::pef_huffman_plan p = plan_of(file_be, note_be, kind);
        const test::pef_huffman_file f = test::build_pef_huffman(p);
        raw_image_info info;
        ASSERT_EQ(walk(f.bytes, &info), walk_ok);
        EXPECT_EQ(info.pef().code_table, p.table);
        EXPECT_EQ(info.width, 8u);
        EXPECT_EQ(info.height, 4u);
        EXPECT_EQ(info.data_offset, f.data_offset);
        EXPECT_EQ(info.byte_count, 8u);
        EXPECT_TRUE(holds_short_value(info.compression, 65535));
        EXPECT_TRUE(holds_short_value(info.bits_per_sample, 12));
        EXPECT_EQ(std::string(info.model), "PENTAX K10D");
      }
    }
  }
}

TEST_F(pef_maker_note, where_no_table_is_found_the_walk_still_succeeds_without_one) {
  struct no_table_case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<no_table_case> cases;
  const test::pef_huffman_plan good = plan_of(true, true, test::pef_maker_note_kind::pentax);
  {
    test::pef_huffman_plan p = good;
    p.exif = false;
    cases.push_back({"no Exif pointer", test::build_pef_huffman(p).bytes});
    p = good;
    p.maker_note_entry = false;
    cases.push_back({"no MakerNote entry", test::build_pef_huffman(p).bytes});
    p = good;
    p.table_entry = false;
    cases.push_back({"no table entry", test::build_pef_huffman(p).bytes});
    p = good;
    p.compression = 1;
    cases.push_back({"packed data: not looked for", test::build_pef_huffman(p).bytes});
    p = good;
    p.compression = 32773;
    cases.push_back({"packed data under its other label: not looked for", test::build_pef_huffman(p).bytes});
  }
  const test::pef_huffman_file f = test::build_pef_huffman(good);
  {
    std::vector<std::uint8_t> b = f.bytes;
    b[f.maker_note_offset] = 'p';
    cases.push_back({"a maker note of another kind", b});
  }
  {
    // Exif and maker note directories and the table past the file's end, or
    // at offsets no file reaches.
    std::vector<std::uint8_t> b = f.bytes;
    b.resize(f.maker_note_offset + 4);
    cases.push_back({"the file ends inside the maker note's header", b});
    b = f.bytes;
    b.resize(f.maker_note_directory + 2 + 12 + 6);
    cases.push_back({"the file ends inside the table entry", b});
    b = f.bytes;
    b.resize(f.table_offset + 10);
    cases.push_back({"the file ends inside the table", b});
    b = f.bytes;
    put_u32(b, table_entry_at(f) + 8, 0xFFFFFFF0u, true);
    cases.push_back({"the table's offset past any file", b});
    b = f.bytes;
    put_u32(b, table_entry_at(f) + 4, 0x7FFFFFFFu, true);
    cases.push_back({"a table longer than the file", b});
    b = f.bytes;
    put_u32(b, table_entry_at(f) + 4, 0, true);
    cases.push_back({"a table of no bytes", b});
  }
  {
    // An Exif pointer past the file's end (IFD0's last entry).
    std::vector<std::uint8_t> b = f.bytes;
    const std::uint32_t ifd0_entries = load_u16(b.data() + 8, true);
    put_u32(b, 8 + 2 + 12 * (ifd0_entries - 1) + 8, 0xFFFFFF00u, true);
    cases.push_back({"an Exif pointer past the file's end", b});
  }
  {
    // A maker note directory that claims 65535 entries and ends with the file.
    std::vector<std::uint8_t> b = f.bytes;
    b[f.maker_note_directory] = 0xFF;
    b[f.maker_note_directory + 1] = 0xFF;
    b[table_entry_at(f)] = 0x02;
    b[table_entry_at(f) + 1] = 0x21;  // the table's tag made another
    cases.push_back({"65535 maker note entries, none the table", b});
  }
  {
    // A PENTAX maker note whose table offset counts from the file's start,
    // as an AOC one's does: it points elsewhere.
    std::vector<std::uint8_t> b = f.bytes;
    put_u32(b, table_entry_at(f) + 8, f.table_offset, true);
    cases.push_back({"a PENTAX maker note with a file-relative offset", b});
  }
  for (const no_table_case& c : cases) {
    SCOPED_TRACE(c.what);
    raw_image_info info;
    EXPECT_EQ(walk(c.bytes, &info), walk_ok);
    EXPECT_NE(info.pef().code_table, good.table);
    if (std::string(c.what) != "a PENTAX maker note with a file-relative offset") {
      EXPECT_TRUE(info.pef().code_table.empty());
    }
    EXPECT_EQ(info.width, 8u);
  }
}

TEST_F(pef_maker_note, only_the_bytes_a_table_can_use_are_kept) {
  // A table entry of 300 bytes: the first 59 are kept.
  test::pef_huffman_plan p = plan_of(false, false, test::pef_maker_note_kind::aoc);
  for (int i = 0; p.table.size() < 300; ++i) p.table.push_back(static_cast<std::uint8_t>(i));
  const test::pef_huffman_file f = test::build_pef_huffman(p);
  raw_image_info info;
  ASSERT_EQ(walk(f.bytes, &info), walk_ok);
  EXPECT_EQ(info.pef().code_table, std::vector<std::uint8_t>(p.table.begin(), p.table.begin() + pef_code_table_max_bytes));
}

TEST_F(pef_maker_note, the_walk_of_a_compressed_pef_still_stops_at_the_first_directory) {
  // A next directory after IFD0 is not walked, whatever it holds; the walk's
  // failures come before the search.
  test::pef_huffman_plan p = plan_of(true, true, test::pef_maker_note_kind::pentax);
  const test::pef_huffman_file f = test::build_pef_huffman(p);
  std::vector<std::uint8_t> b = f.bytes;
  const std::uint32_t ifd0_entries = load_u16(b.data() + 8, true);
  put_u32(b, 8 + 2 + 12 * ifd0_entries, 0xFFFFFFF0u, true);  // IFD0's next directory
  raw_image_info info;
  EXPECT_EQ(walk(b, &info), walk_ok);
  EXPECT_EQ(info.pef().code_table, p.table);

  std::vector<std::uint8_t> cut(f.bytes.begin(), f.bytes.begin() + 8 + 2 + 12 * 3);
  EXPECT_EQ(walk(cut, &info), walk_short_entry);
}

}  // namespace
}  // namespace kelvane
