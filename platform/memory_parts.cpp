#include "platform/memory_parts.h"

#include <limits>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kelvane {

namespace {

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

#ifdef __linux__
bool limited(int resource) {
  rlimit limit{};
  return getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY;
}
#endif

}  // namespace

std::size_t memory_parts_table_span() {
#ifdef __linux__
  if (limited(RLIMIT_AS) || limited(RLIMIT_DATA)) return 0;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return 0;
  // A page table is a page of 8-byte entries, each mapping a page. With
  // larger pages than 4 KiB a table maps so much that the address space
  // asked for would be out of all proportion to the memory used.
  const std::size_t span = static_cast<std::size_t>(page) * (static_cast<std::size_t>(page) / 8);
  return span <= (std::size_t{32} << 20) ? span : 0;
#else
  return 0;
#endif
}

memory_parts::~memory_parts() { release(); }

void memory_parts::release() {
#ifdef __linux__
  if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
#endif
  mapping_ = nullptr;
  mapping_bytes_ = 0;
  side_by_side_.reset();
  base_ = nullptr;
  stride_ = 0;
}

bool memory_parts::make(std::size_t count, std::size_t part_bytes) {
  release();
  const std::size_t part = round_up(part_bytes == 0 ? 1 : part_bytes, sizeof(unit));
  if (count == 0) count = 1;
#ifdef __linux__
  const std::size_t span = memory_parts_table_span();
  if (span != 0 && count > 1) {
    const std::size_t stride = round_up(part, span);
    if (stride <= (std::numeric_limits<std::size_t>::max() - span) / count) {
      // One span more, to start the first part on a table's boundary.
      const std::size_t bytes = count * stride + span;
      void* const at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (at != MAP_FAILED) {
#ifdef MADV_NOHUGEPAGE
        // A huge page would make a part's first fault clear 2 MiB.
        madvise(at, bytes, MADV_NOHUGEPAGE);
#endif
        mapping_ = at;
        mapping_bytes_ = bytes;
        base_ = reinterpret_cast<std::uint8_t*>(round_up(reinterpret_cast<std::uintptr_t>(at), span));
        stride_ = stride;
        return true;
      }
      // No room for the spread: the parts side by side, as under a limit.
    }
  }
#endif
  if (part > std::numeric_limits<std::size_t>::max() / count) return false;
  side_by_side_.reset(new (std::nothrow) unit[count * part / sizeof(unit)]);
  if (side_by_side_ == nullptr) return false;
  base_ = reinterpret_cast<std::uint8_t*>(side_by_side_.get());
  stride_ = part;
  return true;
}

}  // namespace kelvane
