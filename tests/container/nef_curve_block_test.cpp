// The walk's reading of the MakerNote's curve block in every version, and of
// BitsPerSample: what reaches the record, including blocks cut short by the
// end of the file.
#include "tests/support/open_and_walk.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/tiff_walk.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"

namespace kelvane {
namespace {

// The outcome of one walk: the status it returned and the record it filled. The status starts at
// -1 until the walk gives its own.
struct walked {
  int status = -1;
  raw_image_info info;
};

// Writes the bytes to a file and walks it, since the walk is given a path. The directory object
// ends with this call, so the expectations look only at what the walk left in the record. The
// status is returned unchecked, so each test asserts walk_ok before it trusts the record.
walked walk_bytes(const std::vector<std::uint8_t>& bytes) {
  test::temp_dir dir;
  const std::string path = dir.file("curve.NEF");
  test::write_file(path, bytes);
  walked w;
  w.status = test::walk_file(path, &w.info);
  return w;
}

// Points whose two bytes differ in the small tables, so a swapped byte order shows: 0x0102,
// 0x8204, 0x0306, 0x8408 and so on. The first 40 are nonzero too, which tells a point that was
// read from one left at 0. The cast wraps the sum to 16 bits in long tables.
std::vector<std::uint16_t> sample_points(std::size_t n) {
  std::vector<std::uint16_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint16_t>(0x0102 * (i + 1) + 0x8000 * (i & 1));
  return p;
}

// With block_last the block is the last thing in the file, which the cut cases need: shortening it
// then shortens the file and moves nothing else.
test::nef_layout layout_with_block(bool big_endian, const test::curve_block_plan& block, bool block_last) {
  test::nef_layout layout;
  layout.big_endian = big_endian;
  layout.compression = 34713;
  layout.bits_per_sample = 12;
  layout.curve_block = test::build_curve_block(block);
  layout.use_curve_block = true;
  layout.curve_block_last = block_last;
  layout.data.assign(64, 0x55);
  return layout;
}

// The version is expected high byte first in both byte orders, while the start values, point
// count, points and split field follow the file's order. Nine points end an ungapped block at byte
// 12 + 2 * 9 = 30, well short of the split field at 562, so that field is read apart from the
// points. Versions such as 0x0000 and 0xFFFF must give the same record.
TEST(nef_curve_block, every_version_in_both_byte_orders) {
  const std::uint16_t versions[] = {0x4410, 0x4420, 0x4440, 0x4610, 0x4620, 0x4630, 0x4920,
                                    0x4458, 0x4958, 0x4658, 0x4510, 0x0000, 0xFFFF};
  for (bool big_endian : {true, false}) {
    for (std::uint16_t version : versions) {
      for (bool block_last : {false, true}) {
        SCOPED_TRACE(testing::Message() << std::hex << version << (big_endian ? " MM" : " II")
                                        << (block_last ? " block last" : ""));
        test::curve_block_plan block;
        block.v0 = static_cast<std::uint8_t>(version >> 8);
        block.v1 = static_cast<std::uint8_t>(version);
        block.start[0] = 0x0A0B;
        block.start[1] = 0x0C0D;
        block.start[2] = 0x1E1F;
        block.start[3] = 0x2021;
        block.points = sample_points(9);
        block.put_split_row = true;
        block.split_row = 0x0123;
        const test::nef_file f = test::build_nef(layout_with_block(big_endian, block, block_last));
        const walked w = walk_bytes(f.bytes);
        ASSERT_EQ(w.status, walk_ok);
        EXPECT_EQ(w.info.nef().curve_header[0], version);
        EXPECT_EQ(w.info.nef().curve_header[1], 0x0A0B);
        EXPECT_EQ(w.info.nef().curve_header[2], 0x0C0D);
        EXPECT_EQ(w.info.nef().curve_header[3], 0x1E1F);
        EXPECT_EQ(w.info.nef().curve_header[4], 0x2021);
        EXPECT_EQ(w.info.nef().curve_header[5], 9);
        EXPECT_EQ(w.info.nef().curve, block.points);
        EXPECT_EQ(w.info.nef().curve_split_row, 0x0123);
        EXPECT_EQ(w.info.data_offset, f.data_offset);
      }
    }
  }
}

TEST(nef_curve_block, split_field_is_byte_562_of_the_block_whatever_lies_there) {
  // 300 points run past byte 562: the field is point (562 - 12) / 2.
  test::curve_block_plan block;
  // Point 275 occupies bytes 562 and 563, so the same two bytes must come back both as a curve
  // point and as the split row.
  block.v1 = 0x20;
  block.points = sample_points(300);
  const walked w = walk_bytes(test::build_nef(layout_with_block(true, block, false)).bytes);
  ASSERT_EQ(w.status, walk_ok);
  EXPECT_EQ(w.info.nef().curve, block.points);
  EXPECT_EQ(w.info.nef().curve_split_row, block.points[275]);

  // After the 2110-byte gap the field lies in the gap.
  test::curve_block_plan skip;
  skip.v0 = 0x49;
  skip.v1 = 0x20;
  // The gap covers bytes 2 to 2111, so the split field is two fill bytes, 0x3C3C in either byte
  // order. The points start only after the gap, the start values and the count, and must still be
  // read whole.
  skip.skip_fill = 0x3C;
  skip.points = sample_points(4);
  const walked s = walk_bytes(test::build_nef(layout_with_block(false, skip, false)).bytes);
  ASSERT_EQ(s.status, walk_ok);
  EXPECT_EQ(s.info.nef().curve_split_row, 0x3C3C);
  EXPECT_EQ(s.info.nef().curve, skip.points);
}

// A cut block is no failure: the walk still ends with walk_ok and finds the image data. What was
// cut off reads as 0 or stays empty.
TEST(nef_curve_block, blocks_cut_short_read_what_the_file_has) {
  const std::vector<std::uint16_t> points = sample_points(40);
  struct cut_case {
    const char* what;
    std::uint16_t version;
    std::size_t cut;
    bool header_read;              // curve_header[1..5] in the file
    // Points wholly inside the cut block; those after them may be absent from the curve or present
    // as 0.
    std::size_t points_in_file;    // of the 40 declared
    std::uint16_t split_row;
  };
  // Without a gap the points start at byte 12: 2 version bytes, 8 of start values, 2 of count.
  // With the 2110-byte gap the start values begin at 2112 and the points at 2122, so a cut at 2122
  // + 2 * 15 leaves 15 points. The split row needs the block to reach byte 564, whatever became of
  // the header: a cut at 1000 loses the start values but keeps it, and a cut at 562 loses it.
  const cut_case cases[] = {
      {"gap version, cut inside the gap before byte 562", 0x4920, 300, false, 0, 0},
      {"gap version, cut inside the gap after byte 562", 0x4958, 1000, false, 0, 0x0777},
      {"gap version, cut just before the start values", 0x4658, 2112, false, 0, 0x0777},
      {"gap version, cut inside the points", 0x4958, 2122 + 2 * 15, true, 15, 0x0777},
      {"cut before all points", 0x4420, 12, true, 0, 0},
      {"cut inside the points", 0x4420, 12 + 2 * 25, true, 25, 0},
      {"cut after the points, before byte 562", 0x4420, 12 + 2 * 40 + 100, true, 40, 0},
      {"cut just before the split field", 0x4440, 562, true, 40, 0},
      {"whole split field", 0x4440, 564, true, 40, 0x0777},
      {"lossless, cut inside the points", 0x4630, 12 + 2 * 3, true, 3, 0},
  };
  for (const cut_case& c : cases) {
    for (bool big_endian : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (big_endian ? " MM" : " II"));
      test::curve_block_plan block;
      block.v0 = static_cast<std::uint8_t>(c.version >> 8);
      block.v1 = static_cast<std::uint8_t>(c.version);
      block.start[0] = 0x1111;
      block.start[1] = 0x2222;
      block.start[2] = 0x3333;
      block.start[3] = 0x4444;
      block.points = points;
      block.put_split_row = true;
      block.split_row = 0x0777;
      block.skip_fill = 0;
      block.cut = c.cut;
      const test::nef_file f = test::build_nef(layout_with_block(big_endian, block, true));
      ASSERT_EQ(f.bytes.size(), f.curve_offset + c.cut);  // the file ends where the block is cut
      const walked w = walk_bytes(f.bytes);
      ASSERT_EQ(w.status, walk_ok);
      EXPECT_EQ(w.info.nef().curve_header[0], c.version);
      EXPECT_EQ(w.info.data_offset, f.data_offset);
      if (c.header_read) {
        EXPECT_EQ(w.info.nef().curve_header[1], 0x1111);
        EXPECT_EQ(w.info.nef().curve_header[4], 0x4444);
        EXPECT_EQ(w.info.nef().curve_header[5], 40);
        // The curve's length may lie anywhere from the points in the file to the 40 declared, so
        // both bounds are checked rather than one exact size.
        ASSERT_LE(w.info.nef().curve.size(), 40u);
        for (std::size_t i = 0; i < w.info.nef().curve.size(); ++i)
          EXPECT_EQ(w.info.nef().curve[i], i < c.points_in_file ? points[i] : 0) << i;
        EXPECT_GE(w.info.nef().curve.size(), c.points_in_file);
      } else {
        // Nothing after the version bytes: the record keeps its empty values.
        for (int k = 1; k < 6; ++k) EXPECT_EQ(w.info.nef().curve_header[k], 0) << k;
        EXPECT_TRUE(w.info.nef().curve.empty());
      }
      EXPECT_EQ(w.info.nef().curve_split_row, c.split_row);
    }
  }
}

// The record holds the entry's four-byte value field read as one 32-bit number, even for a SHORT.
// A single 12 fills the first two bytes, so a little-endian file gives 12 and a big-endian one
// 0x000C0000.
TEST(nef_curve_block, bits_per_sample_by_the_value_rule) {
  const struct {
    const char* what;
    bool big_endian;
    std::uint16_t bits;
    std::uint32_t count;
    int sub_ifds;
    std::uint32_t expected;  // 0: see the list offset
  } cases[] = {
      {"II 12", false, 12, 1, 2, 12},
      {"MM 12", true, 12, 1, 2, 0xC0000},
      {"II 14", false, 14, 1, 2, 14},
      {"MM 14", true, 14, 1, 2, 0xE0000},
      {"MM 14 in IFD0", true, 14, 1, -1, 0xE0000},
      {"II 16", false, 16, 1, 1, 16},
      {"absent", true, 0, 1, 2, 0},
      {"II list of three", false, 8, 3, 2, 0xFFFFFFFF},
      {"MM list of three", true, 8, 3, 2, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::nef_layout layout;
    layout.big_endian = c.big_endian;
    layout.bits_per_sample = c.bits;
    layout.bits_per_sample_count = c.count;
    layout.sub_ifds = c.sub_ifds;
    layout.data.assign(16, 0);
    const test::nef_file f = test::build_nef(layout);
    const walked w = walk_bytes(f.bytes);
    ASSERT_EQ(w.status, walk_ok);
    // 0xFFFFFFFF marks the list cases, where no fixed number is expected because the offset
    // depends on the layout. An expected 0 is compared like any other number: it is what the
    // record holds when the entry is absent.
    if (c.expected != 0xFFFFFFFF) {
      EXPECT_EQ(w.info.bits_per_sample, c.expected);
    } else {
      // The value field is the offset of the list: neither 12 nor 14 in any form.
      EXPECT_NE(w.info.bits_per_sample, 12u);
      EXPECT_NE(w.info.bits_per_sample, 0xC0000u);
      // Three SHORTs take 6 bytes and can't fit in the field, so it holds an offset, which must
      // lie past the 8-byte TIFF header and inside the file. The lower bound also rules out the
      // sample value 8 itself.
      EXPECT_GT(w.info.bits_per_sample, 8u);
      EXPECT_LT(w.info.bits_per_sample, f.bytes.size());
    }
  }
}

}  // namespace
}  // namespace kelvane
