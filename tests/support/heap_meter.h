#pragma once
// The most heap memory (operator new) held at once while a meter is alive,
// counted from its start. One meter at a time.
#include <cstddef>
#include <cstdint>

namespace kelvane::test {

class heap_meter {
 public:
  heap_meter();
  ~heap_meter();
  heap_meter(const heap_meter&) = delete;
  heap_meter& operator=(const heap_meter&) = delete;
  std::size_t peak() const;
};

// While one is alive, the n-th allocation through operator new (counted
// from 1 across all threads) fails: std::bad_alloc, or null from the
// nothrow forms. One at a time.
class failing_allocation {
 public:
  explicit failing_allocation(std::size_t n);
  ~failing_allocation();
  failing_allocation(const failing_allocation&) = delete;
  failing_allocation& operator=(const failing_allocation&) = delete;
  // Allocations asked for so far, and whether the n-th came.
  std::size_t made() const;
  bool failed() const;
};

}  // namespace kelvane::test
