#include "decode/pef_chunks.h"

#include <algorithm>

namespace kelvane {

namespace {

// Calls piece(y, x0, x1, d) for each row piece of the n samples from sample
// number first, the differences of columns [x0, x1) of row y at d.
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

bit_reader reader_at(const chunk_window& w, std::uint64_t bit) {
  bit_reader bits(w.data, w.size);
  bits.seek_bit(bit - 8 * w.first_byte);
  return bits;
}

std::uint64_t position(const chunk_window& w, const bit_reader& bits) { return 8 * w.first_byte + bits.bit_position(); }

}  // namespace

void parse_pef_chunk(const chunk_place& place, const pef_entry* table, std::uint32_t* starts,
                     raw_buffer<std::int16_t>* differences, chunk_parse* out) {
  const chunk_window& w = place.window;
  // Bit positions within the window.
  const std::uint64_t begin = place.begin_bit - 8 * w.first_byte;
  const std::uint64_t end = place.end_bit == ~std::uint64_t{0} ? place.end_bit : place.end_bit - 8 * w.first_byte;
  bit_reader bits = reader_at(w, place.begin_bit);
  std::size_t n = 0;
  std::size_t noted = 0;
  int stop = 0;
  bool out_of_memory = false;
  int d = 0;
  // The first symbols one at a time, noting where each starts.
  bool going = true;
  while (noted < noted_starts) {
    const std::uint64_t at = bits.bit_position();
    if (at >= end) {
      going = false;
      break;
    }
    bits.refill();
    const int s = take_pef_difference(bits, table, &d);
    if (s == pef_bad_stream) {
      // No code begins here: this parse is not the true one.
      bits.seek_bit(at + 1);
      n = 0;
      noted = 0;
      continue;
    }
    starts[noted++] = static_cast<std::uint32_t>(at - begin);
    if (s != 0) {
      stop = s;
      going = false;
      break;
    }
    if (n == differences->capacity() && !differences->reserve(n + 1, n)) {
      out_of_memory = true;
      going = false;
      break;
    }
    differences->data()[n++] = static_cast<std::int16_t>(d);
  }
  // The rest: two symbols per refill (one refill leaves at least 56 bits, or
  // all the stream has left).
  while (going) {
    if (n + 2 > differences->capacity() && !differences->reserve(n + 2, n)) {
      out_of_memory = true;
      break;
    }
    std::int16_t* o = differences->data();
    const std::size_t room = differences->capacity() - 1;
    while (n < room) {
      if (bits.bit_position() >= end) {
        going = false;
        break;
      }
      bits.refill();
      if ((stop = take_pef_difference(bits, table, &d)) != 0) {
        going = false;
        break;
      }
      o[n++] = static_cast<std::int16_t>(d);
      if (bits.bit_position() >= end) {
        going = false;
        break;
      }
      if ((stop = take_pef_difference(bits, table, &d)) != 0) {
        going = false;
        break;
      }
      o[n++] = static_cast<std::int16_t>(d);
    }
  }
  out->symbols = n;
  out->noted = noted;
  out->crossing = position(w, bits);
  out->stop = stop;
  out->out_of_memory = out_of_memory;
}

int stitch_pef_chunk(const chunk_place& place, const chunk_parse& parse, const std::uint32_t* starts,
                     raw_buffer<std::int16_t>& differences, raw_buffer<std::int16_t>& lead_in,
                     const pef_entry* table, std::uint32_t width, std::uint64_t samples, true_parse* t,
                     stitched_chunk* out) {
  const chunk_window& w = place.window;
  const std::uint64_t begin = place.begin_bit;
  const std::uint64_t remaining = samples - t->samples;
  out->first = t->samples;
  out->state = t->state;
  out->begin = 0;
  out->count = 0;
  bit_reader bits = reader_at(w, t->bit);
  int status = 0;
  // One true symbol into buffer at *n; false when it stops the parse
  // (status set) or the image is complete.
  const auto step = [&](raw_buffer<std::int16_t>& buffer, std::size_t* n) {
    if (*n == remaining) return false;
    bits.refill();
    int d = 0;
    if ((status = take_pef_difference(bits, table, &d)) != 0) return false;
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
  if (status == chunk_out_of_memory) return status;
  if (status == 0 && met) {
    if (parse.out_of_memory) return chunk_out_of_memory;
    // From the meeting on, the chunk's own differences are the true ones;
    // the true parse's own go just before them.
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
    if (out->count < remaining && parse.stop != 0) status = parse.stop;
  } else {
    // No meeting (or the true parse stopped before it): the true parse goes
    // through the chunk itself.
    if (!differences.reserve(m, 0)) return chunk_out_of_memory;
    std::copy(lead_in.data(), lead_in.data() + m, differences.data());
    if (status == 0)
      while (position(w, bits) < place.end_bit && step(differences, &m)) {
      }
    if (status == chunk_out_of_memory) return status;
    out->count = m;
    t->bit = position(w, bits);
  }
  t->samples += out->count;
  advance_pef_predictor(&t->state, out->first, width, differences.data() + out->begin, out->count);
  return status;
}

void advance_pef_predictor(predictor* p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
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

std::size_t put_pef_samples(predictor p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
                            std::size_t n, std::uint32_t max, const plane_geometry& g, const output_sample* table,
                            output_sample* out, bool* out_of_range) {
  // Values are summed in 16 bits: one that leaves 0 .. max from a value
  // inside it (|difference| <= max) lands above max either way. Each sample
  // is written only after its own difference is read.
  output_sample* o = out;
  std::uint32_t seen = 0;
  // One row piece; keep(x): whether column x goes out.
  const auto run = [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const std::int16_t* d, auto keep) {
    std::uint16_t* lead = p.lead[y & 1];
    std::uint16_t v[2] = {p.left[0], p.left[1]};
    std::uint32_t x = x0;
    for (; x < std::min(x1, 2u); ++x) {
      lead[x] = static_cast<std::uint16_t>(lead[x] + d[x - x0]);
      v[x] = lead[x];
      seen |= v[x];
      if (keep(x)) *o++ = table[v[x]];
    }
    for (; x < x1; ++x) {
      std::uint16_t& c = v[x & 1];
      c = static_cast<std::uint16_t>(c + d[x - x0]);
      seen |= c;
      if (keep(x)) *o++ = table[c];
    }
    p.left[0] = v[0];
    p.left[1] = v[1];
  };
  for_each_piece(first, width, differences, n, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                                    const std::int16_t* d) {
    if (!g.keeps_row(y)) {
      run(y, x0, x1, d, [](std::uint32_t) { return false; });
    } else if (g.whole_mosaic) {
      run(y, x0, x1, d, [](std::uint32_t) { return true; });
    } else {
      const std::uint32_t c = g.column_offset;
      const std::uint32_t end = 2 * g.out_width;
      run(y, x0, x1, d, [c, end](std::uint32_t x) { return (x & 1) == c && x < end; });
    }
  });
  *out_of_range = seen > max;
  return static_cast<std::size_t>(o - out);
}

}  // namespace kelvane
