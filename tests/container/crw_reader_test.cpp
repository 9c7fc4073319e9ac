#include "tests/support/open_and_walk.h"
#include "container/crw_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "container/byte_order.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"

namespace kelvane {
namespace {

using test::build_crw;
using test::crw_heap;
using test::nested_crw_heaps;

// The record starts with values no reader should keep, so that a field the
// reader must not touch shows.
raw_image_info marked_record() {
  raw_image_info info;
  info.width = 7;
  info.height = 9;
  info.byte_count = 11;
  info.data_offset = 13;
  info.compression = 15;
  std::strcpy(info.model, "kept");
  return info;
}

struct crw_result {
  int status = -1;
  raw_image_info info = marked_record();
};

crw_result read_bytes(const std::vector<std::uint8_t>& bytes) {
  test::temp_dir dir;
  const std::string path = dir.file("IMG_0001.CRW");
  test::write_file(path, bytes);
  crw_result r;
  r.status = test::read_crw_file(path, &r.info);
  return r;
}

void expect_untouched(const raw_image_info& info) {
  EXPECT_EQ(info.width, 7u);
  EXPECT_EQ(info.height, 9u);
  EXPECT_EQ(info.byte_count, 11u);
  EXPECT_EQ(info.data_offset, 13u);
  EXPECT_EQ(info.compression, 15u);
  EXPECT_STREQ(info.model, "kept");
}

std::vector<std::uint8_t> filler(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(0xA0 + i);
  return v;
}

class crw_byte_order : public ::testing::TestWithParam<bool> {};

TEST_P(crw_byte_order, size_record_two_levels_down) {
  const bool be = GetParam();
  // root: some data, an unrelated record, then a sub-heap holding another
  // unrelated record and a sub-heap that holds the size record.
  crw_heap inner(be);
  inner.add_data(filler(6));
  inner.add_record(0x0805, 6, 0);
  inner.add_size_record(3152, 2068);
  crw_heap middle(be);
  middle.add_record(0x2005, 0, 0);
  middle.add_data(filler(10));
  middle.add_sub_heap(inner, 0x300b);
  crw_heap root(be);
  root.add_data(filler(22));
  root.add_record(0x2007, 22, 0);
  root.add_sub_heap(middle, 0x300a);

  const crw_result r = read_bytes(build_crw(root));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.info.width, 3152u);
  EXPECT_EQ(r.info.height, 2068u);
  // Only width and height are the reader's.
  EXPECT_EQ(r.info.byte_count, 11u);
  EXPECT_EQ(r.info.data_offset, 13u);
  EXPECT_EQ(r.info.compression, 15u);
  EXPECT_STREQ(r.info.model, "kept");
}

TEST_P(crw_byte_order, any_header_length) {
  const bool be = GetParam();
  for (const std::uint32_t h : {14u, 26u, 64u}) {
    SCOPED_TRACE(h);
    crw_heap sub(be);
    sub.add_size_record(0x1234, 0xFEDC);
    crw_heap root(be);
    root.add_sub_heap(sub);
    const crw_result r = read_bytes(build_crw(root, h));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.info.width, 0x1234u);
    EXPECT_EQ(r.info.height, 0xFEDCu);
  }
}

TEST_P(crw_byte_order, nesting_is_bounded_at_64_heaps) {
  const bool be = GetParam();
  const crw_result deepest = read_bytes(build_crw(nested_crw_heaps(be, 64, 640, 480)));
  ASSERT_EQ(deepest.status, 0);
  EXPECT_EQ(deepest.info.width, 640u);
  EXPECT_EQ(deepest.info.height, 480u);

  const crw_result too_deep = read_bytes(build_crw(nested_crw_heaps(be, 65, 640, 480)));
  EXPECT_EQ(too_deep.status, 13);
  expect_untouched(too_deep.info);
}

INSTANTIATE_TEST_SUITE_P(both, crw_byte_order, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "MM" : "II"; });

// The file header, checked before any heap is read.
TEST(crw_reader, header_statuses) {
  crw_heap root(false);
  root.add_size_record(10, 20);
  const std::vector<std::uint8_t> good = build_crw(root);

  auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    std::vector<std::uint8_t> b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  auto first = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + n); };
  std::vector<std::uint8_t> mm_unsigned = with(0, {'M', 'M'});
  mm_unsigned[10] = 'X';

  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int status;
  } cases[] = {
      {"empty file", {}, 2},
      {"one byte", {'I'}, 2},
      {"II then MM mixed", with(0, {'I', 'M'}), 2},
      {"lower case", with(0, {'i', 'i'}), 2},
      {"ends after the header length", first(6), 3},
      {"ends inside the signature", first(13), 3},
      {"MM without the signature", mm_unsigned, 3},
      {"signature one letter off", with(13, {'X'}), 3},
      {"signature in lower case", with(6, {'h', 'e', 'a', 'p'}), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const crw_result r = read_bytes(c.bytes);
    EXPECT_EQ(r.status, c.status);
    expect_untouched(r.info);
  }
}

TEST(crw_reader, missing_file_is_status_1) {
  test::temp_dir dir;
  raw_image_info info = marked_record();
  EXPECT_EQ(test::read_crw_file(dir.file("none.CRW"), &info), 1);
  expect_untouched(info);
}

// The root heap's table: its position from the last four bytes, its records
// inside the file.
TEST(crw_reader, root_table_statuses) {
  auto root_with = [](auto change) {
    crw_heap root(false);
    root.add_data(filler(8));
    root.add_size_record(10, 20);
    root.add_record(0x0805, 8, 0);
    change(root);
    return root;
  };
  const crw_heap plain = root_with([](crw_heap&) {});
  const std::uint32_t table = plain.table_offset();
  const std::uint32_t length = plain.size();  // the root heap runs to the end of the file

  const struct {
    const char* what;
    crw_heap root;
    int status;
  } cases[] = {
      {"well formed", plain, 0},
      {"table just past the end", root_with([&](crw_heap& h) { h.set_table_offset(length + 1); }), 11},
      {"table far past the end", root_with([&](crw_heap& h) { h.set_table_offset(0x7FFFFFF0); }), 11},
      {"table at the very end: no count to read", root_with([&](crw_heap& h) { h.set_table_offset(length); }), 12},
      {"one record more than the bytes hold", root_with([](crw_heap& h) { h.set_record_count(3); }), 12},
      {"count of 65535", root_with([](crw_heap& h) { h.set_record_count(0xFFFF); }), 12},
      {"count read from the data area", root_with([&](crw_heap& h) { h.set_table_offset(table - 4); }), 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const crw_result r = read_bytes(build_crw(c.root));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.info.width, 10u);
      EXPECT_EQ(r.info.height, 20u);
    } else {
      expect_untouched(r.info);
    }
  }

  // A header length past the end of the file: the root heap's length wraps,
  // its table offset is still read from the file's last four bytes, and the
  // table position lies beyond the end.
  std::vector<std::uint8_t> bytes = build_crw(plain);
  bytes[2] = 0x00;
  bytes[3] = 0x10;  // 4096
  const crw_result r = read_bytes(bytes);
  EXPECT_EQ(r.status, 11);
  expect_untouched(r.info);
}

// Heaps that give no sensor size: no size record anywhere, or one whose
// width or height is 0 (the last one visited counts). The reading fails and
// the record stays as it was.
TEST(crw_reader, no_sensor_size_is_refused) {
  crw_heap sub(true);
  sub.add_data(filler(4));
  sub.add_record(0x0805, 4, 0);
  crw_heap root(true);
  root.add_sub_heap(sub);
  root.add_record(0x2005, 0, 0);
  crw_heap zero_width(false);
  zero_width.add_size_record(0, 2068);
  crw_heap zero_height(true);
  zero_height.add_size_record(3152, 0);
  crw_heap zero_after_a_size(false);
  zero_after_a_size.add_size_record(3152, 2068);
  crw_heap inner(false);
  inner.add_size_record(3152, 0);
  zero_after_a_size.add_sub_heap(inner);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"records but no size record", build_crw(root)},
      {"an empty root heap", build_crw(crw_heap(false))},
      {"width 0", build_crw(zero_width)},
      {"height 0", build_crw(zero_height)},
      {"a size, then one with height 0 deeper down", build_crw(zero_after_a_size)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const crw_result r = read_bytes(c.bytes);
    EXPECT_EQ(r.status, crw_no_sensor_size);
    expect_untouched(r.info);
  }
}

// A sub-heap that fails its own table checks adds nothing, and the records
// after it in its parent's table are still read.
TEST(crw_reader, broken_sub_heap_is_skipped) {
  crw_heap holds_size(false);
  holds_size.add_size_record(900, 600);  // never seen when its heap is broken

  crw_heap table_past_end = holds_size;
  table_past_end.set_table_offset(0x100000);
  crw_heap count_too_large = holds_size;
  count_too_large.set_record_count(500);

  const struct {
    const char* what;
    crw_heap sub;
    bool sub_is_sane;
  } cases[] = {
      {"sub-heap table past the end of the file", table_past_end, false},
      {"sub-heap count too large for the file", count_too_large, false},
      {"sane sub-heap, for contrast", holds_size, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    crw_heap middle(false);
    middle.add_size_record(1, 2);
    middle.add_sub_heap(c.sub);
    middle.add_data(filler(2));
    middle.add_record(0x0805, 2, 0);
    crw_heap root(false);
    root.add_sub_heap(middle);
    const crw_result r = read_bytes(build_crw(root));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.info.width, c.sub_is_sane ? 900u : 1u);
    EXPECT_EQ(r.info.height, c.sub_is_sane ? 600u : 2u);
  }

  // A sub-heap record pointing past the end of the file, then a size record.
  crw_heap root(false);
  root.add_record(0x300a, 64, 0x7FFFFF00);
  root.add_record(0x2804, 0, 0x10000);
  root.add_size_record(77, 88);
  const crw_result r = read_bytes(build_crw(root));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.info.width, 77u);
  EXPECT_EQ(r.info.height, 88u);
}

// Records are visited depth first in table order: the last size record
// visited gives the size.
TEST(crw_reader, last_visited_size_record_wins) {
  crw_heap sub(false);
  sub.add_size_record(30, 40);

  crw_heap deeper_after(false);  // the root's own record first, the sub-heap's after it
  deeper_after.add_size_record(10, 20);
  deeper_after.add_sub_heap(sub);
  const crw_result a = read_bytes(build_crw(deeper_after));
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.info.width, 30u);
  EXPECT_EQ(a.info.height, 40u);

  crw_heap deeper_before(false);
  deeper_before.add_sub_heap(sub);
  deeper_before.add_size_record(10, 20);
  const crw_result b = read_bytes(build_crw(deeper_before));
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.info.width, 10u);
  EXPECT_EQ(b.info.height, 20u);
}

TEST(crw_reader, record_types_acted_on) {
  const struct {
    std::uint16_t type;
    bool size_record;
    bool sub_heap;
  } cases[] = {
      {0x1031, true, false},  {0x1030, false, false}, {0x1131, false, false}, {0x9031, false, false},
      {0x3031, false, true},  {0x2800, false, true},  {0x28FF, false, true},  {0x3000, false, true},
      {0x30AA, false, true},  {0x2700, false, false}, {0x2900, false, false}, {0x2F00, false, false},
      {0x3100, false, false}, {0x0830, false, false}, {0x0028, false, false}, {0xA800, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type);
    // As a size record's type: taken only when all sixteen bits match.
    crw_heap as_size(false);
    as_size.add_size_record(5, 6, c.type);
    const crw_result s = read_bytes(build_crw(as_size));
    if (c.size_record) {
      ASSERT_EQ(s.status, 0);
      EXPECT_EQ(s.info.width, 5u);
    } else {
      EXPECT_EQ(s.status, crw_no_sensor_size);  // no size record at all
    }

    if (c.size_record) continue;
    // As the type of a record pointing at a heap with a size record.
    crw_heap sub(false);
    sub.add_size_record(50, 60);
    crw_heap as_heap(false);
    as_heap.add_sub_heap(sub, c.type);
    const crw_result h = read_bytes(build_crw(as_heap));
    if (c.sub_heap) {
      ASSERT_EQ(h.status, 0);
      EXPECT_EQ(h.info.width, 50u);
      EXPECT_EQ(h.info.height, 60u);
    } else {
      EXPECT_EQ(h.status, crw_no_sensor_size);  // the heap holding the size is not walked
    }
  }
}

// A size value the file does not wholly hold is not taken; the one found
// before stays. Positions are 32-bit: a data position just below 2^32 wraps.
TEST(crw_reader, size_values_outside_the_file_are_not_taken) {
  constexpr std::uint32_t header = 26;
  {
    // Width read from the file's last two bytes (the low half of the table
    // offset, "MM"), height past the end.
    crw_heap root(true);
    root.add_size_record(11, 22);
    const std::uint32_t d = root.size() + 10 - 4;  // the heap's size once the record is added, less 4
    root.add_record(0x1031, 8, d);
    const std::vector<std::uint8_t> bytes = build_crw(root, header);
    ASSERT_EQ(bytes.size(), header + d + 4);
    const crw_result r = read_bytes(bytes);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.info.width, 0u);
    EXPECT_EQ(r.info.width, load_u16(bytes.data() + bytes.size() - 2, true));
    EXPECT_EQ(r.info.height, 22u);
  }
  {
    crw_heap root(true);
    root.add_size_record(11, 22);
    root.add_record(0x1031, 8, 0x7FFF0000);
    const crw_result r = read_bytes(build_crw(root, header));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.info.width, 11u);
    EXPECT_EQ(r.info.height, 22u);
  }
  {
    // D = 0xFFFFFFFE: the width's position wraps to 0 ("II"), the height's to 2 (the header length's low half).
    crw_heap root(false);
    root.add_record(0x1031, 8, 0xFFFFFFFEu - header);
    const crw_result r = read_bytes(build_crw(root, header));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.info.width, 0x4949u);
    EXPECT_EQ(r.info.height, header);
  }
}

TEST(crw_reader, heap_containing_itself_fails_with_13) {
  for (const bool be : {false, true}) {
    SCOPED_TRACE(be);
    crw_heap root(be);
    root.add_size_record(10, 20);
    root.add_self_record();
    const crw_result at_root = read_bytes(build_crw(root));
    EXPECT_EQ(at_root.status, 13);
    expect_untouched(at_root.info);

    crw_heap sub(be);
    sub.add_data(filler(3));
    sub.add_self_record(0x2804);
    crw_heap outer(be);
    outer.add_size_record(10, 20);
    outer.add_sub_heap(sub);
    const crw_result below = read_bytes(build_crw(outer));
    EXPECT_EQ(below.status, 13);
    expect_untouched(below.info);
  }
}

// At most 100,000 records are visited in all: here 1,000 records of the
// root each lead to the same heap of 99 records.
TEST(crw_reader, record_visits_are_bounded) {
  crw_heap shared(false);
  shared.add_size_record(12, 34);
  for (int i = 1; i < 99; ++i) shared.add_record(0x0805, 0, 0);
  const std::vector<std::uint8_t> shared_bytes = shared.bytes();

  auto root_with = [&](int extra) {
    crw_heap root(false);
    const std::uint32_t at = root.add_data(shared_bytes);
    for (int i = 0; i < 1000; ++i) root.add_record(0x300a, static_cast<std::uint32_t>(shared_bytes.size()), at);
    for (int i = 0; i < extra; ++i) root.add_record(0x0805, 0, 0);
    return root;
  };
  const crw_result at_limit = read_bytes(build_crw(root_with(0)));
  ASSERT_EQ(at_limit.status, 0);
  EXPECT_EQ(at_limit.info.width, 12u);
  EXPECT_EQ(at_limit.info.height, 34u);

  const crw_result over = read_bytes(build_crw(root_with(1)));
  EXPECT_EQ(over.status, 13);
  expect_untouched(over.info);
}

// The Canon EOS 300D sample: "II", a 26-byte header, and the size record in
// the heap two levels below the root (root -> 0x300a -> 0x300b). Its record
// holds 3152 x 2068, the 300D's full sensor size.
TEST(crw_reader, real_300d_sample) {
  const std::filesystem::path sample = test::shared_sample("CanonRaw.crw");
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
  test::temp_dir dir;
  const std::string copy = dir.file("CanonRaw.crw");
  std::filesystem::copy_file(sample, copy);
  raw_image_info info = marked_record();
  ASSERT_EQ(test::read_crw_file(copy, &info), 0);
  EXPECT_EQ(info.width, 3152u);
  EXPECT_EQ(info.height, 2068u);
  EXPECT_EQ(info.data_offset, 13u);
  EXPECT_STREQ(info.model, "kept");
}

}  // namespace
}  // namespace kelvane
