// Canon's CRW compression: blocks of 64 coefficients, each the difference
// of a sample from the one two columns to its left (from 512 at a row's
// start), the first coefficient of a block also relative to the block
// before's. Blocks run on across row ends.
#include "decode/crw_decode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "container/input_file.h"
#include "decode/byte_window.h"
#include "decode/crw_bits.h"
#include "decode/crw_tables.h"

namespace kelvane {

namespace {

// A table entry for the next lut_bits bits of the stream. Codes of up to
// lut_bits bits are found at once, and their value bits with them when
// both fit; longer codes, and patterns that begin no code, leave the entry 0.
constexpr unsigned lut_bits = 12;
constexpr std::uint32_t entry_bits_mask = 31;      // bits 0-4: stream bits the entry takes
constexpr unsigned entry_skip_shift = 5;           // bits 5-8: zero coefficients skipped
constexpr unsigned entry_value_bits_shift = 9;     // bits 9-12: value bits still to read
constexpr std::uint32_t entry_end_of_block = 1u << 13;
constexpr unsigned entry_value_shift = 16;         // bits 16-31: the value, when taken with the code

// Most bits one code and its value bits take (16 + 10, and 9 + 11 for a
// first coefficient).
constexpr unsigned most_symbol_bits = 26;

struct code_table {
  std::uint32_t entry[1u << lut_bits];
  // Codes longer than lut_bits: the last code of each length (-1 for none)
  // and the index of its symbols' first entry less that length's first code.
  std::int32_t max_code[17];
  std::int32_t symbol_base[17];
  std::uint8_t symbols[crw_second_symbols];
};

struct decode_tables {
  code_table first[crw_table_sets];
  code_table second[crw_table_sets];
};

// A coefficient from its n value bits v: +v when bit n-1 is set, else v - (2^n - 1).
inline int coefficient(std::uint32_t v, unsigned n) {
  if (n == 0) return 0;
  return (v >> (n - 1)) != 0 ? static_cast<int>(v) : static_cast<int>(v) - static_cast<int>((1u << n) - 1);
}

// The zeros skipped and the value bits of a symbol. In a first table 0xFF,
// like 0x00, is a zero coefficient.
void split_symbol(std::uint8_t symbol, bool first, unsigned* skip, unsigned* value_bits) {
  if (first && symbol == 0xFF) {
    *skip = 0;
    *value_bits = 0;
    return;
  }
  *skip = symbol >> 4;
  *value_bits = symbol & 15u;
}

void build_table(const std::uint8_t* counts, const std::uint8_t* symbols, std::size_t symbol_count, bool first,
                 code_table* t) {
  std::memset(t, 0, sizeof *t);
  std::copy(symbols, symbols + symbol_count, t->symbols);
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    t->max_code[len] = -1;
    t->symbol_base[len] = static_cast<std::int32_t>(k) - static_cast<std::int32_t>(code);
    for (unsigned c = 0; c < counts[len - 1]; ++c, ++code, ++k) {
      t->max_code[len] = static_cast<std::int32_t>(code);
      if (len > lut_bits) continue;
      unsigned skip = 0;
      unsigned value_bits = 0;
      split_symbol(symbols[k], first, &skip, &value_bits);
      const bool end_of_block = !first && symbols[k] == 0x00;
      const unsigned free_bits = lut_bits - len;
      for (std::uint32_t rest = 0; rest < (1u << free_bits); ++rest) {
        std::uint32_t e = std::uint32_t{skip} << entry_skip_shift;
        if (end_of_block) {
          e |= len | entry_end_of_block;
        } else if (len + value_bits <= lut_bits) {
          const std::uint32_t v = value_bits == 0 ? 0 : rest >> (free_bits - value_bits);
          const auto value = static_cast<std::uint16_t>(coefficient(v, value_bits));
          e |= (len + value_bits) | (std::uint32_t{value} << entry_value_shift);
        } else {
          e |= len | (value_bits << entry_value_bits_shift);
        }
        t->entry[(code << free_bits) | rest] = e;
      }
    }
    code <<= 1;
  }
}

const decode_tables& tables() {
  static const decode_tables* const t = [] {
    auto* d = new decode_tables;
    for (unsigned s = 0; s < crw_table_sets; ++s) {
      const crw_table_set& set = crw_code_tables[s];
      build_table(set.first.counts, set.first.symbols, crw_first_symbols, true, &d->first[s]);
      build_table(set.second.counts, set.second.symbols, crw_second_symbols, false, &d->second[s]);
    }
    return d;
  }();
  return *t;
}

// Room for a block's 64 coefficients and for a last skip that runs past them.
constexpr unsigned block_room = 64 + 16;

class crw_decoder {
 public:
  crw_decoder(input_file& file, const crw_layout& layout, row_sink& sink)
      : layout_(layout),
        sink_(sink),
        first_(tables().first[layout.table_set]),
        second_(tables().second[layout.table_set]),
        bits_(&file, layout.stream_offset(), layout.stream_end()),
        low_bits_(&file, layout.raw_offset, layout.low_bits_bytes(), std::size_t{1} << 17),
        row_(layout.width) {}

  int run();

 private:
  int decode_block(int* coef);
  int long_code(int* coef, unsigned* i);
  void finish_row();

  const crw_layout& layout_;
  row_sink& sink_;
  const code_table& first_;
  const code_table& second_;
  crw_bit_reader bits_;
  byte_window low_bits_;
  std::vector<std::uint16_t> row_;
  std::uint32_t y_ = 0;
};

// A second-table code longer than lut_bits, or a pattern that begins none.
int crw_decoder::long_code(int* coef, unsigned* i) {
  const std::uint32_t pattern = bits_.peek(16);
  for (unsigned len = lut_bits + 1; len <= 16; ++len) {
    const auto code = static_cast<std::int32_t>(pattern >> (16 - len));
    if (code > second_.max_code[len]) continue;
    const std::uint8_t symbol = second_.symbols[second_.symbol_base[len] + code];
    bits_.consume(len);
    if (symbol == 0x00) {
      *i = 64;
      return 0;
    }
    unsigned skip = 0;
    unsigned value_bits = 0;
    split_symbol(symbol, false, &skip, &value_bits);
    *i += skip;
    coef[*i] = value_bits == 0 ? 0 : coefficient(bits_.peek(value_bits), value_bits);
    bits_.consume(value_bits);
    ++*i;
    return 0;
  }
  // Blame the data's end when the pattern runs past it.
  const bool past_end = bits_.bits_consumed() + 16 > bits_.data_bits();
  return past_end && !bits_.ends_at_bad_marker() ? crw_data_ends : crw_bad_stream;
}

int crw_decoder::decode_block(int* coef) {
  bits_.refill();
  std::uint32_t e = first_.entry[bits_.peek(lut_bits)];
  bits_.consume(e & entry_bits_mask);
  unsigned n = (e >> entry_value_bits_shift) & 15u;
  if (n != 0) {
    coef[0] = coefficient(bits_.peek(n), n);
    bits_.consume(n);
  } else {
    coef[0] = static_cast<std::int16_t>(e >> entry_value_shift);
  }
  unsigned i = 1;
  while (i < 64) {
    if (bits_.valid() < most_symbol_bits) bits_.refill();
    e = second_.entry[bits_.peek(lut_bits)];
    if ((e & entry_bits_mask) == 0) [[unlikely]] {
      if (const int s = long_code(coef, &i); s != 0) return s;
      continue;
    }
    bits_.consume(e & entry_bits_mask);
    if (e & entry_end_of_block) break;
    i += (e >> entry_skip_shift) & 15u;
    n = (e >> entry_value_bits_shift) & 15u;
    if (n != 0) {
      coef[i] = coefficient(bits_.peek(n), n);
      bits_.consume(n);
    } else {
      coef[i] = static_cast<std::int16_t>(e >> entry_value_shift);
    }
    ++i;
  }
  return 0;
}

void crw_decoder::finish_row() {
  const std::uint32_t y = y_++;
  if (!sink_.geometry.keeps_row(y)) return;
  const std::uint32_t width = layout_.width;
  std::uint16_t* row = row_.data();
  if (layout_.low_bits) {
    const std::uint8_t* low = low_bits_.get(std::uint64_t{y} * (width / 4), width / 4);
    for (std::uint32_t x = 0; x < width; x += 4) {
      const unsigned b = low[x / 4];
      row[x] = static_cast<std::uint16_t>(row[x] * 4 + (b & 3u));
      row[x + 1] = static_cast<std::uint16_t>(row[x + 1] * 4 + ((b >> 2) & 3u));
      row[x + 2] = static_cast<std::uint16_t>(row[x + 2] * 4 + ((b >> 4) & 3u));
      row[x + 3] = static_cast<std::uint16_t>(row[x + 3] * 4 + (b >> 6));
    }
    // The cameras of this width store their darkest values 2 too low.
    if (width == 2672)
      for (std::uint32_t x = 0; x < width; ++x)
        if (row[x] < 512) row[x] = static_cast<std::uint16_t>(row[x] + 2);
  }
  put_mosaic_row(row, y, sink_);
}

int crw_decoder::run() {
  const std::uint32_t width = layout_.width;
  const std::uint64_t blocks = std::uint64_t{width} * layout_.height / 64;
  int coef[block_room];
  int carry = 0;
  int p0 = 512;
  int p1 = 512;
  std::uint32_t x = 0;
  std::uint16_t* row = row_.data();
  for (std::uint64_t k = 0; k < blocks; ++k) {
    std::memset(coef, 0, sizeof coef);
    if (const int s = decode_block(coef); s != 0) return s;
    if (bits_.bits_consumed() > bits_.data_bits())
      return bits_.ends_at_bad_marker() ? crw_bad_stream : crw_data_ends;
    carry += coef[0];
    coef[0] = carry;
    // The block's samples, row by row; widths and block starts are even,
    // so samples come in pairs of the two column parities.
    unsigned seen = 0;
    for (unsigned i = 0; i < 64;) {
      const unsigned run = std::min<std::uint32_t>(64 - i, width - x);
      std::uint16_t* out = row + x;
      for (unsigned j = 0; j < run; j += 2) {
        p0 += coef[i + j];
        p1 += coef[i + j + 1];
        out[j] = static_cast<std::uint16_t>(p0);
        out[j + 1] = static_cast<std::uint16_t>(p1);
        seen |= static_cast<unsigned>(p0) | static_cast<unsigned>(p1);
      }
      i += run;
      x += run;
      if (x == width) {
        finish_row();
        x = 0;
        p0 = 512;
        p1 = 512;
      }
    }
    if (seen > 1023) return crw_bad_stream;
  }
  return 0;
}

}  // namespace

int decode_crw(input_file& file, const crw_layout& layout, row_sink& sink) {
  if (!crw_size_fits(layout.width, layout.height) || layout.table_set >= crw_table_sets) return crw_not_readable;
  if (layout.low_bits_bytes() > layout.raw_length) return crw_data_ends;
  try {
    crw_decoder d(file, layout, sink);
    return d.run();
  } catch (const std::bad_alloc&) {
    return crw_too_large;
  }
}

}  // namespace kelvane
