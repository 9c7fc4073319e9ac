#include "decode/nef_chunks.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "decode/nef_rows.h"

namespace kelvane {

namespace {

// The n values of a run of a row that begins on an even column, summed
// along its two colour chains from *a (even columns) and *b (odd ones),
// OR-ed together; *a and *b move on to the chains' last values. The values
// no output keeps are looked at only for the sample depth, so they are
// summed eight at a time where the processor can.
std::uint16_t chain_values_or(std::uint16_t* a, std::uint16_t* b, const std::int16_t* d, std::size_t n) {
  std::uint16_t any = 0;
  std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  if (n >= 8) {
    // Lanes alternate between the chains; two shifted adds make each lane
    // the sum of its chain's differences so far, the carry adds the chain's
    // value before them.
    __m128i carry = _mm_set_epi16(static_cast<short>(*b), static_cast<short>(*a), static_cast<short>(*b),
                                  static_cast<short>(*a), static_cast<short>(*b), static_cast<short>(*a),
                                  static_cast<short>(*b), static_cast<short>(*a));
    const __m128i high_half = _mm_set_epi32(-1, -1, 0, 0);
    __m128i seen = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      v = _mm_add_epi16(v, _mm_slli_epi64(v, 32));  // the pairs summed within each half
      v = _mm_add_epi16(v, _mm_and_si128(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 3, 3)), high_half));
      v = _mm_add_epi16(v, carry);
      seen = _mm_or_si128(seen, v);
      carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
    }
    seen = _mm_or_si128(seen, _mm_srli_si128(seen, 8));
    seen = _mm_or_si128(seen, _mm_srli_si128(seen, 4));
    seen = _mm_or_si128(seen, _mm_srli_si128(seen, 2));
    any = static_cast<std::uint16_t>(_mm_cvtsi128_si32(seen));
    *a = static_cast<std::uint16_t>(_mm_extract_epi16(carry, 0));
    *b = static_cast<std::uint16_t>(_mm_extract_epi16(carry, 1));
  }
#endif
  std::uint16_t x = *a;
  std::uint16_t y = *b;
  for (; i + 1 < n; i += 2) {
    x = static_cast<std::uint16_t>(x + d[i]);
    y = static_cast<std::uint16_t>(y + d[i + 1]);
    any |= x | y;
  }
  if (i < n) {
    x = static_cast<std::uint16_t>(x + d[i]);
    any |= x;
  }
  *a = x;
  *b = y;
  return any;
}

// Calls piece(y, x0, x1, d) for each row piece of the n samples that begin
// at sample number first, the differences of columns [x0, x1) of row y at d.
template <class Piece>
void for_each_piece(std::uint64_t first, std::uint32_t width, const std::int16_t* d, std::size_t n, Piece piece) {
  std::uint64_t y = first / width;
  std::uint32_t x = static_cast<std::uint32_t>(first % width);
  while (n != 0) {
    const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::size_t>(n, width - x));
    piece(static_cast<std::uint32_t>(y), x, x + k, d);
    d += k;
    n -= k;
    x += k;
    if (x == width) {
      x = 0;
      ++y;
    }
  }
}

// A reader of a window, at stream bit bit.
bit_reader reader_at(const chunk_window& w, std::uint64_t bit) {
  bit_reader bits(w.data, w.size);
  bits.seek_bit(bit - 8 * w.first_byte);
  return bits;
}

std::uint64_t position(const chunk_window& w, const bit_reader& bits) { return 8 * w.first_byte + bits.bit_position(); }

// A stream that ends early because the input was cut is a short stream.
int cut_status(const chunk_window& w, int status) {
  return w.cut && status == nef_incomplete ? nef_short_stream : status;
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

// The first symbols one at a time, noting where each starts.
parse_cursor parse_front(const chunk_place& place, const code_entry* table, std::uint32_t* starts,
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
  for (; noted < noted_starts; ++noted) {
    const std::uint64_t at = p.bits.bit_position();
    if (at >= p.end) break;
    starts[noted] = static_cast<std::uint32_t>(at - begin);
    p.bits.refill();
    if ((p.stop = take_difference(p.bits, table, &d)) != 0) {
      ++noted;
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
void parse_rest(parse_cursor& p, const code_entry* table) {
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
      if ((p.stop = take_difference(bits, table, &d)) != 0) {
        p.going = false;
        break;
      }
      out[n++] = static_cast<std::int16_t>(d);
      if (bits.bit_position() >= p.end) {
        p.going = false;
        break;
      }
      if ((p.stop = take_difference(bits, table, &d)) != 0) {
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

// Two parses side by side, while both are well short of their ends. Each
// stops two symbols' bits before its end (or at a symbol that fails, which
// fails again where parse_rest takes over).
void parse_side_by_side(parse_cursor& p, parse_cursor& q, const code_entry* table) {
  constexpr std::uint64_t margin = 2 * longest_sample_bits;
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
      const int sa = take_difference(a, table, &da);
      const int sb = take_difference(b, table, &db);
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

void parse_done(const chunk_place& place, const parse_cursor& p, chunk_parse* out) {
  out->symbols = p.n;
  out->crossing = position(place.window, p.bits);
  out->stop = p.stop;
  out->out_of_memory = p.out_of_memory;
}

}  // namespace

void parse_chunks(const chunk_place* places, std::size_t count, const code_entry* table,
                  std::uint32_t* const* starts, raw_buffer<std::int16_t>* const* differences, chunk_parse* out) {
  parse_cursor a = parse_front(places[0], table, starts[0], differences[0], &out[0].noted);
  if (count == 1) {
    parse_rest(a, table);
    parse_done(places[0], a, &out[0]);
    return;
  }
  parse_cursor b = parse_front(places[1], table, starts[1], differences[1], &out[1].noted);
  parse_side_by_side(a, b, table);
  parse_rest(a, table);
  parse_rest(b, table);
  parse_done(places[0], a, &out[0]);
  parse_done(places[1], b, &out[1]);
}

int stitch_chunk(const chunk_place& place, const chunk_parse& parse, const std::uint32_t* starts,
                 raw_buffer<std::int16_t>& differences, raw_buffer<std::int16_t>& lead_in, const code_entry* table,
                 std::uint32_t width, std::uint64_t samples, true_parse* t, stitched_chunk* out) {
  const chunk_window& w = place.window;
  const std::uint64_t begin = place.begin_bit;
  const std::uint64_t remaining = samples - t->samples;
  out->first = t->samples;
  out->state = t->state;
  bit_reader bits = reader_at(w, t->bit);
  int status = 0;
  // One true symbol into buffer at *n; false when it stops the parse
  // (status set) or the image is complete.
  const auto step = [&](raw_buffer<std::int16_t>& buffer, std::size_t* n) {
    if (*n == remaining) return false;
    bits.refill();
    int d = 0;
    if ((status = take_difference(bits, table, &d)) != 0) return false;
    if (*n == buffer.capacity() && !buffer.reserve(*n + 1, *n)) {
      status = chunk_out_of_memory;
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
  if (status != 0) return cut_status(w, status);
  if (met) {
    if (parse.out_of_memory) return chunk_out_of_memory;
    // From the meeting on, the chunk's own differences are the true ones;
    // the true parse's own go just before them, which moves them on in the
    // rare case that it took more symbols to meet than the chunk's.
    const std::size_t own_count = static_cast<std::size_t>(std::min<std::uint64_t>(parse.symbols - j, remaining - m));
    out->count = m + own_count;
    if (m > j) {
      if (!differences.reserve(out->count, parse.symbols)) return chunk_out_of_memory;
      std::copy_backward(differences.data() + j, differences.data() + j + own_count, differences.data() + out->count);
      j = m;
    }
    std::copy(lead_in.data(), lead_in.data() + m, differences.data() + (j - m));
    out->begin = j - m;
    t->bit = parse.crossing;
    if (out->count < remaining && parse.stop != 0) return cut_status(w, parse.stop);
  } else {
    // No meeting: the true parse goes through the chunk itself.
    if (!differences.reserve(m, 0)) return chunk_out_of_memory;
    std::copy(lead_in.data(), lead_in.data() + m, differences.data());
    while (position(w, bits) < place.end_bit && step(differences, &m)) {
    }
    if (status != 0) return cut_status(w, status);
    out->count = m;
    out->begin = 0;
    t->bit = position(w, bits);
  }
  t->samples += out->count;
  advance_predictor(&t->state, out->first, width, differences.data() + out->begin, out->count);
  return 0;
}

void advance_predictor(predictor* p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
                       std::size_t n) {
  // Only the first two columns of each row change the lead values, and
  // only a row left unfinished needs its chains.
  for_each_piece(first, width, differences, n, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                                    const std::int16_t* d) {
    std::uint16_t* lead = p->lead[y & 1];
    for (std::uint32_t x = x0; x < std::min(x1, 2u); ++x) {
      lead[x] = static_cast<std::uint16_t>(lead[x] + d[x - x0]);
      p->left[x] = lead[x];
    }
    if (x1 == width) return;  // the next row starts its chains afresh
    for (std::uint32_t x = std::max(x0, 2u); x < x1; ++x)
      p->left[x & 1] = static_cast<std::uint16_t>(p->left[x & 1] + d[x - x0]);
  });
}

std::size_t put_samples(predictor p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
                        std::size_t n, const plane_geometry& g, const output_sample* lut, output_sample* out,
                        std::uint16_t* seen) {
  output_sample* o = out;
  std::uint16_t any = 0;  // every value, kept or not, OR-ed together
  for_each_piece(first, width, differences, n, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                                    const std::int16_t* d) {
    std::uint16_t* lead = p.lead[y & 1];
    const bool kept = g.keeps_row(y);
    const bool all = kept && g.whole_mosaic;
    // A plane: one colour chain of the row, its columns below plane_end
    // (none in a row the output does not keep).
    const std::uint32_t c = g.column_offset;
    const std::uint32_t plane_end = kept && !all ? 2 * g.out_width : 0;
    std::uint32_t x = x0;
    for (; x < std::min(x1, 2u); ++x) {
      lead[x] = static_cast<std::uint16_t>(lead[x] + d[x - x0]);
      p.left[x] = lead[x];
      any |= lead[x];
      if (all || (x == c && x < plane_end)) *o++ = lut[lead[x]];
    }
    std::uint16_t a = p.left[0];
    std::uint16_t b = p.left[1];
    if (all) {
      if (x < x1 && (x & 1) != 0) {
        b = static_cast<std::uint16_t>(b + d[x - x0]);
        any |= b;
        *o++ = lut[b];
        ++x;
      }
      for (; x + 1 < x1; x += 2) {
        a = static_cast<std::uint16_t>(a + d[x - x0]);
        b = static_cast<std::uint16_t>(b + d[x + 1 - x0]);
        any |= a | b;
        o[0] = lut[a];
        o[1] = lut[b];
        o += 2;
      }
      if (x < x1) {
        a = static_cast<std::uint16_t>(a + d[x - x0]);
        any |= a;
        *o++ = lut[a];
      }
    } else {
      std::uint16_t v = c != 0 ? b : a;
      const std::uint32_t kept_from = (x & 1) != c ? x + 1 : x;
      // Every value of both chains, for the depth, before any output
      // sample is written over the differences.
      for (std::uint32_t k = x; k < x1 && (k & 1) != 0; ++k) {
        b = static_cast<std::uint16_t>(b + d[k - x0]);
        any |= b;
        ++x;
      }
      if (x < x1) any |= chain_values_or(&a, &b, d + (x - x0), x1 - x);
      // The kept colour's chain, its columns below plane_end.
      const std::uint32_t end = std::min(x1, plane_end);
      for (std::uint32_t k = kept_from; k < end; k += 2) {
        v = static_cast<std::uint16_t>(v + d[k - x0]);
        *o++ = lut[v];
      }
    }
    p.left[0] = a;
    p.left[1] = b;
  });
  if (seen != nullptr) *seen |= any;
  return static_cast<std::size_t>(o - out);
}

}  // namespace kelvane
