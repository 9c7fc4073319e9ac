#include "decode/crw_chunks.h"

#include <algorithm>
#include <cstring>

namespace kelvane {

namespace {

struct token_writer {
  std::uint16_t* at;
  void first(int v) { *at++ = static_cast<std::uint16_t>(v); }
  void put(unsigned, unsigned skip, int v) {
    *at++ = static_cast<std::uint16_t>((skip << 11) | (static_cast<unsigned>(v) & 0x7FFu));
  }
  void end() { *at++ = 0; }
  // After a block's codes: the 0 after its last coefficient, unless an end
  // of block wrote it (the block's last token is never its first).
  void close() {
    if (at[-1] != 0) *at++ = 0;
  }
};

// What stopped a block besides its status.
enum class block_fault {
  none,
  no_code,    // the block holds a pattern that begins no code
  no_memory,  // the block's room could not be had: it was not parsed
};

// Room for one more block at the end of b.
bool reserve_block(crw_blocks* b) {
  return b->tokens.reserve(b->token_count + crw_block_tokens, b->token_count) &&
         b->block.reserve(b->count + 1, b->count);
}

// The status of a block the reader has just parsed whole: 0, or where it
// ran past the data's end, why the data ended there.
int data_end_status(const crw_window_reader& bits) {
  if (bits.bits_consumed() <= bits.data_bits()) return 0;
  return bits.ends_at_bad_marker() ? crw_bad_stream : crw_data_ends;
}

// Adds the block whose tokens w wrote after b's to b.
void add_block(crw_blocks* b, token_writer& w) {
  w.close();
  b->block.data()[b->count++].at = static_cast<std::uint32_t>(b->token_count);
  b->token_count = static_cast<std::size_t>(w.at - b->tokens.data());
}

// Parses the next block onto the end of b, as the one-pass decoder checks
// it: 0 or the block's status (*fault: why).
int take_block(crw_window_reader& bits, const crw_code_table& first, const crw_code_table& second, crw_blocks* b,
               block_fault* fault) {
  *fault = block_fault::none;
  if (!reserve_block(b)) {
    *fault = block_fault::no_memory;
    return 0;
  }
  token_writer w{b->tokens.data() + b->token_count};
  // A copy of the reader, which the compiler keeps in registers.
  crw_window_reader r = bits;
  const int s = parse_crw_block(r, first, second, w);
  bits = r;
  if (s != 0) {
    *fault = block_fault::no_code;
    return s;
  }
  if (const int end = data_end_status(bits); end != 0) return end;
  add_block(b, w);
  return 0;
}

// A token's coefficient.
inline int token_value(unsigned token) { return static_cast<int>((token & 0x7FFu) ^ 0x400u) - 0x400; }

// A block's coefficients from its tokens into coef, whose first 64 are 0
// but for the first: a coefficient past the block (after a last skip that
// runs past it) goes to coef[64] to coef[78], which are never read.
inline void expand(const std::uint16_t* t, int* coef) {
  coef[0] = static_cast<std::int16_t>(t[0]);
  unsigned i = 1;
  for (const std::uint16_t* p = t + 1; *p != 0; ++p) {
    const unsigned k = *p;
    i += k >> 11;
    coef[i] = token_value(k);
    ++i;
  }
}

// The values of blocks [from, to) of b, the first at sample number
// first_sample of rows of width, from *v on: on_block(values, seen) after
// each (seen: its values or-ed; false stops the walk). Values are summed in
// unsigned 32 bits: they are the one-pass decoder's until the first value
// outside 0...1023, which the walk is stopped at.
template <class OnBlock>
void walk(const crw_blocks& b, std::size_t from, std::size_t to, std::uint64_t first_sample, std::uint32_t width,
          crw_values* v, OnBlock on_block) {
  std::uint32_t x = static_cast<std::uint32_t>(first_sample % width);
  // Each block's coefficients, read and cleared again by the walk.
  int coef[crw_block_room] = {};
  std::uint32_t values[64];
  std::uint32_t carry = static_cast<std::uint32_t>(v->carry);
  std::uint32_t p0 = static_cast<std::uint32_t>(v->p0);
  std::uint32_t p1 = static_cast<std::uint32_t>(v->p1);
  const std::uint16_t* tokens = b.tokens.data();
  const crw_block* block = b.block.data();
  for (std::size_t k = from; k < to; ++k) {
    expand(tokens + block[k].at, coef);
    carry += static_cast<std::uint32_t>(coef[0]);
    coef[0] = static_cast<int>(carry);
    std::uint32_t seen = 0;
    for (unsigned i = 0; i < 64;) {
      const unsigned run = std::min<std::uint32_t>(64 - i, width - x);
      for (unsigned j = 0; j < run; j += 2) {
        p0 += static_cast<std::uint32_t>(coef[i + j]);
        p1 += static_cast<std::uint32_t>(coef[i + j + 1]);
        coef[i + j] = 0;
        coef[i + j + 1] = 0;
        values[i + j] = p0;
        values[i + j + 1] = p1;
        seen |= p0 | p1;
      }
      i += run;
      x += run;
      if (x == width) {
        x = 0;
        p0 = 512;
        p1 = 512;
      }
    }
    if (!on_block(values, seen)) break;
  }
  v->carry = static_cast<std::int32_t>(carry);
  v->p0 = static_cast<std::int32_t>(p0);
  v->p1 = static_cast<std::int32_t>(p1);
}

// The values after a stitched chunk's blocks: the carry over all their
// first coefficients, the predictors over the last row they start, from
// the blocks' sums (only a block the row starts inside is walked).
void advance_values(const crw_stitched& s, std::uint32_t width, crw_values* v) {
  const crw_blocks& b = *s.blocks;
  const crw_block* block = b.block.data() + s.begin;
  const std::uint16_t* tokens = b.tokens.data();
  const std::uint64_t s0 = 64 * s.first;
  const std::uint64_t s1 = s0 + 64 * std::uint64_t{s.count};
  const std::uint64_t row_start = s1 / width * width;
  std::size_t k = 0;
  if (row_start > s0) {
    const std::size_t inside = static_cast<std::size_t>((row_start - s0) / 64);  // the block the row starts in
    std::uint32_t carry = static_cast<std::uint32_t>(v->carry);
    for (; k < inside; ++k) carry += static_cast<std::uint32_t>(static_cast<std::int16_t>(tokens[block[k].at]));
    v->carry = static_cast<std::int32_t>(carry);
    v->p0 = 512;
    v->p1 = 512;
    if ((row_start - s0) % 64 != 0) {
      walk(b, s.begin + k, s.begin + k + 1, s0 + 64 * std::uint64_t{k}, width, v,
           [](const std::uint32_t*, std::uint32_t) { return true; });
      ++k;
    }
  }
  // The rest lie in one row.
  std::uint32_t carry = static_cast<std::uint32_t>(v->carry);
  std::uint32_t p0 = static_cast<std::uint32_t>(v->p0);
  std::uint32_t p1 = static_cast<std::uint32_t>(v->p1);
  for (; k < s.count; ++k) {
    const std::uint16_t* t = tokens + block[k].at;
    carry += static_cast<std::uint32_t>(static_cast<std::int16_t>(t[0]));
    // The sums of its coefficients 2, 4, ... 62 and 1, 3, ... 63.
    std::uint32_t sum[2] = {0, 0};
    unsigned i = 1;
    for (const std::uint16_t* p = t + 1; *p != 0; ++p) {
      const unsigned token = *p;
      i += token >> 11;
      if (i < 64) sum[i & 1] += static_cast<std::uint32_t>(token_value(token));
      ++i;
    }
    p0 += carry + sum[0];
    p1 += sum[1];
  }
  v->carry = static_cast<std::int32_t>(carry);
  v->p0 = static_cast<std::int32_t>(p0);
  v->p1 = static_cast<std::int32_t>(p1);
}

}  // namespace

void unstuff_crw_window(const std::uint8_t* raw, std::size_t size, std::size_t begin, std::size_t own_end,
                        bool stream_ends, std::uint8_t* clean, crw_window* w) {
  const std::size_t end = stream_ends ? size : (size == 0 ? 0 : size - 1);
  std::size_t k = std::min(begin, end);
  std::size_t n = 0;
  bool marker = false;
  if (k > 0 && k < end && raw[k - 1] == 0xFF && raw[k] == 0x00) ++k;  // stuffing after the chunk before's last byte
  // The bytes up to limit: runs without 0xFF copied whole.
  const auto run_to = [&](std::size_t limit) {
    limit = std::min(limit, end);
    while (k < limit && !marker) {
      const auto* ff = static_cast<const std::uint8_t*>(std::memchr(raw + k, 0xFF, limit - k));
      const std::size_t stop = ff != nullptr ? static_cast<std::size_t>(ff - raw) : limit;
      std::memcpy(clean + n, raw + k, stop - k);
      n += stop - k;
      k = stop;
      if (ff == nullptr) break;
      if (k + 1 < size) {
        if (raw[k + 1] != 0x00) {
          marker = true;
          break;
        }
        clean[n++] = 0xFF;
        k += 2;
      } else {
        clean[n++] = 0xFF;  // the stream's last byte is data
        k += 1;
      }
    }
  };
  run_to(own_end);
  w->own_bytes = n;
  const bool marker_in_own = marker;
  run_to(end);
  std::memset(clean + n, 0, crw_window_padding);
  w->data = clean;
  w->data_bytes = n;
  w->bad_marker = marker;
  w->ends_data = marker || stream_ends;
  w->holds_end = marker_in_own || (stream_ends && end <= own_end);
}

namespace {

// A chunk's parse in progress, block by block.
struct chunk_cursor {
  crw_window_reader bits;
  std::uint64_t end_bit;
  std::uint32_t* starts;
  crw_blocks* blocks;
  std::size_t noted = 0;
  std::uint64_t at = 0;  // where the block being parsed began
  bool noting = false;   // its start is noted
  token_writer w{nullptr};
  unsigned i = 64;  // the next coefficient of the block being parsed; 64: none
  int stop = 0;
  bool out_of_memory = false;

  chunk_cursor(const crw_window& window, std::uint64_t end, std::uint32_t* s, crw_blocks* b)
      : bits(window), end_bit(end), starts(s), blocks(b) {
    bits.seek(0);
    blocks->count = crw_front_blocks;
    blocks->token_count = crw_front_tokens;
  }

  // Begins the next block, its first coefficient taken: false at the
  // chunk's end or when its room cannot be had.
  bool begin_block(const crw_code_table& first) {
    at = bits.bits_consumed();
    if (at >= end_bit) return false;
    noting = noted < crw_noted_blocks;
    if (noting) starts[noted++] = static_cast<std::uint32_t>(at);
    if (!reserve_block(blocks)) {
      out_of_memory = true;
      return false;
    }
    w = token_writer{blocks->tokens.data() + blocks->token_count};
    bits.refill();
    take_crw_first(bits, first, w);
    i = 1;
    return true;
  }

  // Ends the block parsed, s the status of a code that stopped it or 0:
  // false when the parse stops there. Bits that begin no code while block
  // starts are noted make the parse begin again one bit on: it is not the
  // true one.
  bool end_block(int s) {
    i = 64;
    if (s != 0) {
      if (!noting) {
        stop = s;
        return false;
      }
      bits.seek(at + 1);
      blocks->count = crw_front_blocks;
      blocks->token_count = crw_front_tokens;
      noted = 0;
      return true;
    }
    if ((stop = data_end_status(bits)) != 0) return false;
    add_block(blocks, w);
    return true;
  }

  // The rest of the parse alone, from inside a block. The block's codes
  // are taken through copies, which the compiler keeps in registers.
  void finish(const crw_code_table& first, const crw_code_table& second) {
    for (;;) {
      crw_window_reader r = bits;
      unsigned k = i;
      token_writer t = w;
      const int s = take_crw_codes(r, second, k, t);
      bits = r;
      i = k;
      w = t;
      if (!end_block(s) || !begin_block(first)) return;
    }
  }

  void done(crw_chunk_parse* out) const {
    out->noted = noted;
    out->crossing = bits.bits_consumed();
    out->stop = stop;
    out->out_of_memory = out_of_memory;
  }
};

// Two parses side by side, a code of each in turn, while both go on; each
// then finishes alone.
void parse_side_by_side(chunk_cursor& a, chunk_cursor& b, const crw_code_table& first,
                        const crw_code_table& second) {
  bool a_on = a.begin_block(first);
  bool b_on = b.begin_block(first);
  while (a_on && b_on) {
    // Until either block ends or stops, through copies kept in registers.
    crw_window_reader ra = a.bits;
    crw_window_reader rb = b.bits;
    unsigned ia = a.i;
    unsigned ib = b.i;
    token_writer wa = a.w;
    token_writer wb = b.w;
    int sa = 0;
    int sb = 0;
    // Two codes of each a refill.
    for (;;) {
      ra.refill();
      rb.refill();
      sa = take_crw_symbol(ra, second, ia, wa);
      sb = take_crw_symbol(rb, second, ib, wb);
      if (ia >= 64 || ib >= 64 || (sa | sb) != 0) break;
      sa = take_crw_symbol(ra, second, ia, wa);
      sb = take_crw_symbol(rb, second, ib, wb);
      if (ia >= 64 || ib >= 64 || (sa | sb) != 0) break;
    }
    a.bits = ra;
    b.bits = rb;
    a.i = ia;
    b.i = ib;
    a.w = wa;
    b.w = wb;
    if (a.i >= 64 || sa != 0) a_on = a.end_block(sa) && a.begin_block(first);
    if (b.i >= 64 || sb != 0) b_on = b.end_block(sb) && b.begin_block(first);
  }
  if (a_on) a.finish(first, second);
  if (b_on) b.finish(first, second);
}

}  // namespace

void parse_crw_chunks(const crw_chunk_job* jobs, std::size_t count, const crw_code_table& first,
                      const crw_code_table& second) {
  chunk_cursor a(*jobs[0].window, jobs[0].end_bit, jobs[0].starts, jobs[0].blocks);
  if (count == 1) {
    if (a.begin_block(first)) a.finish(first, second);
    a.done(jobs[0].out);
    return;
  }
  chunk_cursor b(*jobs[1].window, jobs[1].end_bit, jobs[1].starts, jobs[1].blocks);
  parse_side_by_side(a, b, first, second);
  a.done(jobs[0].out);
  b.done(jobs[1].out);
}

stitch_result stitch_crw_chunk(const crw_window& w, std::uint64_t end_bit, const crw_chunk_parse& parse,
                               const std::uint32_t* starts, crw_blocks& own, crw_blocks& lead_in,
                               const crw_code_table& first, const crw_code_table& second, std::uint32_t width,
                               std::uint64_t total, crw_truth* t, crw_stitched* out) {
  const std::uint64_t remaining = total - t->blocks;
  out->first = t->blocks;
  out->values = t->values;
  out->blocks = &lead_in;
  out->begin = 0;
  out->count = 0;
  lead_in.count = 0;
  lead_in.token_count = 0;
  crw_window_reader bits(w);
  // A window that holds less than the chunk before saw (the input changed
  // under the run) is entered at its end.
  bits.seek(std::min<std::uint64_t>(t->bit - 8 * t->clean_begin, 8 * std::uint64_t{w.data_bytes}));
  constexpr stitch_result no_memory{0, true};
  int status = 0;
  block_fault fault = block_fault::none;
  // Until the true parse begins a block where the chunk's parse began one,
  // or passes the last noted start.
  std::size_t j = 0;
  bool met = false;
  for (;;) {
    const std::uint64_t pos = bits.bits_consumed();
    while (j < parse.noted && starts[j] < pos) ++j;
    if (j == parse.noted) break;
    if (starts[j] == pos) {
      met = true;
      break;
    }
    if (lead_in.count == remaining) break;
    if ((status = take_block(bits, first, second, &lead_in, &fault)) != 0 || fault == block_fault::no_memory) break;
  }
  if (fault == block_fault::no_memory) return no_memory;
  if (status == 0 && met) {
    if (parse.out_of_memory) return no_memory;
    const std::size_t m = lead_in.count;
    const std::size_t at = crw_front_blocks + j;  // the chunk's block at the meeting
    const std::size_t own_count = static_cast<std::size_t>(std::min<std::uint64_t>(own.count - at, remaining - m));
    // Where the chunk's tokens from the meeting on begin (the meeting may
    // be at the block its parse stopped at, which has none).
    const std::size_t from = at < own.count ? own.block.data()[at].at : own.token_count;
    if (m <= at && lead_in.token_count <= from) {
      // The true parse's own blocks go just before the meeting, over the
      // chunk's blocks there or into the room in front of them.
      const std::size_t base = from - lead_in.token_count;
      std::copy(lead_in.tokens.data(), lead_in.tokens.data() + lead_in.token_count, own.tokens.data() + base);
      for (std::size_t k = 0; k < m; ++k) {
        crw_block& to = own.block.data()[at - m + k];
        to = lead_in.block.data()[k];
        to.at = static_cast<std::uint32_t>(to.at + base);
      }
      out->blocks = &own;
      out->begin = at - m;
    } else {
      // Seldom: the true parse took many more blocks to meet than the
      // chunk's; the chunk's blocks go after its own.
      const std::size_t to = at + own_count < own.count ? own.block.data()[at + own_count].at : own.token_count;
      if (!lead_in.tokens.reserve(lead_in.token_count + (to - from), lead_in.token_count) ||
          !lead_in.block.reserve(m + own_count, m))
        return no_memory;
      std::copy(own.tokens.data() + from, own.tokens.data() + to, lead_in.tokens.data() + lead_in.token_count);
      for (std::size_t k = 0; k < own_count; ++k) {
        crw_block& moved = lead_in.block.data()[m + k];
        moved = own.block.data()[at + k];
        moved.at = static_cast<std::uint32_t>(moved.at - from + lead_in.token_count);
      }
      lead_in.token_count += to - from;
      lead_in.count = m + own_count;
    }
    out->count = m + own_count;
    t->bit = 8 * t->clean_begin + parse.crossing;
    if (out->count < remaining && parse.stop != 0) status = parse.stop;
  } else {
    // No meeting: the true parse goes through the chunk itself.
    if (status == 0)
      while (bits.bits_consumed() < end_bit && lead_in.count < remaining)
        if ((status = take_block(bits, first, second, &lead_in, &fault)) != 0 || fault == block_fault::no_memory)
          break;
    if (fault == block_fault::no_memory) return no_memory;
    out->count = lead_in.count;
    t->bit = 8 * t->clean_begin + bits.bits_consumed();
  }
  t->blocks += out->count;
  t->clean_begin += w.own_bytes;
  advance_values(*out, width, &t->values);
  return {status, false};
}

namespace {

// put_crw_samples for one kind of output: with or without low bits, and
// with the raise of this width's darkest 12-bit values.
template <bool low_bits, bool raise_dark>
std::size_t put_samples(const crw_stitched& s, std::size_t from, std::size_t to, const crw_output& o,
                        const std::uint8_t* low, crw_values* v, output_sample* out, bool* out_of_range) {
  const plane_geometry& g = *o.geometry;
  const std::uint32_t width = o.width;
  const std::uint64_t first_sample = 64 * (s.first + (from - s.begin));
  std::uint64_t sample = first_sample;
  std::uint32_t y = static_cast<std::uint32_t>(first_sample / width);
  std::uint32_t x = static_cast<std::uint32_t>(first_sample % width);
  output_sample* w = out;
  const output_sample* table = o.table;
  const std::uint32_t plane_end = 2 * g.out_width;
  const unsigned step = g.whole_mosaic ? 1 : 2;
  const unsigned offset = g.whole_mosaic ? 0 : g.column_offset;
  bool fault = false;
  walk(*s.blocks, from, to, first_sample, width, v, [&](const std::uint32_t* values, std::uint32_t seen) {
    if (seen > 1023) {
      fault = true;
      return false;
    }
    for (unsigned i = 0; i < 64;) {
      const unsigned run = std::min<std::uint32_t>(64 - i, width - x);
      if (g.keeps_row(y)) {
        // Runs start on even columns; a plane's columns stop at its width.
        const unsigned end = g.whole_mosaic ? run : std::min<std::uint32_t>(run, plane_end > x ? plane_end - x : 0);
        const std::uint64_t base = sample + i - first_sample;  // low-bits sample number of the run's first
        for (unsigned k = offset; k < end; k += step) {
          auto val = static_cast<std::uint16_t>(values[i + k]);
          if constexpr (low_bits) {
            const std::uint64_t n = base + k;
            val = static_cast<std::uint16_t>(val * 4 + ((low[n / 4] >> (2 * (n % 4))) & 3u));
            if constexpr (raise_dark)
              if (val < 512) val = static_cast<std::uint16_t>(val + 2);
          }
          *w++ = table[val];
        }
      }
      i += run;
      x += run;
      if (x == width) {
        x = 0;
        ++y;
      }
    }
    sample += 64;
    return true;
  });
  *out_of_range = fault;
  return static_cast<std::size_t>(w - out);
}

}  // namespace

std::size_t put_crw_samples(const crw_stitched& s, std::size_t from, std::size_t to, const crw_output& o,
                            const std::uint8_t* low, crw_values* v, output_sample* out, bool* out_of_range) {
  // The cameras of this width store their darkest 12-bit values 2 too low.
  if (!o.low_bits) return put_samples<false, false>(s, from, to, o, low, v, out, out_of_range);
  if (o.width == 2672) return put_samples<true, true>(s, from, to, o, low, v, out, out_of_range);
  return put_samples<true, false>(s, from, to, o, low, v, out, out_of_range);
}

}  // namespace kelvane
