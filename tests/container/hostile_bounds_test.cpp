// Bounds that keep every file quick to read: the walk's budget of directory
// entries, the CRW reader's runaway limit on a heap that holds itself, and
// the checked reader returning the right bytes whatever order reads come in.
#include "tests/support/open_and_walk.h"
#include <gtest/gtest.h>

#include <random>

#include "container/crw_reader.h"
#include "container/input_file.h"
#include "container/tiff_walk.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"

namespace kelvane::test {
namespace {

// Two chained directories holding entries in all, of a tag the walk ignores,
// then the size of the image.
std::vector<std::uint8_t> many_entries_file(bool big_endian, std::uint32_t entries) {
  byte_buffer b(big_endian);
  put_tiff_header(b, 8);
  const std::uint32_t first = entries - 2;
  std::vector<ifd_entry> a(first, ifd_entry{0xFFFE, type_long, 1, 0});
  std::size_t next_field = 0;
  put_ifd(b, a, 0, &next_field);
  b.put_u32_at(next_field, b.size());
  put_ifd(b, {long_entry(256, 640), long_entry(257, 480)});
  return b.bytes;
}

TEST(walk_entry_budget, a_file_within_the_budget_is_walked_and_one_entry_more_is_a_runaway) {
  temp_dir dir;
  for (bool be : {true, false}) {
    const struct {
      std::uint32_t entries;
      int status;
    } cases[] = {{max_entries, walk_ok}, {max_entries + 1, walk_runaway}};
    for (const auto& c : cases) {
      const std::string path = dir.file("many.NEF");
      write_file(path, many_entries_file(be, c.entries));
      raw_image_info info;
      EXPECT_EQ(test::walk_file(path, &info), c.status) << c.entries << (be ? " MM" : " II");
      if (c.status == walk_ok) {
        EXPECT_EQ(info.width, 640u);
        EXPECT_EQ(info.height, 480u);
      }
    }
  }
}

// A root heap whose first record is a sub-heap lying exactly where the root
// heap lies, so each level opens the same heap again.
std::vector<std::uint8_t> self_holding_crw(bool big_endian, std::uint16_t records) {
  byte_buffer b(big_endian);
  b.raw(big_endian ? "MM" : "II", 2);
  b.u32(26);
  b.text("HEAPCCDR", false);
  b.pad_to(26);
  const std::uint32_t heap_length = 2 + 10u * records + 4;
  b.u16(records);
  b.u16(0x300A);
  b.u32(heap_length);
  b.u32(0);
  for (std::uint16_t k = 1; k < records; ++k) {
    b.u16(0x1031);
    b.u32(8);
    b.u32(0);
  }
  b.u32(0);  // the table starts at the heap's first byte
  return b.bytes;
}

TEST(crw_runaway, a_heap_that_holds_itself_ends_with_13_and_leaves_the_record_alone) {
  temp_dir dir;
  for (bool be : {true, false}) {
    for (std::uint16_t records : {1, 200, 5000}) {
      const std::string path = dir.file("self.CRW");
      write_file(path, self_holding_crw(be, records));
      raw_image_info info;
      info.width = 7;
      EXPECT_EQ(test::read_crw_file(path, &info), 13) << records;
      EXPECT_EQ(info.width, 7u);
    }
  }
}

TEST(input_file_reads, any_order_of_reads_gives_the_file_bytes) {
  temp_dir dir;
  std::vector<std::uint8_t> bytes(100000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const std::string path = dir.file("data.bin");
  write_file(path, bytes);
  input_file f;
  ASSERT_TRUE(f.open(path.c_str()));
  ASSERT_EQ(f.size(), bytes.size());

  std::mt19937 rng(5);
  std::uint64_t pos = 0;
  for (int i = 0; i < 20000; ++i) {
    // Mostly reads that follow each other, with jumps back and forth and past the end.
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 1) pos = rng() % bytes.size();
    if (kind == 2) pos = bytes.size() - rng() % 40;
    const std::size_t n = 1 + rng() % (kind == 3 ? 5000 : 70);
    std::vector<std::uint8_t> got(n, 0xEE);
    if (i % 2 == 0) {
      const bool whole = pos + n <= bytes.size();
      ASSERT_EQ(f.read_exact(pos, got.data(), n), whole) << pos << " " << n;
      if (!whole) {
        EXPECT_EQ(got, std::vector<std::uint8_t>(n, 0xEE));
        continue;
      }
      got.resize(n);
    } else {
      const std::size_t read = f.read_upto(pos, got.data(), n);
      ASSERT_EQ(read, pos >= bytes.size() ? 0 : std::min<std::uint64_t>(n, bytes.size() - pos));
      got.resize(read);
    }
    ASSERT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(pos, bytes.size()))))
        << "read of " << n << " at " << pos;
    pos += got.size();
  }
}

}  // namespace
}  // namespace kelvane::test
