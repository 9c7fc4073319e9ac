// Reads at an offset beside the stream's own reads: they neither use nor
// move the stream's position, so stream reads that follow each other go on
// where they left off, and several threads read at once.
#include "container/input_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"

namespace kelvane {
namespace {

std::vector<std::uint8_t> numbered_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 8) ^ (i >> 16));
  return v;
}

std::uint64_t next_random(std::uint64_t* state) {
  *state = *state * 6364136223846793005u + 1442695040888963407u;
  return *state >> 17;
}

class read_at : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = numbered_bytes(3 * 1024 * 1024 + 123);
    test::write_file(dir_.file("in.bin"), bytes_);
    ASSERT_TRUE(file_.open(dir_.file("in.bin").c_str()));
    ASSERT_EQ(file_.size(), bytes_.size());
  }
  bool same(std::uint64_t pos, const std::vector<std::uint8_t>& got) const {
    return std::equal(got.begin(), got.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  test::temp_dir dir_;
  std::vector<std::uint8_t> bytes_;
  input_file file_;
};

// Stream reads one after another, in pieces of several sizes (across the
// stream's buffer), with a read at a far offset between every two: each
// stream read gets the bytes where the one before it ended.
TEST_F(read_at, stream_reads_go_on_where_they_left_off) {
  std::uint64_t state = 7;
  for (const std::size_t piece : {std::size_t{1000}, std::size_t{4096}, std::size_t{70001}}) {
    SCOPED_TRACE(piece);
    std::vector<std::uint8_t> got(piece), far(5000);
    for (std::uint64_t pos = 0; pos + piece <= bytes_.size(); pos += piece) {
      const std::uint64_t at = next_random(&state) % (bytes_.size() - far.size());
      ASSERT_TRUE(file_.read_exact_at(at, far.data(), far.size()));
      ASSERT_TRUE(same(at, far)) << "at " << at;
      ASSERT_EQ(file_.read_upto(pos, got.data(), piece), piece);
      ASSERT_TRUE(same(pos, got)) << "stream read at " << pos;
    }
  }
}

// Threads reading at offsets while the stream reads on: every byte right,
// and a read past the end is refused.
TEST_F(read_at, several_threads_read_at_once) {
  constexpr int threads = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      std::uint64_t state = 100 + t;
      std::vector<std::uint8_t> got;
      for (int i = 0; i < 300; ++i) {
        got.resize(1 + next_random(&state) % 65536);
        const std::uint64_t at = next_random(&state) % (bytes_.size() - got.size());
        if (!file_.read_exact_at(at, got.data(), got.size()) || !same(at, got)) ++wrong;
      }
    });
  std::vector<std::uint8_t> piece(9000);
  for (std::uint64_t pos = 0; pos + piece.size() <= bytes_.size(); pos += piece.size())
    if (file_.read_upto(pos, piece.data(), piece.size()) != piece.size() || !same(pos, piece)) ++wrong;
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(wrong.load(), 0);
  std::vector<std::uint8_t> tail(200);
  EXPECT_FALSE(file_.read_exact_at(bytes_.size() - 100, tail.data(), tail.size()));
  EXPECT_TRUE(file_.read_exact_at(bytes_.size() - 200, tail.data(), tail.size()));
  EXPECT_TRUE(same(bytes_.size() - 200, tail));
}

}  // namespace
}  // namespace kelvane
