#pragma once
// Builds small Canon CRW files: the CIFF header and a tree of heaps whose
// size record (type 0x1031) lies a chosen number of levels down.
#include <cstdint>
#include <vector>

namespace kelvane::test {

struct ciff_spec {
  bool big_endian = false;
  std::uint16_t width = 3072;
  std::uint16_t height = 2048;
  int size_record_depth = 2;  // 0: in the root heap's own table
  bool extra_records = true;  // a text record and an empty sub-heap beside the path down
};

std::vector<std::uint8_t> build_ciff(const ciff_spec& spec);

}  // namespace kelvane::test
