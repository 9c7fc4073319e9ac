// A block in parts for threads to fill at once: the parts never overlap,
// each is whole and aligned, each starts a page table of its own where the
// host allows it, and under an address-space limit they lie side by side.
#include "platform/memory_parts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#endif

namespace kelvane {
namespace {

// Fills every part whole with its own byte and checks each kept it: a part
// that ran into the next, or past the block, shows here (or under the
// address sanitizer).
void expect_parts_whole_and_apart(const memory_parts& parts, std::size_t count, std::size_t bytes) {
  ASSERT_GE(parts.stride(), bytes);
  for (std::size_t k = 0; k < count; ++k) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(parts.part(k)) % 64, 0u) << k;
    std::memset(parts.part(k), static_cast<int>(k + 1), bytes);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* p = parts.part(k);
    EXPECT_EQ(p[0], static_cast<std::uint8_t>(k + 1)) << k;
    EXPECT_EQ(p[bytes - 1], static_cast<std::uint8_t>(k + 1)) << k;
  }
}

struct parts_case {
  std::size_t count;
  std::size_t bytes;
};

constexpr parts_case cases[] = {
    {1, 1},                       // one part: never spread
    {2, 1},                       // the smallest spread
    {3, 100},                     // not a multiple of 64
    {20, std::size_t{216} << 10}, // a parallel decode's slots
    {3, std::size_t{5} << 20},    // parts larger than a table's span
};

TEST(memory_parts, parts_are_whole_aligned_and_apart) {
  for (const parts_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " parts of " << c.bytes);
    memory_parts parts;
    ASSERT_TRUE(parts.make(c.count, c.bytes));
    expect_parts_whole_and_apart(parts, c.count, c.bytes);
  }
}

TEST(memory_parts, each_part_starts_a_page_table_of_its_own_where_the_host_allows) {
  const std::size_t span = memory_parts_table_span();
  if (span == 0) GTEST_SKIP() << "this host or this process's limits keep parts side by side";
  for (const parts_case& c : cases) {
    if (c.count < 2) continue;
    SCOPED_TRACE(testing::Message() << c.count << " parts of " << c.bytes);
    memory_parts parts;
    ASSERT_TRUE(parts.make(c.count, c.bytes));
    EXPECT_EQ(parts.stride() % span, 0u);
    for (std::size_t k = 0; k < c.count; ++k) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(parts.part(k)) % span, 0u);
  }
}

TEST(memory_parts, a_block_too_large_to_have_is_refused) {
  memory_parts parts;
  EXPECT_FALSE(parts.make(4, std::numeric_limits<std::size_t>::max() / 2));
  // A refused block leaves the parts usable for the next one.
  ASSERT_TRUE(parts.make(2, 64));
  expect_parts_whole_and_apart(parts, 2, 64);
}

#ifdef __linux__
// The address space the process has mapped (a sanitizer's shadow included).
std::uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Under an address-space or data limit, however generous, a spread would
// spend the limit on address space no page is ever given for.
TEST(memory_parts, under_a_limit_the_parts_lie_side_by_side) {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    SCOPED_TRACE(resource == RLIMIT_AS ? "RLIMIT_AS" : "RLIMIT_DATA");
    rlimit before{};
    ASSERT_EQ(getrlimit(resource, &before), 0);
    rlimit limited = before;
    const rlim_t generous = static_cast<rlim_t>(mapped_bytes() + (std::uint64_t{1} << 40));
    if (limited.rlim_cur == RLIM_INFINITY || limited.rlim_cur > generous) limited.rlim_cur = generous;
    ASSERT_EQ(setrlimit(resource, &limited), 0);
    const std::size_t span = memory_parts_table_span();
    memory_parts parts;
    const bool made = parts.make(20, std::size_t{216} << 10);
    ASSERT_EQ(setrlimit(resource, &before), 0);
    EXPECT_EQ(span, 0u);
    ASSERT_TRUE(made);
    EXPECT_EQ(parts.stride(), std::size_t{216} << 10);
    expect_parts_whole_and_apart(parts, 20, std::size_t{216} << 10);
  }
}
#endif

}  // namespace
}  // namespace kelvane
