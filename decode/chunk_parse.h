#pragma once
// The parse and the stitch of decode/chunk_steps.h, written once over a
// code policy (see there); each format's chunk file makes its own from them.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "decode/bit_reader.h"
#include "decode/chunk_steps.h"

namespace kelvane::chunk_detail {

// A reader of a window, at stream bit bit.
inline bit_reader reader_at(const chunk_window& w, std::uint64_t bit) {
  bit_reader bits(w.data, w.size);
  bits.seek_bit(bit - 8 * w.first_byte);
  return bits;
}

inline std::uint64_t position(const chunk_window& w, const bit_reader& bits) {
  return 8 * w.first_byte + bits.bit_position();
}

// A parse in progress.
struct parse_cursor {
  bit_reader bits{nullptr, 0};
  std::uint64_t end = 0;  // bit within the window where it stops
  raw_buffer<std::int16_t>* buffer = nullptr;
  std::size_t n = 0;
  int stop = 0;
  bool going = true;
  bool out_of_memory = false;
};

// The first symbols one at a time, noting where each starts; bits that
// begin no code make the parse begin again one bit on, forgetting them,
// where the code says so.
template <class Code>
parse_cursor parse_front(const chunk_place& place, const typename Code::entry* table, std::uint32_t* starts,
                         raw_buffer<std::int16_t>* differences, std::size_t* noted_out) {
  const chunk_window& w = place.window;
  parse_cursor p;
  // Bit positions within the window.
  const std::uint64_t begin = place.begin_bit - 8 * w.first_byte;
  p.end = place.end_bit == ~std::uint64_t{0} ? place.end_bit : place.end_bit - 8 * w.first_byte;
  p.bits = reader_at(w, place.begin_bit);
  p.buffer = differences;
  std::size_t noted = 0;
  int d = 0;
  while (noted < noted_starts) {
    const std::uint64_t at = p.bits.bit_position();
    if (at >= p.end) break;
    p.bits.refill();
    const int s = Code::take(p.bits, table, &d);
    if (Code::restarts_at(s)) {
      // No code begins here: this parse is not the true one.
      p.bits.seek_bit(at + 1);
      p.n = 0;
      noted = 0;
      continue;
    }
    starts[noted++] = static_cast<std::uint32_t>(at - begin);
    if (s != 0) {
      p.stop = s;
      break;
    }
    if (p.n == p.buffer->capacity() && !p.buffer->reserve(p.n + 1, p.n)) {
      p.out_of_memory = true;
      break;
    }
    p.buffer->data()[p.n++] = static_cast<std::int16_t>(d);
  }
  *noted_out = noted;
  p.going = p.stop == 0 && !p.out_of_memory && noted == noted_starts;
  return p;
}

// The rest of a parse, alone: two symbols per refill (one refill leaves at
// least 56 bits, or all the stream has left).
template <class Code>
void parse_rest(parse_cursor& p, const typename Code::entry* table) {
  static_assert(2 * Code::longest_sample_bits <= 56, "two samples per refill");
  bit_reader bits = p.bits;
  std::size_t n = p.n;
  int d = 0;
  while (p.going) {
    if (n + 2 > p.buffer->capacity() && !p.buffer->reserve(n + 2, n)) {
      p.out_of_memory = true;
      break;
    }
    std::int16_t* out = p.buffer->data();
    const std::size_t room = p.buffer->capacity() - 1;
    while (n < room) {
      if (bits.bit_position() >= p.end) {
        p.going = false;
        break;
      }
      bits.refill();
      if ((p.stop = Code::take(bits, table, &d)) != 0) {
        p.going = false;
        break;
      }
      out[n++] = static_cast<std::int16_t>(d);
      if (bits.bit_position() >= p.end) {
        p.going = false;
        break;
      }
      if ((p.stop = Code::take(bits, table, &d)) != 0) {
        p.going = false;
        break;
      }
      out[n++] = static_cast<std::int16_t>(d);
    }
  }
  p.going = false;
  p.bits = bits;
  p.n = n;
}

// Two parses side by side, while both are well short of their ends, which
// keeps the processor busier than one chain of dependent steps. Each stops
// two symbols' bits before its end, or at a symbol that fails (which fails
// again where parse_rest takes over: a failing symbol takes no bits).
template <class Code>
void parse_side_by_side(parse_cursor& p, parse_cursor& q, const typename Code::entry* table) {
  constexpr std::uint64_t margin = 2 * Code::longest_sample_bits;
  const std::uint64_t p_limit = p.end > margin ? p.end - margin : 0;
  const std::uint64_t q_limit = q.end > margin ? q.end - margin : 0;
  bit_reader a = p.bits;
  bit_reader b = q.bits;
  std::size_t na = p.n;
  std::size_t nb = q.n;
  for (bool going = p.going && q.going; going;) {
    if ((na + 2 > p.buffer->capacity() && !p.buffer->reserve(na + 2, na)) ||
        (nb + 2 > q.buffer->capacity() && !q.buffer->reserve(nb + 2, nb)))
      break;  // parse_rest finds the same
    std::int16_t* out_a = p.buffer->data();
    std::int16_t* out_b = q.buffer->data();
    // One symbol of each; false when either fails (the other's is kept).
    const auto one_each = [&] {
      int da = 0;
      int db = 0;
      const int sa = Code::take(a, table, &da);
      const int sb = Code::take(b, table, &db);
      if (sa == 0) out_a[na++] = static_cast<std::int16_t>(da);
      if (sb == 0) out_b[nb++] = static_cast<std::int16_t>(db);
      return (sa | sb) == 0;
    };
    const std::size_t rounds = std::min(p.buffer->capacity() - na, q.buffer->capacity() - nb) / 2;
    for (std::size_t r = 0; r < rounds; ++r) {
      if (a.bit_position() >= p_limit || b.bit_position() >= q_limit) {
        going = false;
        break;
      }
      a.refill();
      b.refill();
      if (!one_each() || !one_each()) {
        going = false;
        break;
      }
    }
  }
  p.bits = a;
  q.bits = b;
  p.n = na;
  q.n = nb;
}

inline void parse_done(const chunk_place& place, const parse_cursor& p, chunk_parse* out) {
  out->symbols = p.n;
  out->crossing = position(place.window, p.bits);
  out->stop = p.stop;
  out->out_of_memory = p.out_of_memory;
}

}  // namespace kelvane::chunk_detail

namespace kelvane {

// Parses count chunks (1 or 2; two are parsed side by side, which keeps the
// processor busier than one chain of dependent steps).
template <class Code>
void parse_chunks_with(const chunk_place* places, std::size_t count, const typename Code::entry* table,
                       std::uint32_t* const* starts, raw_buffer<std::int16_t>* const* differences, chunk_parse* out) {
  using namespace chunk_detail;
  parse_cursor a = parse_front<Code>(places[0], table, starts[0], differences[0], &out[0].noted);
  if (count == 1) {
    parse_rest<Code>(a, table);
    parse_done(places[0], a, &out[0]);
    return;
  }
  parse_cursor b = parse_front<Code>(places[1], table, starts[1], differences[1], &out[1].noted);
  parse_side_by_side<Code>(a, b, table);
  parse_rest<Code>(a, table);
  parse_rest<Code>(b, table);
  parse_done(places[0], a, &out[0]);
  parse_done(places[1], b, &out[1]);
}

// The true parse through one parsed chunk of an image of width x `samples`
// samples: its true differences end up in differences from out->begin on
// (out->count of them), lead_in is working room; *t moves past them, and
// its predictor with them. When the true parse stops in the chunk, what it
// stitched before the symbol it stops at is stitched all the same.
template <class Code>
stitch_result stitch_chunk_with(const chunk_place& place, const chunk_parse& parse, const std::uint32_t* starts,
                                raw_buffer<std::int16_t>& differences, raw_buffer<std::int16_t>& lead_in,
                                const typename Code::entry* table, std::uint32_t width, std::uint64_t samples,
                                true_parse* t, stitched_chunk* out) {
  using namespace chunk_detail;
  constexpr stitch_result no_memory{0, true};
  const chunk_window& w = place.window;
  const std::uint64_t begin = place.begin_bit;
  const std::uint64_t remaining = samples - t->samples;
  out->first = t->samples;
  out->state = t->state;
  out->begin = 0;
  out->count = 0;
  bit_reader bits = reader_at(w, t->bit);
  int status = 0;
  bool grown = true;  // false when a buffer could not grow
  // One true symbol into buffer at *n; false when it stops the parse
  // (status set, or grown cleared) or the image is complete.
  const auto step = [&](raw_buffer<std::int16_t>& buffer, std::size_t* n) {
    if (*n == remaining) return false;
    bits.refill();
    int d = 0;
    if ((status = Code::take(bits, table, &d)) != 0) return false;
    if (*n == buffer.capacity() && !buffer.reserve(*n + 1, *n)) {
      grown = false;
      return false;
    }
    buffer.data()[(*n)++] = static_cast<std::int16_t>(d);
    return true;
  };
  // Until the true parse starts a symbol where the chunk's parse started
  // one, or passes the last noted start.
  std::size_t m = 0;
  std::size_t j = 0;
  bool met = false;
  for (;;) {
    const std::uint64_t pos = position(w, bits);
    while (j < parse.noted && begin + starts[j] < pos) ++j;
    if (j == parse.noted) break;
    if (begin + starts[j] == pos) {
      met = true;
      break;
    }
    if (!step(lead_in, &m)) break;
  }
  if (!grown) return no_memory;
  if (status == 0 && met) {
    if (parse.out_of_memory) return no_memory;
    // From the meeting on, the chunk's own differences are the true ones;
    // the true parse's own go just before them, which moves them on in the
    // rare case that it took more symbols to meet than the chunk's.
    const std::size_t own_count = static_cast<std::size_t>(std::min<std::uint64_t>(parse.symbols - j, remaining - m));
    out->count = m + own_count;
    if (m > j) {
      if (!differences.reserve(out->count, parse.symbols)) return no_memory;
      std::copy_backward(differences.data() + j, differences.data() + j + own_count, differences.data() + out->count);
      j = m;
    }
    std::copy(lead_in.data(), lead_in.data() + m, differences.data() + (j - m));
    out->begin = j - m;
    t->bit = parse.crossing;
    if (out->count < remaining && parse.stop != 0) status = parse.stop;
  } else {
    // No meeting (or the true parse stopped before it): the true parse goes
    // through the chunk itself.
    if (!differences.reserve(m, 0)) return no_memory;
    std::copy(lead_in.data(), lead_in.data() + m, differences.data());
    if (status == 0)
      while (position(w, bits) < place.end_bit && step(differences, &m)) {
      }
    if (!grown) return no_memory;
    out->count = m;
    t->bit = position(w, bits);
  }
  t->samples += out->count;
  advance_predictor(&t->state, out->first, width, differences.data() + out->begin, out->count);
  return {status != 0 && w.cut ? Code::cut_status(status) : status, false};
}

}  // namespace kelvane
