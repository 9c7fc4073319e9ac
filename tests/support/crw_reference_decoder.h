#pragma once
// A plain CRW decoder for checking the program's: the code tables read from
// their printed form, codes matched one bit at a time, the stuffing removed
// in a pass of its own and the whole image held in memory. Also the codes
// the test encoder writes with.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kelvane::test {

// One code: its bits (right-aligned) and its length.
struct crw_code {
  std::uint32_t bits = 0;
  unsigned length = 0;
};

// The codes of table set s (0 to 2), first or second table, by symbol.
const std::map<std::uint8_t, crw_code>& crw_reference_codes(unsigned set, bool first);

struct crw_reference_input {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned table_set = 0;
  bool low_bits = false;
  std::uint64_t raw_offset = 26;
  std::uint64_t raw_length = 0;
};

struct crw_reference_result {
  int status = 0;                      // as decode_crw's statuses
  std::vector<std::uint16_t> samples;  // width x height, row-major, when status is 0
};

// Decodes the raw data of a whole file held in memory. The rules on the
// statuses: the low bits must lie inside the raw data (else 22); after each
// block, reading past the stream's data gives 22, or 23 when the data ended
// at a 0xFF followed by a nonzero byte; then a value outside 0...1023 in the
// block gives 23; a pattern that begins no second-table code gives 22 when
// its 16 bits run past the stream's end, else 23.
crw_reference_result reference_decode_crw(const std::vector<std::uint8_t>& file, const crw_reference_input& in);

// The low-bits test on a whole file in memory, checked byte by byte.
bool reference_has_low_bits(const std::vector<std::uint8_t>& file);

}  // namespace kelvane::test
