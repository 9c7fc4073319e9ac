#pragma once
// Measures the most heap memory held at once while a meter is alive, so a
// target can check that a run never allocated more than a small multiple of
// its file's size. Works in AddressSanitizer builds; elsewhere it measures
// nothing and available() is false.
#include <cstddef>

namespace kelvane::fuzz {

class alloc_meter {
 public:
  alloc_meter();
  ~alloc_meter();
  alloc_meter(const alloc_meter&) = delete;
  alloc_meter& operator=(const alloc_meter&) = delete;

  // Bytes held at the peak, counted from the meter's start.
  std::size_t peak() const;
  static bool available();
};

// Runs f and returns its status; peak receives the most heap it held at once.
template <class F>
int run_metered(F&& f, std::size_t* peak) {
  alloc_meter meter;
  const int status = f();
  *peak = meter.peak();
  return status;
}

}  // namespace kelvane::fuzz
