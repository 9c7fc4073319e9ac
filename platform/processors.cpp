/*
 * Counts the processors open to this process, asking for its affinity mask first and falling back
 * to the standard library's count when that gives nothing.
 */
#include "platform/processors.h"

#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <bit>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace kelvane {

unsigned available_processors() {
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
#elif defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const unsigned online = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 when the number is not known.
  return online == 0 ? 1 : online;
}

}  // namespace kelvane
