// Each format's own part of the record and of the layout: held one at a
// time, filled by its own walk and chooser, freed by its owner.
#include "decode/raw_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "tests/support/pef_huffman_encoder.h"

namespace kelvane {
namespace {

TEST(format_records, the_record_holds_one_formats_records_at_a_time) {
  raw_image_info info;
  EXPECT_TRUE(std::holds_alternative<nef_record>(info.own));  // before any walk
  info.nef().curve = {1, 2, 3};
  // Reading another format's records changes nothing and finds them empty.
  const raw_image_info& seen = info;
  EXPECT_TRUE(seen.pef().code_table.empty());
  EXPECT_FALSE(seen.crw().has_raw);
  EXPECT_EQ(seen.nef().curve, (std::vector<std::uint16_t>{1, 2, 3}));
  // Writing them makes them the record's, in place of the NEF's.
  info.crw().has_raw = true;
  info.crw().raw_offset = 26;
  EXPECT_TRUE(std::holds_alternative<crw_record>(info.own));
  EXPECT_TRUE(seen.nef().curve.empty());
  // Freeing keeps the fixed fields.
  release_own_records(&info);
  EXPECT_TRUE(seen.crw().has_raw);
  EXPECT_EQ(seen.crw().raw_offset, 26u);
}

TEST(format_records, freeing_gives_back_the_curve_and_the_code_table) {
  raw_image_info nef;
  nef.nef().curve.assign(4096, 7);
  nef.nef().curve_header[5] = 4096;
  release_own_records(&nef);
  EXPECT_EQ(nef.nef().curve.capacity(), 0u);
  EXPECT_EQ(nef.nef().curve_header[5], 4096);
  raw_image_info pef;
  pef.pef().code_table.assign(59, 1);
  release_own_records(&pef);
  EXPECT_EQ(pef.pef().code_table.capacity(), 0u);
}

raw_image_info walked(std::uint32_t width, std::uint32_t height, std::uint32_t compression, std::uint32_t bits) {
  raw_image_info info;
  info.width = width;
  info.height = height;
  info.compression = compression;
  info.bits_per_sample = bits;
  info.data_offset = 1000;
  info.byte_count = 5000;
  return info;
}

TEST(raw_layout, each_chooser_fills_its_formats_part_and_the_common_fields) {
  // NEF, compressed: the curve block moves from the record into the layout.
  raw_image_info nef = walked(64, 32, 34713, 12);
  nef.nef().curve_header[0] = 0x4420;
  nef.nef().curve_header[5] = 3;
  nef.nef().curve = {10, 20, 30};
  raw_layout layout;
  ASSERT_EQ(choose_layout(choose_nef_kind, &nef, &layout), layout_status::ok);
  EXPECT_EQ(layout.kind, raw_kind::nef_compressed);
  ASSERT_TRUE(std::holds_alternative<nef_raw_layout>(layout.own));
  EXPECT_EQ(layout.nef().data, nef_data::compressed);
  EXPECT_EQ(layout.nef().curve_block.curve, (std::vector<std::uint16_t>{10, 20, 30}));
  EXPECT_EQ(layout.nef().curve_block.curve_header[0], 0x4420);
  EXPECT_TRUE(nef.nef().curve.empty());
  EXPECT_EQ(layout.width, 64u);
  EXPECT_EQ(layout.height, 32u);
  EXPECT_EQ(layout.data_offset, 1000u);
  EXPECT_EQ(layout.byte_count, 5000u);

  // NEF refused: the curve has left the record all the same.
  raw_image_info jpeg = walked(64, 32, 6, 12);
  jpeg.nef().curve = {1, 2};
  EXPECT_EQ(choose_layout(choose_nef_kind, &jpeg, &layout), layout_status::unsupported);
  EXPECT_TRUE(jpeg.nef().curve.empty());

  // PEF, compressed: bits and codes from the maker note's table.
  raw_image_info pef = walked(64, 32, 65535, 14);
  pef.pef().code_table = test::pef_code_table_bytes(test::camera_pef_codes(14), false);
  ASSERT_EQ(choose_layout(choose_pef_kind, &pef, &layout), layout_status::ok);
  EXPECT_EQ(layout.kind, raw_kind::pef_huffman);
  ASSERT_TRUE(std::holds_alternative<pef_raw_layout>(layout.own));
  EXPECT_EQ(layout.pef().bits, 14u);
  EXPECT_EQ(layout.pef().table.n, test::camera_pef_codes(14).n);

  // CRW: where the raw data lies.
  raw_image_info crw = walked(64, 32, 0, 0);
  crw.crw().has_raw = true;
  crw.crw().raw_offset = crw_raw_data_offset;
  crw.crw().raw_length = 4000;
  crw.crw().has_table_set = true;
  crw.crw().table_set = 7;
  ASSERT_EQ(choose_layout(choose_crw_kind, &crw, &layout), layout_status::ok);
  EXPECT_EQ(layout.kind, raw_kind::crw_compressed);
  ASSERT_TRUE(std::holds_alternative<crw_layout>(layout.own));
  EXPECT_EQ(layout.crw().width, 64u);
  EXPECT_EQ(layout.crw().raw_length, 4000u);
  EXPECT_EQ(layout.crw().table_set, 2u);  // any value above 2 is set 2
}

}  // namespace
}  // namespace kelvane
