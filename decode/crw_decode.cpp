// Canon's CRW compression: blocks of 64 coefficients, each the difference
// of a sample from the one two columns to its left (from 512 at a row's
// start), the first coefficient of a block also relative to the block
// before's. Blocks run on across row ends.
#include "decode/crw_decode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "container/byte_source.h"
#include "container/input_file.h"
#include "decode/crw_bits.h"
#include "decode/crw_blocks.h"
#include "decode/crw_parallel.h"
#include "decode/crw_tables.h"
#include "decode/decoder_threads.h"
#include "decode/prefix_table.h"
#include "decode/skipping_sink.h"

namespace kelvane {

namespace {

// What a symbol asks of the bits after its code: skip << 4 | value bits,
// 0x00 in a second table an end of block. In a first table 0xFF, like 0x00,
// is a zero coefficient.
struct crw_symbol_rule {
  bool first;
  unsigned value_bits(std::uint8_t s) const { return first && s == 0xFF ? 0 : s & 15u; }
  unsigned skip(std::uint8_t s) const { return first && s == 0xFF ? 0 : s >> 4; }
  prefix_entry whole_field(std::uint8_t s, std::uint32_t b) const {
    const unsigned n = value_bits(s);
    const auto v = static_cast<std::uint32_t>(crw_coefficient(b, n));
    return first ? v & 0xFFFu : (skip(s) << crw_entry_skip_shift) | (v & 0x7FFu);
  }
  prefix_entry field(std::uint8_t s) const { return (skip(s) << crw_entry_skip_shift) | value_bits(s); }
  prefix_entry flags(std::uint8_t s) const { return !first && s == 0x00 ? prefix_ends : 0; }
};

void build_table(const std::uint8_t* counts, const std::uint8_t* symbols, std::size_t symbol_count, bool first,
                 crw_code_table* t) {
  std::memset(t, 0, sizeof *t);
  std::copy(symbols, symbols + symbol_count, t->symbols);
  prefix_code codes[crw_second_symbols];
  const std::size_t n = canonical_codes(counts, symbols, symbol_count, codes);
  build_prefix_table(codes, n, crw_symbol_rule{first}, t->entry);
  // Codes longer than the lookup: by length, from the same canonical codes.
  for (unsigned len = 1; len <= 16; ++len) t->max_code[len] = -1;
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned len = codes[k].length;
    if (t->max_code[len] < 0)
      t->symbol_base[len] = static_cast<std::int32_t>(k) - static_cast<std::int32_t>(codes[k].code);
    t->max_code[len] = codes[k].code;
  }
}

struct decode_tables {
  crw_code_table first[crw_table_sets];
  crw_code_table second[crw_table_sets];
};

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

// A block's coefficients, as the one-pass decoder keeps them.
struct coefficient_store {
  int* coef;
  void first(int v) { coef[0] = v; }
  void put(unsigned i, unsigned, int v) { coef[i] = v; }
  void end() {}
};

class crw_decoder {
 public:
  crw_decoder(input_file& file, const crw_layout& layout, row_sink& sink)
      : layout_(layout),
        sink_(sink),
        first_(crw_first_codes(layout.table_set)),
        second_(crw_second_codes(layout.table_set)),
        bits_(&file, layout.stream_offset(), layout.stream_end()),
        low_bits_(&file, layout.raw_offset, layout.low_bits_bytes(), std::size_t{1} << 17),
        row_(layout.width) {}

  int run();

 private:
  int decode_block(int* coef);
  void finish_row();

  const crw_layout& layout_;
  row_sink& sink_;
  const crw_code_table& first_;
  const crw_code_table& second_;
  crw_bit_reader bits_;
  byte_source low_bits_;
  std::vector<std::uint16_t> row_;
  std::uint32_t y_ = 0;
};

int crw_decoder::decode_block(int* coef) {
  coefficient_store store{coef};
  return parse_crw_block(bits_, first_, second_, store);
}

void crw_decoder::finish_row() {
  const std::uint32_t y = y_++;
  if (!sink_.geometry.keeps_row(y)) return;
  const std::uint32_t width = layout_.width;
  std::uint16_t* row = row_.data();
  if (layout_.low_bits) {
    const std::uint8_t* low = low_bits_.bytes_at(std::uint64_t{y} * (width / 4), width / 4);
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
  int coef[crw_block_room];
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

int decode_serially(input_file& file, const crw_layout& layout, row_sink& sink) {
  crw_decoder d(file, layout, sink);
  return d.run();
}

}  // namespace

const crw_code_table& crw_first_codes(unsigned s) { return tables().first[s]; }
const crw_code_table& crw_second_codes(unsigned s) { return tables().second[s]; }

int decode_crw(input_file& file, const crw_layout& layout, row_sink& sink, const decode_tuning& tuning) {
  if (!crw_size_fits(layout.width, layout.height) || layout.table_set >= crw_table_sets) return crw_not_readable;
  if (layout.low_bits_bytes() > layout.raw_length) return crw_data_ends;
  const unsigned threads = decoder_threads(tuning.threads);
  const std::uint64_t samples = std::uint64_t{layout.width} * layout.height;
  if (threads < 2 || samples < tuning.parallel_min_samples) return decode_serially(file, layout, sink);
  // Several threads, each reading its own chunks of the stream: the bytes
  // up to its end or the file's.
  const std::uint64_t begin = layout.stream_offset();
  const std::uint64_t end = std::min(layout.stream_end(), file.size());
  const stream_reader read_stream = [&](std::uint64_t at, std::size_t n, std::uint8_t* into) {
    return file.read_upto_at(begin + at, into, n);
  };
  const stream_reader read_low = [&](std::uint64_t at, std::size_t n, std::uint8_t* into) {
    return file.read_upto_at(layout.raw_offset + at, into, n);
  };
  const parallel_result parallel = decode_crw_parallel(layout, end > begin ? end - begin : 0, read_stream, read_low,
                                                       threads, sink, tuning.parallel_chunk_bytes);
  if (parallel.end == parallel_end::done) return parallel.status;
  if (parallel.end == parallel_end::declined) return decode_serially(file, layout, sink);
  // A buffer could not grow in the run: one thread does the rest.
  skipping_row_sink rest(sink, parallel.delivered);
  if (!rest.ready()) return crw_too_large;
  return decode_serially(file, layout, rest);
}

}  // namespace kelvane
