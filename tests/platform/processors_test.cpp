// The processors a process may use: its affinity, not every processor the
// machine has.
#include "platform/processors.h"

#include <gtest/gtest.h>

#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace kelvane {
namespace {

TEST(available_processors, at_least_one_and_no_more_than_online) {
  const unsigned n = available_processors();
  EXPECT_GE(n, 1u);
  if (std::thread::hardware_concurrency() != 0) {
    EXPECT_LE(n, std::thread::hardware_concurrency());
  }
}

#ifdef __linux__
TEST(available_processors, follows_the_affinity_of_the_process) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Each count of processors the process is allowed, from one up to what it
  // has, is what is reported (the affinity is put back after).
  int allowed[CPU_SETSIZE];
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) allowed[count++] = cpu;
  for (const int want : {1, 2, count}) {
    if (want > count) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int k = 0; k < want; ++k) CPU_SET(allowed[k], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const unsigned n = available_processors();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(n, static_cast<unsigned>(want));
  }
}
#endif

}  // namespace
}  // namespace kelvane
