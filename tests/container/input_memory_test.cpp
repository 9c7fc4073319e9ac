// Bytes in memory read as the same bytes in a file: every read answers the
// same (what it gives, how many bytes, whether it is refused), past the end
// too; and reads once stopped answer as reads past the end.
#include "container/input_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace kelvane {
namespace {

struct read_case {
  std::uint64_t pos;
  std::size_t n;
};

// Around the start, the end and past it, for a file of size bytes.
std::vector<read_case> reads_for(std::uint64_t size) {
  std::vector<read_case> cases;
  const std::uint64_t positions[] = {0, 1, 7, size / 2, size - 65, size - 64, size - 1, size, size + 1, ~0ull - 3};
  const std::size_t lengths[] = {0, 1, 2, 4, 63, 64, 65, 1000, static_cast<std::size_t>(size)};
  for (const std::uint64_t pos : positions)
    for (const std::size_t n : lengths) cases.push_back({pos, n});
  return cases;
}

// What every read of the case gives from f: each result and the bytes.
std::vector<std::uint8_t> answers(input_file& f, const read_case& c) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(c.n + 1, 0xA5);
  out.push_back(f.holds(c.pos, c.n));
  out.push_back(f.read_exact(c.pos, buffer.data(), c.n));
  out.insert(out.end(), buffer.begin(), buffer.end());
  buffer.assign(c.n + 1, 0x5A);
  const std::size_t got = f.read_upto(c.pos, buffer.data(), c.n);
  out.push_back(static_cast<std::uint8_t>(got));
  out.push_back(static_cast<std::uint8_t>(got >> 8));
  out.insert(out.end(), buffer.begin(), buffer.end());
  buffer.assign(c.n + 1, 0x3C);
  out.push_back(f.read_exact_at(c.pos, buffer.data(), c.n));
  out.insert(out.end(), buffer.begin(), buffer.end());
  buffer.assign(c.n + 1, 0xC3);
  const std::size_t got_at = f.read_upto_at(c.pos, buffer.data(), c.n);
  out.push_back(static_cast<std::uint8_t>(got_at));
  out.push_back(static_cast<std::uint8_t>(got_at >> 8));
  out.insert(out.end(), buffer.begin(), buffer.end());
  return out;
}

TEST(input_memory, reads_answer_as_the_same_bytes_in_a_file) {
  test::temp_dir dir;
  for (const std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::string path = dir.file("in" + std::to_string(size) + ".bin");
    test::write_file(path, bytes);
    input_file from_file;
    ASSERT_TRUE(from_file.open(path.c_str()));
    input_file from_memory;
    from_memory.open_memory(bytes.data(), bytes.size());
    ASSERT_TRUE(from_memory.is_open());
    EXPECT_EQ(from_memory.size(), from_file.size());
    for (const read_case& c : reads_for(size)) {
      if (c.n > size + 1000) continue;
      EXPECT_EQ(answers(from_memory, c), answers(from_file, c)) << c.pos << " " << c.n;
    }
  }
  // No bytes at all: open, and every read past the end.
  input_file empty;
  empty.open_memory(nullptr, 0);
  EXPECT_TRUE(empty.is_open());
  EXPECT_EQ(empty.size(), 0u);
  std::uint8_t b = 0;
  EXPECT_TRUE(empty.read_exact(0, &b, 0));
  EXPECT_FALSE(empty.read_exact(0, &b, 1));
  EXPECT_EQ(empty.read_upto(0, &b, 1), 0u);
}

TEST(input_memory, stopped_reads_answer_as_reads_past_the_end) {
  test::temp_dir dir;
  const std::vector<std::uint8_t> bytes(4096, 7);
  test::write_file(dir.file("in.bin"), bytes);
  input_file from_file;
  ASSERT_TRUE(from_file.open(dir.file("in.bin").c_str()));
  input_file from_memory;
  from_memory.open_memory(bytes.data(), bytes.size());
  for (input_file* f : {&from_file, &from_memory}) {
    std::vector<std::uint8_t> got(100);
    f->stop_reads();
    EXPECT_FALSE(f->read_exact(10, got.data(), got.size()));
    EXPECT_FALSE(f->read_exact(10, got.data(), 8));
    EXPECT_EQ(f->read_upto(10, got.data(), got.size()), 0u);
    EXPECT_FALSE(f->read_exact_at(10, got.data(), got.size()));
    EXPECT_EQ(f->read_upto_at(10, got.data(), got.size()), 0u);
    EXPECT_TRUE(f->holds(10, 100));  // the size is as it was
    f->resume_reads();
    EXPECT_TRUE(f->read_exact(10, got.data(), got.size()));
    EXPECT_EQ(f->read_upto_at(4000, got.data(), got.size()), 96u);
  }
}

}  // namespace
}  // namespace kelvane
