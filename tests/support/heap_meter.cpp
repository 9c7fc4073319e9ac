// The test program's operator new and delete, counting the bytes held while
// a heap_meter is alive. Every block carries a small header with its size and
// whether it was counted, so a block made before the meter started and
// released while it runs is not taken off.
#include "tests/support/heap_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace kelvane::test {
namespace {

// Number of live meters; allocate counts a block only while this is above 0 and notes the outcome
// in the block's header.
std::atomic<int> meters{0};
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak_held{0};
std::atomic<bool> failing{false};
// Rises only while failing is set, because the && in allocate skips the increment otherwise.
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> fail_at{0};

// The header sits just before the block and keeps the block's alignment.
struct header {
  std::size_t size;
  // Kept for release: std::free needs the pointer malloc returned, and the distance to it varies
  // with the alignment.
  std::size_t offset;   // from the start of the malloc'd memory to the block
  bool counted;
};

// Serves every operator new below; the plain forms pass align 0, which is raised to the largest
// fundamental alignment. Memory comes straight from malloc, since using operator new here would
// lead back into this function.
void* allocate(std::size_t n, std::size_t align) {
  // fetch_add returns the old count, so adding 1 numbers requests from 1: with fail_at 3 the third
  // request sees 2 + 1 and fails, and the fourth goes through again.
  if (failing.load(std::memory_order_relaxed) && allocations.fetch_add(1) + 1 == fail_at.load()) return nullptr;
  if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
  // The header's size rounded up to a multiple of align: 24 bytes become 32 for align 16 and 64
  // for align 64.
  const std::size_t room = (sizeof(header) + align - 1) / align * align;
  unsigned char* raw = static_cast<unsigned char*>(std::malloc(n + room + align));
  if (raw == nullptr) return nullptr;
  // malloc may align less strictly than asked, so the offset moves on to the next boundary. With
  // align 64 and raw 16 past a multiple of 64, it goes from 64 to 112. It moves at most align - 1,
  // which the extra align bytes requested above cover.
  std::size_t offset = room;
  while ((reinterpret_cast<std::uintptr_t>(raw + offset) % align) != 0) ++offset;
  unsigned char* block = raw + offset;
  header* h = reinterpret_cast<header*>(block) - 1;
  h->size = n;
  h->offset = offset;
  h->counted = meters.load(std::memory_order_relaxed) > 0;
  if (h->counted) {
    const std::int64_t now = held.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
    // Raises the peak without a lock: a failed exchange reloads seen, so the loop ends once now is
    // stored or another thread has recorded at least as much.
    std::int64_t seen = peak_held.load();
    while (now > seen && !peak_held.compare_exchange_weak(seen, now)) {
    }
  }
  return block;
}

void release(void* p) {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p);
  header* h = reinterpret_cast<header*>(block) - 1;
  // Size and offset come from the header, so the delete forms can ignore their size and alignment
  // arguments.
  if (h->counted) held.fetch_sub(static_cast<std::int64_t>(h->size));
  std::free(block - h->offset);
}

void* allocate_or_throw(std::size_t n, std::size_t align) {
  void* p = allocate(n, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

heap_meter::heap_meter() {
  held.store(0);
  peak_held.store(0);
  meters.fetch_add(1);
}

heap_meter::~heap_meter() { meters.fetch_sub(1); }

std::size_t heap_meter::peak() const { return static_cast<std::size_t>(peak_held.load()); }

failing_allocation::failing_allocation(std::size_t n) {
  // Count and target are set before the flag, so this thread's next request is number 1 and meets
  // the new target.
  allocations.store(0);
  fail_at.store(n);
  failing.store(true);
}

failing_allocation::~failing_allocation() { failing.store(false); }

std::size_t failing_allocation::made() const { return allocations.load(); }

// Later requests keep raising the count, hence >= and not ==.
bool failing_allocation::failed() const { return allocations.load() >= fail_at.load(); }

}  // namespace kelvane::test

using kelvane::test::allocate;
using kelvane::test::allocate_or_throw;
using kelvane::test::release;

void* operator new(std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
