#include "decode/nef_chunks.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "decode/chunk_parse.h"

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

}  // namespace

void parse_chunks(const chunk_place* places, std::size_t count, const code_entry* table,
                  std::uint32_t* const* starts, raw_buffer<std::int16_t>* const* differences, chunk_parse* out) {
  parse_chunks_with<nef_chunk_code>(places, count, table, starts, differences, out);
}

stitch_result stitch_chunk(const chunk_place& place, const chunk_parse& parse, const std::uint32_t* starts,
                           raw_buffer<std::int16_t>& differences, raw_buffer<std::int16_t>& lead_in,
                           const code_entry* table, std::uint32_t width, std::uint64_t samples, true_parse* t,
                           stitched_chunk* out) {
  return stitch_chunk_with<nef_chunk_code>(place, parse, starts, differences, lead_in, table, width, samples, t, out);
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
