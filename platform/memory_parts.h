#pragma once
// One block of memory in equal parts, for threads that each fill a part of
// their own at the same time. A fresh page costs a fault, and the system
// locks a whole page table (2 MiB of memory on x86-64 and on 4 KiB-page
// ARM) while it maps a page there: threads filling parts that share a page
// table wait for each other. Where the host allows it, each part therefore
// starts a page table of its own. That costs only address space: pages that
// are never touched are never given. Under an address-space or data limit
// (ulimit -v, ulimit -d) the parts lie side by side instead, so that a
// conversion needs no more of the limit than it touches.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelvane {

class memory_parts {
 public:
  memory_parts() = default;
  ~memory_parts();
  memory_parts(const memory_parts&) = delete;
  memory_parts& operator=(const memory_parts&) = delete;

  // count parts of part_bytes each, every part aligned to 64 bytes. False,
  // holding nothing, when the memory cannot be had.
  [[nodiscard]] bool make(std::size_t count, std::size_t part_bytes);
  std::uint8_t* part(std::size_t k) const { return base_ + k * stride_; }
  // From one part's start to the next's.
  std::size_t stride() const { return stride_; }

 private:
  void release();
  struct alignas(64) unit {
    std::uint8_t bytes[64];
  };
  std::unique_ptr<unit[]> side_by_side_;
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  std::uint8_t* base_ = nullptr;
  std::size_t stride_ = 0;
};

// The memory one page table maps when parts are given tables of their
// own, or 0 when they lie side by side (no such host, or under a limit).
std::size_t memory_parts_table_span();

}  // namespace kelvane
