/*
 * Counts heap bytes through AddressSanitizer's malloc and free hooks. While a flag is on, the
 * hooks add to and subtract from one process-wide count and raise its peak. A meter's constructor
 * zeroes both numbers and then sets the flag, and its destructor clears it. Meters share this
 * state, so only one may be alive at a time.
 */
#include "fuzz/harness/alloc_meter.h"

#include <atomic>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVANE_METER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KELVANE_METER_ASAN 1
#endif

#ifdef KELVANE_METER_ASAN
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC's runtime has these too, without shipping the header.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif
#endif

namespace kelvane::fuzz {

namespace {

std::atomic<bool> metering{false};
// Signed, since freeing a block allocated before the meter began can take the count below zero.
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak_held{0};

#ifdef KELVANE_METER_ASAN
void on_malloc(const volatile void*, std::size_t size) {
  if (!metering.load(std::memory_order_relaxed)) return;
  const std::int64_t now = held.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
                           static_cast<std::int64_t>(size);
  std::int64_t seen = peak_held.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this total is stored or another thread
  // has recorded one at least as high.
  while (now > seen && !peak_held.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void on_free(const volatile void* p) {
  if (!metering.load(std::memory_order_relaxed) || p == nullptr) return;
  const void* q = const_cast<const void*>(p);
  held.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(q)), std::memory_order_relaxed);
}

bool install_hooks() {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return true;
}
#endif

}  // namespace

alloc_meter::alloc_meter() {
#ifdef KELVANE_METER_ASAN
  // The static installs the hooks once per process; they stay in place afterwards, and metering
  // alone decides whether they count.
  static const bool installed = install_hooks();
  (void)installed;
#endif
  held.store(0);
  peak_held.store(0);
  metering.store(true);
}

alloc_meter::~alloc_meter() { metering.store(false); }

std::size_t alloc_meter::peak() const { return static_cast<std::size_t>(peak_held.load()); }

bool alloc_meter::available() {
#ifdef KELVANE_METER_ASAN
  return true;
#else
  return false;
#endif
}

}  // namespace kelvane::fuzz
