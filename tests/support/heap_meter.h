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

}  // namespace kelvane::test
