#pragma once
// Canon's code tables for CRW raw data: three sets, each with a table for
// the first coefficient of a block and one for the others. Each table is
// given as the number of codes of each length (1 to 16 bits) and its
// symbols in code order; the codes are canonical.
#include <cstdint>

namespace kelvane {

constexpr unsigned crw_table_sets = 3;
constexpr unsigned crw_first_symbols = 13;
constexpr unsigned crw_second_symbols = 162;

struct crw_first_table {
  std::uint8_t counts[16];
  std::uint8_t symbols[crw_first_symbols];
};

struct crw_second_table {
  std::uint8_t counts[16];
  std::uint8_t symbols[crw_second_symbols];
};

struct crw_table_set {
  crw_first_table first;
  crw_second_table second;
};

extern const crw_table_set crw_code_tables[crw_table_sets];

}  // namespace kelvane
