#include "tests/support/open_and_walk.h"
#include "container/tiff_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/fixture.h"

namespace kelvane {
namespace {

using test::byte_buffer;
using test::long_entry;
using test::put_ifd;
using test::put_tiff_header;
using test::short_entry;

class tiff_walk : public ::testing::Test {
 protected:
  int walk(const std::vector<std::uint8_t>& bytes, raw_image_info* info, const std::string& name = "t.NEF") {
    const std::string path = dir_.file(name);
    test::write_file(path, bytes);
    return test::walk_file(path, info, name.size() >= 3 && (name.ends_with("PEF") || name.ends_with("pef")) ? tiff_walk_kind::pef : tiff_walk_kind::nef);
  }
  test::temp_dir dir_;
};

std::vector<std::uint16_t> ramp_curve(std::size_t n) {
  std::vector<std::uint16_t> c(n);
  for (std::size_t i = 0; i < n; ++i) c[i] = static_cast<std::uint16_t>(i * 3 + 7);
  return c;
}

TEST_F(tiff_walk, worked_example_in_both_byte_orders) {
  for (bool big_endian : {true, false}) {
    SCOPED_TRACE(big_endian ? "MM" : "II");
    test::nef_layout layout;
    layout.big_endian = big_endian;
    layout.width = 3008;
    layout.height = 2000;
    layout.compression = 34713;
    layout.curve_start = 0x0123;
    layout.curve = ramp_curve(683);
    layout.data.assign(40, 0xAB);
    const test::nef_file f = test::build_nef(layout);

    raw_image_info info;
    ASSERT_EQ(walk(f.bytes, &info), walk_ok);
    EXPECT_EQ(info.width, 3008u);
    EXPECT_EQ(info.height, 2000u);
    // A SHORT arrives in the high half of the value field from a big-endian file.
    EXPECT_EQ(info.compression, big_endian ? 34713u << 16 : 34713u);
    EXPECT_EQ(info.byte_count, 40u);
    EXPECT_EQ(info.data_offset, f.data_offset);
    EXPECT_STREQ(info.model, "NIKON D70");
    EXPECT_EQ(info.nef().curve_header[0], 0x4410);
    EXPECT_EQ(info.nef().curve_header[1], 0x0123);
    EXPECT_EQ(info.nef().curve_header[5], 683);
    EXPECT_EQ(info.nef().curve, layout.curve);  // always big-endian, whatever the mark
  }
}

TEST_F(tiff_walk, uncompressed_short_compression_by_byte_order) {
  for (bool big_endian : {true, false}) {
    test::nef_layout layout;
    layout.big_endian = big_endian;
    layout.compression = 1;
    raw_image_info info;
    ASSERT_EQ(walk(test::build_nef(layout).bytes, &info), walk_ok);
    EXPECT_EQ(info.compression, big_endian ? 0x10000u : 1u);
  }
}

TEST_F(tiff_walk, sub_ifd_counts_zero_one_and_lists) {
  for (int sub_ifds : {0, 1, 2, 3, -1}) {
    for (std::uint32_t strips : {1u, 3u}) {
      SCOPED_TRACE("sub_ifds " + std::to_string(sub_ifds) + " strips " + std::to_string(strips));
      test::nef_layout layout;
      layout.sub_ifds = sub_ifds;
      layout.strip_count = strips;
      layout.width = 40;
      layout.height = 30;
      layout.data.assign(64, 1);
      const test::nef_file f = test::build_nef(layout);
      raw_image_info info;
      ASSERT_EQ(walk(f.bytes, &info), walk_ok);
      EXPECT_EQ(info.width, 40u);
      EXPECT_EQ(info.height, 30u);
      EXPECT_EQ(info.byte_count, 64u);
      // The raw strip, recorded after the first chain ended, or the only one there
      // is; a table in the first directory is kept as stored, not followed.
      const bool followed = sub_ifds >= 0 || strips == 1;
      EXPECT_EQ(info.data_offset == f.data_offset, followed);
    }
  }
}

// The record as the raw directory of a build_nef layout sets it.
void expect_raw_directory(const raw_image_info& info, const test::nef_layout& layout, const test::nef_file& f) {
  const auto short_value = [&](std::uint32_t v) { return layout.big_endian ? v << 16 : v; };
  EXPECT_EQ(info.width, layout.width);
  EXPECT_EQ(info.height, layout.height);
  EXPECT_EQ(info.compression, short_value(layout.compression));
  EXPECT_EQ(info.bits_per_sample, short_value(layout.bits_per_sample));
  EXPECT_EQ(info.byte_count, layout.data.size());
  EXPECT_EQ(info.data_offset, f.data_offset);
}

// Later Nikon bodies write a JPEG preview after the raw directory; with
// NewSubfileType marking the raw directory (0) and the previews (1), the
// raw directory keeps its image wherever it stands: in a SubIFD list of any
// length, in a chain of SubIFDs, first or last.
TEST_F(tiff_walk, the_raw_directory_wins_over_later_previews) {
  int walked = 0;
  for (const bool big_endian : {true, false})
    for (const bool chain : {false, true})
      for (const std::uint16_t compression : {std::uint16_t{1}, std::uint16_t{34713}})
        for (const std::uint16_t bits : {std::uint16_t{12}, std::uint16_t{14}})
          for (int sub_ifds = 2; sub_ifds <= 4; ++sub_ifds)
            for (int after = 0; after < sub_ifds; ++after)
              for (const std::uint32_t strips : {1u, 3u}) {
                SCOPED_TRACE(testing::Message() << (big_endian ? "MM" : "II") << (chain ? " chain" : " list")
                                                << " compression " << compression << ", " << bits << " bits, "
                                                << sub_ifds << " SubIFDs, " << after << " previews after the raw one, "
                                                << strips << " strips");
                test::nef_layout layout;
                layout.big_endian = big_endian;
                layout.sub_ifd_chain = chain;
                layout.subfile_types = true;
                layout.compression = compression;
                layout.bits_per_sample = bits;
                layout.sub_ifds = sub_ifds;
                layout.previews_after_raw = after;
                layout.strip_count = strips;
                layout.width = 6036;
                layout.height = 4020;
                layout.data.assign(96, 0x5A);
                const test::nef_file f = test::build_nef(layout);
                raw_image_info info;
                ASSERT_EQ(walk(f.bytes, &info), walk_ok);
                expect_raw_directory(info, layout, f);
                ++walked;
              }
  EXPECT_EQ(walked, 2 * 2 * 2 * 2 * (2 + 3 + 4) * 2);
}

// Without NewSubfileType entries, or with the raw directory last, every
// directory overwrites what the one before it stored, as it always has.
TEST_F(tiff_walk, without_subfile_types_the_directory_walked_last_wins) {
  for (const bool big_endian : {true, false}) {
    for (const bool chain : {false, true}) {
      SCOPED_TRACE(testing::Message() << (big_endian ? "MM" : "II") << (chain ? " chain" : " list"));
      test::nef_layout layout;
      layout.big_endian = big_endian;
      layout.sub_ifd_chain = chain;
      layout.compression = 34713;
      layout.bits_per_sample = 14;
      layout.sub_ifds = 3;
      layout.previews_after_raw = 1;  // preview, raw, preview: the second preview's image stands
      layout.width = 6036;
      layout.height = 4020;
      layout.data.assign(96, 0x5A);
      const test::nef_file f = test::build_nef(layout);
      raw_image_info info;
      ASSERT_EQ(walk(f.bytes, &info), walk_ok);
      EXPECT_EQ(info.width, 320u);
      EXPECT_EQ(info.height, 212u);
      EXPECT_EQ(info.compression, big_endian ? 6u << 16 : 6u);
      EXPECT_EQ(info.byte_count, 0u);
      EXPECT_EQ(info.bits_per_sample, big_endian ? 14u << 16 : 14u);  // the previews have none

      // The raw directory last: the same record with NewSubfileType or without.
      layout.previews_after_raw = 0;
      for (const bool types : {false, true}) {
        layout.subfile_types = types;
        const test::nef_file last = test::build_nef(layout);
        raw_image_info got;
        ASSERT_EQ(walk(last.bytes, &got), walk_ok);
        expect_raw_directory(got, layout, last);
      }
    }
  }
}

// Which directory is the raw one, and which later ones it holds against,
// directory by directory.
TEST_F(tiff_walk, which_later_directories_the_raw_one_holds_against) {
  // IFD0 with a SubIFD list of two: the raw directory (given entries), then
  // a second directory (given entries); both with their own strip.
  const auto file = [](bool big_endian, const std::vector<test::ifd_entry>& raw,
                       const std::vector<test::ifd_entry>& later) {
    byte_buffer b(big_endian);
    put_tiff_header(b, 8);
    const std::uint32_t list = 8 + 2 + 12 * 2 + 4;
    const std::uint32_t raw_at = list + 8;
    const std::uint32_t later_at = raw_at + 2 + 12 * static_cast<std::uint32_t>(raw.size()) + 4;
    put_ifd(b, {long_entry(254, 1), long_entry(330, list, 2)});
    b.u32(raw_at);
    b.u32(later_at);
    put_ifd(b, raw);
    put_ifd(b, later);
    return b.bytes;
  };
  const std::vector<test::ifd_entry> raw = {long_entry(254, 0), long_entry(256, 4000), long_entry(257, 3000),
                                            short_entry(258, 14), short_entry(259, 34713), long_entry(273, 900),
                                            long_entry(279, 5000)};
  const std::vector<test::ifd_entry> preview = {long_entry(254, 1), long_entry(256, 640), long_entry(257, 424),
                                                short_entry(258, 8), short_entry(259, 6), long_entry(273, 700),
                                                long_entry(279, 50)};
  const auto with = [](std::vector<test::ifd_entry> entries, std::size_t at, test::ifd_entry e) {
    entries[at] = e;
    return entries;
  };
  const auto without = [](std::vector<test::ifd_entry> entries, std::size_t at) {
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
    return entries;
  };
  const struct {
    const char* what;
    std::vector<test::ifd_entry> raw, later;
    bool raw_holds;
  } cases[] = {
      {"a reduced-resolution preview after the raw directory", raw, preview, true},
      {"a preview whose NewSubfileType has more bits than bit 0", raw, with(preview, 0, long_entry(254, 5)), true},
      {"a preview's NewSubfileType as a SHORT", raw, with(preview, 0, short_entry(254, 1)), true},
      {"the raw directory's NewSubfileType as a SHORT", with(raw, 0, short_entry(254, 0)), preview, true},
      {"an uncompressed raw directory", with(raw, 4, short_entry(259, 1)), preview, true},
      {"a later directory without NewSubfileType", raw, without(preview, 0), false},
      {"a later full-resolution directory", raw, with(preview, 0, long_entry(254, 0)), false},
      {"a later directory of another kind (a mask, bit 2)", raw, with(preview, 0, long_entry(254, 4)), false},
      {"a first directory without NewSubfileType", without(raw, 0), preview, false},
      {"a first directory that is not full-resolution", with(raw, 0, long_entry(254, 2)), preview, false},
      {"a first directory of JPEG data", with(raw, 4, short_entry(259, 6)), preview, false},
      {"a first directory without a width", without(raw, 1), preview, false},
      {"a first directory with width 0", with(raw, 1, long_entry(256, 0)), preview, false},
  };
  for (const bool big_endian : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (big_endian ? "MM: " : "II: ") << c.what);
      raw_image_info info;
      ASSERT_EQ(walk(file(big_endian, c.raw, c.later), &info), walk_ok);
      const auto short_value = [&](std::uint32_t v) { return big_endian ? v << 16 : v; };
      if (c.raw_holds) {
        EXPECT_EQ(info.width, 4000u);
        EXPECT_EQ(info.height, 3000u);
        EXPECT_EQ(info.bits_per_sample, short_value(14));
        EXPECT_EQ(info.data_offset, 900u);
        EXPECT_EQ(info.byte_count, 5000u);
      } else {
        EXPECT_EQ(info.width, 640u);
        EXPECT_EQ(info.height, 424u);
        EXPECT_EQ(info.compression, short_value(6));
        EXPECT_EQ(info.bits_per_sample, short_value(8));
        EXPECT_EQ(info.data_offset, 700u);
        EXPECT_EQ(info.byte_count, 50u);
      }
    }
  }
}

// A first directory with the given entries, then whatever the caller appends.
byte_buffer one_directory(bool big_endian, const std::vector<test::ifd_entry>& entries, std::uint32_t next = 0) {
  byte_buffer b(big_endian);
  put_tiff_header(b, 8);
  put_ifd(b, entries, next);
  return b;
}

TEST_F(tiff_walk, header_and_first_directory_statuses) {
  struct status_case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int status;
  };
  byte_buffer far_mm(true);
  put_tiff_header(far_mm, 0x80000000u);
  byte_buffer past_end(false);
  put_tiff_header(past_end, 4096);
  byte_buffer zero(true);
  put_tiff_header(zero, 0);
  byte_buffer truncated = one_directory(false, {long_entry(256, 10), long_entry(257, 20)});
  truncated.bytes.resize(8 + 2 + 12 + 5);
  byte_buffer no_next = one_directory(false, {long_entry(256, 10)});
  no_next.bytes.resize(no_next.bytes.size() - 2);
  const status_case cases[] = {
      {"short header", {'I', 'I', 42, 0, 8, 0, 0}, walk_short_header},
      {"bad mark", {'I', 'M', 42, 0, 8, 0, 0, 0}, walk_bad_byte_order},
      {"first offset at 2 GiB", far_mm.bytes, walk_first_seek_failed},
      {"first offset past the end", past_end.bytes, walk_no_entry_count},
      {"first offset 0", zero.bytes, walk_ok},
      {"entry cut short", truncated.bytes, walk_short_entry},
      {"next offset cut short", no_next.bytes, walk_no_next_offset},
      {"next offset at 2 GiB", one_directory(true, {long_entry(256, 10)}, 0x90000000u).bytes, walk_next_seek_failed},
      {"Exif at 2 GiB", one_directory(false, {long_entry(34665, 0x80000000u)}).bytes, walk_exif_seek_failed},
      {"MakerNote + 18 at 2 GiB", one_directory(false, {{37500, 7, 10, 0x7FFFFFF0u}}).bytes,
       walk_maker_note_seek_failed},
      {"curve at 2 GiB", one_directory(false, {long_entry(150, 0x7FFFFFF8u)}).bytes, walk_curve_seek_failed},
      // At the top of the 32-bit range the sums must not wrap to the start
      // of the file, where a directory would be read.
      {"MakerNote + 18 past 2^32", one_directory(false, {{37500, 7, 10, 0xFFFFFFF0u}}).bytes,
       walk_maker_note_seek_failed},
      {"MakerNote at 2^32 - 1", one_directory(true, {{37500, 7, 10, 0xFFFFFFFFu}}).bytes, walk_maker_note_seek_failed},
      {"MakerNote + 18 just past 2^32 - 1", one_directory(false, {{37500, 7, 10, 0xFFFFFFEEu}}).bytes,
       walk_maker_note_seek_failed},
      {"curve + 10 past 2^32", one_directory(false, {long_entry(150, 0xFFFFFFF8u)}).bytes, walk_curve_seek_failed},
  };
  for (const status_case& c : cases) {
    raw_image_info info;
    info.width = 77;  // a field the walk must not clear
    EXPECT_EQ(walk(c.bytes, &info), c.status) << c.what;
    if (c.status != walk_short_entry && c.status != walk_no_next_offset && c.status != walk_next_seek_failed) {
      EXPECT_EQ(info.width, 77u) << c.what;
    }
  }
  raw_image_info info;
  EXPECT_EQ(test::walk_file(dir_.file("missing.NEF"), &info), walk_cannot_open);
}

TEST_F(tiff_walk, sub_ifd_list_element_at_2_gib_and_zero_element) {
  // A list of two: the first element points beyond the stream's reach.
  byte_buffer b(false);
  put_tiff_header(b, 8);
  const std::uint32_t list_at = 8 + 2 + 12 * 2 + 4;
  put_ifd(b, {long_entry(330, list_at, 2), long_entry(34665, 0)});
  b.u32(0x80000000u);
  b.u32(8);
  raw_image_info info;
  EXPECT_EQ(walk(b.bytes, &info), walk_sub_ifd_seek_failed);

  // A 0 element ends the walk: the pending Exif directory is never visited.
  byte_buffer z(false);
  put_tiff_header(z, 8);
  const std::uint32_t zlist = 8 + 2 + 12 * 2 + 4;
  const std::uint32_t exif = zlist + 8;
  put_ifd(z, {long_entry(330, zlist, 2), long_entry(34665, exif)});
  z.u32(0);
  z.u32(0);
  put_ifd(z, {long_entry(256, 999)});
  raw_image_info zinfo;
  EXPECT_EQ(walk(z.bytes, &zinfo), walk_ok);
  EXPECT_EQ(zinfo.width, 0u);
}

TEST_F(tiff_walk, chain_of_two_first_directories_in_big_endian) {
  byte_buffer b(true);
  put_tiff_header(b, 8);
  const std::uint32_t second = 8 + 2 + 12 + 4;
  put_ifd(b, {long_entry(256, 11)}, second);
  put_ifd(b, {long_entry(257, 22)});
  raw_image_info info;
  ASSERT_EQ(walk(b.bytes, &info), walk_ok);
  EXPECT_EQ(info.width, 11u);
  EXPECT_EQ(info.height, 22u);
}

TEST_F(tiff_walk, pef_path_stops_after_the_first_directory) {
  byte_buffer b(false);
  put_tiff_header(b, 8);
  const std::uint32_t second = 8 + 2 + 12 * 3 + 4;
  put_ifd(b, {long_entry(256, 3040), long_entry(273, 0x1234), long_entry(330, second, 1)});
  put_ifd(b, {long_entry(256, 1)});
  for (const char* name : {"a.PEF", "a.pef"}) {
    raw_image_info info;
    ASSERT_EQ(walk(b.bytes, &info, name), walk_ok);
    EXPECT_EQ(info.width, 3040u);
    EXPECT_EQ(info.data_offset, 0x1234u);
  }
  raw_image_info info;
  ASSERT_EQ(walk(b.bytes, &info, "a.NEF"), walk_ok);
  EXPECT_EQ(info.width, 1u);
}

TEST_F(tiff_walk, runaway_walks_end_with_status_16) {
  // A chain that points back at itself.
  raw_image_info info;
  EXPECT_EQ(walk(one_directory(false, {long_entry(256, 5)}, 8).bytes, &info), walk_runaway);
  EXPECT_EQ(info.width, 5u);

  // An Exif pointer back at the first directory.
  EXPECT_EQ(walk(one_directory(true, {long_entry(34665, 8)}).bytes, &info), walk_runaway);

  // A second SubIFDs entry met after a list was taken, with a count the old
  // index never reaches.
  byte_buffer s(false);
  put_tiff_header(s, 8);
  const std::uint32_t list_at = 8 + 2 + 12 + 4;
  put_ifd(s, {long_entry(330, list_at, 2)});
  const std::uint32_t d1 = list_at + 8;
  s.u32(d1);
  s.u32(d1 + 2 + 12 + 4);
  put_ifd(s, {long_entry(256, 1)});
  put_ifd(s, {long_entry(330, list_at, 0)});
  EXPECT_EQ(walk(s.bytes, &info), walk_runaway);

  // A chain longer than the walk allows, each directory distinct.
  byte_buffer c(false);
  put_tiff_header(c, 8);
  for (int i = 0; i < max_directories + 1; ++i) put_ifd(c, {long_entry(256, i)}, c.size() + 2 + 12 + 4);
  put_ifd(c, {long_entry(256, 1)});
  EXPECT_EQ(walk(c.bytes, &info), walk_runaway);
  // One under the limit walks to the end.
  byte_buffer d(false);
  put_tiff_header(d, 8);
  for (int i = 0; i < max_directories - 1; ++i) put_ifd(d, {long_entry(256, i)}, d.size() + 2 + 12 + 4);
  put_ifd(d, {long_entry(257, 4)});
  raw_image_info ok;
  EXPECT_EQ(walk(d.bytes, &ok), walk_ok);
  EXPECT_EQ(ok.height, 4u);
}

TEST_F(tiff_walk, status_3_still_reads_the_curve_and_data_offset) {
  // IFD0 -> SubIFD (count 1) whose offset is past the end: the entry count
  // cannot be read there, and the curve tag met before still counts.
  byte_buffer b(true);
  put_tiff_header(b, 8);
  put_ifd(b, {long_entry(150, 0), long_entry(330, 60000, 1)});
  // curve_data_offset = 0 + 0 + 10: the curve block is read from byte 10.
  raw_image_info info;
  EXPECT_EQ(walk(b.bytes, &info), walk_no_entry_count);
  EXPECT_EQ(info.nef().curve_header[0], load_u16(b.bytes.data() + 10, true));
  EXPECT_EQ(info.nef().curve.size(), info.nef().curve_header[5]);
}

TEST_F(tiff_walk, model_text_is_cut_to_63_bytes_and_terminated) {
  byte_buffer b(false);
  put_tiff_header(b, 8);
  const std::string long_model(100, 'M');
  const std::uint32_t text_at = 8 + 2 + 12 + 4;
  put_ifd(b, {{272, 2, 100, text_at}});
  b.text(long_model, false);
  raw_image_info info;
  ASSERT_EQ(walk(b.bytes, &info), walk_ok);
  EXPECT_EQ(std::string(info.model), std::string(63, 'M'));
}

// The CFAPattern entry: four bytes in the value field, kept only when each
// names a colour; any other entry of the tag leaves the record without one.
TEST_F(tiff_walk, cfa_pattern_is_read_when_it_is_four_colours) {
  struct cfa_case {
    const char* what;
    std::uint16_t type;
    std::uint32_t count;
    std::uint8_t bytes[4];
    bool kept;
  };
  const cfa_case cases[] = {
      {"RGGB", test::type_byte, 4, {0, 1, 1, 2}, true},
      {"BGGR", test::type_byte, 4, {2, 1, 1, 0}, true},
      {"GRBG as UNDEFINED", test::type_undefined, 4, {1, 0, 2, 1}, true},
      {"GBRG", test::type_byte, 4, {1, 2, 0, 1}, true},
      {"a colour beyond blue", test::type_byte, 4, {0, 1, 3, 2}, false},
      {"three bytes", test::type_byte, 3, {0, 1, 1, 0}, false},
      {"a larger pattern", test::type_byte, 6, {0, 1, 1, 2}, false},
      {"SHORT values", test::type_short, 4, {0, 1, 1, 2}, false},
  };
  for (const cfa_case& c : cases) {
    for (bool big_endian : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (big_endian ? " MM" : " II"));
      byte_buffer b(big_endian);
      put_tiff_header(b, 8);
      // The four bytes in file order, whatever the byte order of numbers.
      const std::uint32_t value = big_endian ? (std::uint32_t{c.bytes[0]} << 24) | (std::uint32_t{c.bytes[1]} << 16) |
                                                   (std::uint32_t{c.bytes[2]} << 8) | c.bytes[3]
                                             : (std::uint32_t{c.bytes[3]} << 24) | (std::uint32_t{c.bytes[2]} << 16) |
                                                   (std::uint32_t{c.bytes[1]} << 8) | c.bytes[0];
      put_ifd(b, {long_entry(256, 16), long_entry(257, 8), {33422, c.type, c.count, value}});
      raw_image_info info;
      ASSERT_EQ(walk(b.bytes, &info), walk_ok);
      EXPECT_EQ(info.width, 16u);
      EXPECT_EQ(info.has_cfa_pattern, c.kept);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(info.cfa_pattern[i], c.kept ? c.bytes[i] : 0) << i;
    }
  }
}

TEST_F(tiff_walk, cfa_pattern_of_the_d70_sample_is_bggr) {
  raw_image_info info;
  ASSERT_EQ(test::walk_file(test::shared_sample("Nikon.nef").string(), &info), walk_ok);
  ASSERT_TRUE(info.has_cfa_pattern);
  EXPECT_EQ(std::vector<std::uint8_t>(info.cfa_pattern, info.cfa_pattern + 4), (std::vector<std::uint8_t>{2, 1, 1, 0}));
}

TEST_F(tiff_walk, curve_block_cut_short_reads_zeros) {
  test::nef_layout layout;
  layout.curve = ramp_curve(100);
  layout.data.clear();
  test::nef_file f = test::build_nef(layout);
  f.bytes.resize(f.curve_offset + 12 + 2 * 10);  // ten entries survive
  raw_image_info info;
  ASSERT_EQ(walk(f.bytes, &info), walk_ok);
  ASSERT_EQ(info.nef().curve.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(info.nef().curve[i], i < 10 ? layout.curve[i] : 0) << i;
}

// A strip offset table at 2 GiB or beyond cannot be reached: its first
// value is then read where the stream stands, which is the end of the curve
// block when there is one (whatever its layout), else the end of the last
// directory.
TEST_F(tiff_walk, unreachable_strip_table_reads_from_where_the_stream_stands) {
  enum class curve_kind { none, plain, skipped };
  struct table_case {
    const char* what;
    curve_kind curve;
    std::uint16_t points;
  };
  const table_case cases[] = {
      {"no curve", curve_kind::none, 0},
      {"plain curve", curve_kind::plain, 5},
      {"curve without points", curve_kind::plain, 0},
      {"curve with 2110 skipped bytes", curve_kind::skipped, 3},
  };
  constexpr std::uint32_t after_directories = 0x11111111u;
  constexpr std::uint32_t after_curve = 0x22222222u;
  for (bool big_endian : {false, true}) {
    for (const table_case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (big_endian ? " MM" : " II"));
      // IFD0 (curve tag, one SubIFD) -> the raw directory, whose strip
      // offsets (a table of two) lie at 0x80000000.
      byte_buffer b(big_endian);
      put_tiff_header(b, 8);
      const bool with_curve = c.curve != curve_kind::none;
      const std::uint32_t ifd0_size = 2 + 12 * (with_curve ? 2 : 1) + 4;
      const std::uint32_t sub_at = 8 + ifd0_size;
      const std::uint32_t curve_at = sub_at + 2 + 12 + 4 + 4 + 8;
      std::vector<test::ifd_entry> ifd0 = {long_entry(330, sub_at, 1)};
      if (with_curve) ifd0.insert(ifd0.begin(), long_entry(150, curve_at - 10));  // counted from 10 bytes on
      put_ifd(b, ifd0);
      put_ifd(b, {long_entry(273, 0x80000000u, 2)});
      b.u32(after_directories);
      b.pad_to(curve_at, 0xEE);
      if (with_curve) {
        b.u8(c.curve == curve_kind::skipped ? 0x49 : 0x44);
        b.u8(0x10);
        if (c.curve == curve_kind::skipped) b.pad_to(b.size() + 2110, 0xEE);
        for (int i = 0; i < 4; ++i) b.u16be(0x0100);
        b.u16be(c.points);
        for (std::uint16_t i = 0; i < c.points; ++i) b.u16be(static_cast<std::uint16_t>(100 + i));
        b.u32(after_curve);
        b.pad_to(curve_at + 600, 0xEE);  // the block's later bytes are not the table's value
      }
      raw_image_info info;
      ASSERT_EQ(walk(b.bytes, &info), walk_ok);
      EXPECT_EQ(info.nef().curve.size(), c.points);
      EXPECT_EQ(info.data_offset, with_curve ? after_curve : after_directories);
    }
  }
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// A Nikon D70 NEF re-saved by an editor, its image data removed: "II", a
// SubIFD list of two (a JPEG preview, then the raw directory), Exif, and a
// maker note whose curve block holds text instead of numbers.
TEST(tiff_walk_sample, real_d70_file) {
  const std::filesystem::path sample = test::shared_sample("Nikon.nef");
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
  test::temp_dir dir;
  const std::string copy = dir.file("Nikon.nef");
  std::filesystem::copy_file(sample, copy);
  raw_image_info info;
  ASSERT_EQ(test::walk_file(copy, &info), walk_ok);
  EXPECT_EQ(info.width, 3040u);
  EXPECT_EQ(info.height, 2014u);
  EXPECT_EQ(info.compression, 34713u);  // Nikon compression, a SHORT from a little-endian file
  EXPECT_EQ(info.byte_count, 18u);      // what is left of the raw data
  EXPECT_STREQ(info.model, "NIKON D70");
  EXPECT_EQ(info.nef().curve.size(), info.nef().curve_header[5]);
}

}  // namespace
}  // namespace kelvane
