// The later NEF layouts: which layout a record names, the lookup each one
// builds, and the compressed streams of every code decoded against the
// bit-by-bit reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decode/nef_compressed.h"
#include "decode/nef_layout.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/nef_reference_decoder.h"
#include "tests/support/nef_stream_decode.h"

namespace kelvane {
namespace {

// A TIFF SHORT fills the first two bytes of its four-byte value field. Read as one big-endian
// 32-bit number it lands in the upper half, so 12 becomes 0xC0000.
constexpr std::uint32_t mm_short(std::uint32_t v) { return v << 16; }

const char* code_name(nef_code c) {
  switch (c) {
    case nef_code::lossy_12: return "lossy 12";
    case nef_code::lossy_12_after_split: return "lossy 12 after split";
    case nef_code::lossless_12: return "lossless 12";
    case nef_code::lossy_14: return "lossy 14";
    case nef_code::lossy_14_after_split: return "lossy 14 after split";
    case nef_code::lossless_14: return "lossless 14";
  }
  // Reached only by a value that is none of the enumerators. With no default in the switch, a
  // compiler can warn when a new enumerator lacks a name.
  return "?";
}

// ---- The codes the encoder writes -------------------------------------------

std::string bits_text(const test::code_word& w) {
  std::string s;
  // Going from the highest bit down to bit 0 keeps leading zeros: bits 2 with length 3 gives
  // "010", which a plain binary number would lose.
  for (int k = w.length - 1; k >= 0; --k) s += ((w.bits >> k) & 1) ? '1' : '0';
  return s;
}

TEST(nef_layout_codes, canonical_codes_of_the_after_split_and_first_codes) {
  struct expected_word {
    const char* bits;
    std::uint8_t symbol;
  };
  // Codes count upwards, with a 0 appended whenever the length grows: 110 plus one is 111, which
  // becomes 1110. A symbol's low four bits are the difference length and its high four the number
  // of low bits dropped, so 0x5a is length 10 with 5 bits stored. The last two codes both mean
  // length 12, so here ten 1-bits are a valid code.
  const expected_word after_split_12[] = {
      {"00", 0x39},         {"010", 0x5a},        {"011", 0x38},         {"100", 0x27},       {"101", 0x16},
      {"110", 5},           {"1110", 4},          {"11110", 3},          {"111110", 2},       {"1111110", 1},
      {"11111110", 0},      {"111111110", 11},    {"1111111110", 12},    {"1111111111", 12},
  };
  const std::vector<test::code_word> words = test::code_words(nef_code::lossy_12_after_split);
  // The loop indexes the expected table by the number of words, so a longer list must stop the
  // test here.
  ASSERT_EQ(words.size(), std::size(after_split_12));
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(bits_text(words[i]), after_split_12[i].bits) << i;
    EXPECT_EQ(words[i].symbol, after_split_12[i].symbol) << i;
  }
  // The 12-bit lossy code is the first layout's: thirteen codes, ten 1-bits none.
  const std::vector<test::code_word> lossy = test::code_words(nef_code::lossy_12);
  // One code for each difference length from 0 to 12.
  ASSERT_EQ(lossy.size(), 13u);
  for (const test::code_word& w : lossy) {
    // length_code_for gives the first layout's code for a length; equal bits and equal code length
    // mean the two layouts share one table.
    const test::length_code first = test::length_code_for(w.symbol);
    EXPECT_EQ(w.bits, first.bits) << int{w.symbol};
    EXPECT_EQ(w.length, first.length) << int{w.symbol};
  }
  // Every other code fills its lengths: each code has a symbol.
  for (nef_code c : {nef_code::lossless_12, nef_code::lossy_14, nef_code::lossy_14_after_split, nef_code::lossless_14,
                     nef_code::lossy_12_after_split}) {
    // A code of length n covers 1/2^n of the possible bit patterns. A sum of exactly 1 leaves no
    // pattern without a symbol; the 12-bit lossy code, with ten 1-bits unused, would reach only 1
    // - 1/1024. Sums of such powers of two are exact in a double, so comparing with 1.0 needs no
    // tolerance.
    double kraft = 0;
    for (const test::code_word& w : test::code_words(c)) kraft += 1.0 / (1u << w.length);
    EXPECT_EQ(kraft, 1.0) << code_name(c);
  }
}

// With low bits dropped, the stored bits b are completed by half a step, which puts the result in
// the middle of the values it stands for. Symbol 0x16 is length 6 with one bit dropped: b = 16
// becomes 2 x 16 + 1 = 33. A top bit of 0 subtracts 2^6, so b = 0 becomes 1 - 64 = -63. Symbol
// 0x5a has steps of 32, and b = 16 gives 16 x 32 + 16 = 528.
TEST(nef_layout_codes, differences_under_symbols_with_dropped_low_bits) {
  const struct {
    std::uint8_t symbol;
    std::uint32_t b;
    int difference;
  } cases[] = {
      {0, 0, 0},          {1, 1, 1},           {1, 0, -1},          {5, 16, 16},        {5, 0, -31},
      {5, 31, 31},        {14, 0, -16383},     {14, 0x3fff, 16383}, {0x16, 0, -63},     {0x16, 15, -33},
      {0x16, 16, 33},     {0x16, 31, 63},      {0x5a, 0, -1008},    {0x5a, 15, -528},   {0x5a, 16, 528},
      {0x5a, 31, 1008},   {0x39, 0, -508},     {0x39, 63, 508},     {0x5c, 0, -4080},   {0x5c, 127, 4080},
      {0x29, 64, 258},    {0x4b, 63, -1032},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test::symbol_difference(c.symbol, c.b), c.difference) << std::hex << int{c.symbol} << " " << c.b;
}

TEST(nef_layout_codes, only_representable_differences_are_encodable) {
  // Without dropped bits every step up to the code's range is encodable.
  for (nef_code c : {nef_code::lossy_12, nef_code::lossless_12}) {
    test::encoded_difference e;
    // Tries both signs of each step up to 4095, the largest difference twelve bits hold; 4096
    // would need a thirteenth bit.
    for (int d = -4095; d <= 4095; ++d) EXPECT_TRUE(test::find_encoding(c, d, &e)) << code_name(c) << " " << d;
    EXPECT_FALSE(test::find_encoding(c, 4096, &e));
  }
  for (nef_code c : {nef_code::lossy_14, nef_code::lossless_14}) {
    test::encoded_difference e;
    // The longest 14-bit difference has 14 bits, so 2^14 - 1 = 16383 is the last one that fits.
    EXPECT_TRUE(test::find_encoding(c, 16383, &e));
    EXPECT_TRUE(test::find_encoding(c, -9000, &e));
    EXPECT_FALSE(test::find_encoding(c, 16384, &e));
  }
  // After the split, steps of 32..1023 keep only some of their low bits.
  const struct {
    // In the 12-bit code after the split, 32 has length 6 and so falls under symbol 0x16, which
    // yields only the odd values 33 to 63. Length 10 falls under 0x5a, which yields 528, 560 and
    // so on, so 529 is lost. Lengths 11 and 12 drop nothing, which makes 1024 and 4095 encodable
    // again.
    nef_code code;
    int difference;
    bool encodable;
  } cases[] = {
      {nef_code::lossy_12_after_split, 31, true},    {nef_code::lossy_12_after_split, 32, false},
      {nef_code::lossy_12_after_split, 33, true},    {nef_code::lossy_12_after_split, 34, false},
      {nef_code::lossy_12_after_split, 528, true},   {nef_code::lossy_12_after_split, 529, false},
      {nef_code::lossy_12_after_split, -528, true},  {nef_code::lossy_12_after_split, 1024, true},
      {nef_code::lossy_12_after_split, 4095, true},  {nef_code::lossy_12_after_split, 4096, false},
      {nef_code::lossy_14_after_split, 255, true},   {nef_code::lossy_14_after_split, 256, false},
      {nef_code::lossy_14_after_split, 258, true},   {nef_code::lossy_14_after_split, 4080, true},
      {nef_code::lossy_14_after_split, 4095, false}, {nef_code::lossy_14_after_split, 8192, true},
  };
  for (const auto& c : cases) {
    test::encoded_difference e;
    EXPECT_EQ(test::find_encoding(c.code, c.difference, &e), c.encodable) << code_name(c.code) << " " << c.difference;
  }
  // 32 is one away from both 31 and 33, and the tie must go to 31.
  EXPECT_EQ(test::nearest_encodable(nef_code::lossy_12_after_split, 32), 31);
  // The neighbours are 528 and 560.
  EXPECT_EQ(test::nearest_encodable(nef_code::lossy_12_after_split, 530), 528);
  // A step beyond the code's range comes back as its largest difference.
  EXPECT_EQ(test::nearest_encodable(nef_code::lossy_12_after_split, 5000), 4095);
}

// ---- The layout choice ------------------------------------------------------

struct record_fields {
  // The rows below fill these fields by position, so their order matters and a new field belongs
  // at the end. Compression and BitsPerSample are held as read from the file, with an "MM" value
  // still in the upper half.
  std::uint32_t compression;
  std::uint32_t bits_per_sample;
  std::uint32_t width = 6;
  std::uint32_t height = 4;
  // Tells 12-bit words from packed samples when Compression is 1: a 6 x 4 image has words at
  // exactly 48 bytes.
  std::uint32_t byte_count = 100;
  // Two version bytes as one number, v0 in the high byte and v1 in the low: 0x4410 is v0 0x44 and
  // v1 0x10.
  std::uint16_t version = 0x4410;
  // The number of curve points; record_of creates as many.
  std::uint16_t csize = 0;
  // The first row in the second code; 0 means no split.
  std::uint16_t split_row = 0;
};

raw_image_info record_of(const record_fields& f) {
  raw_image_info info;
  info.compression = f.compression;
  info.bits_per_sample = f.bits_per_sample;
  info.width = f.width;
  info.height = f.height;
  info.byte_count = f.byte_count;
  info.nef().curve_header[0] = f.version;
  info.nef().curve_header[5] = f.csize;
  info.nef().curve.assign(f.csize, 0);
  // A plain ramp of 3i serves where only the layout choice matters. Tests that look at curve
  // values put their own points in its place.
  for (std::size_t i = 0; i < info.nef().curve.size(); ++i) info.nef().curve[i] = static_cast<std::uint16_t>(3 * i);
  info.nef().curve_split_row = f.split_row;
  // These records stand for what the walk makes of an "MM" file when their
  // Compression arrives in its "MM" form.
  info.big_endian = f.compression >= 0x10000;
  return info;
}

// What one record must lead to. For uncompressed data only data, bits and the byte order are
// checked; the remaining columns are filler there.
struct choice_row {
  const char* what;
  record_fields record;
  nef_data data;
  unsigned bits;
  nef_code code;
  nef_curve curve;
  bool first_layout;
  std::uint32_t split_row;  // compressed: the row from which split_code applies
  nef_code split_code;
};

// In the uncompressed rows l12 and near only fill their columns and are not compared.
constexpr nef_code l12 = nef_code::lossy_12, s12 = nef_code::lossy_12_after_split, n12 = nef_code::lossless_12,
                   l14 = nef_code::lossy_14, s14 = nef_code::lossy_14_after_split, n14 = nef_code::lossless_14;
constexpr nef_curve near = nef_curve::nearest_end, interp = nef_curve::interpolated, ident = nef_curve::identity,
                    points = nef_curve::points_then_identity;
constexpr std::uint32_t c34713 = 34713;

// For the compressed rows, v0 0x46 gives the lossless code with the identity curve. With v0 0x44,
// v1 0x20 or 0x40 interpolates if the step, 2^bits / (points - 1) rounded down, is large enough.
// With 12 bits and v1 0x20, 4097 points give step 1 and 4098 give 0, which falls back to plain
// points. With v1 0x40 the step is quartered, so 1025 points with step 4 still interpolate and
// 1026 with step 3 do not. A split counts only where the curve is interpolated.
TEST(nef_layout_choice, every_row_of_the_table) {
  const choice_row rows[] = {
      // Compression 1: words when the byte count is exactly 2 x width x height.
      {"II words 12", {1, 12, 6, 4, 48}, nef_data::words_12, 12, l12, near, false, 0, l12},
      {"MM words 12", {mm_short(1), mm_short(12), 6, 4, 48}, nef_data::words_12, 12, l12, near, false, 0, l12},
      {"II words 12, no BitsPerSample", {1, 0, 6, 4, 48}, nef_data::words_12, 12, l12, near, false, 0, l12},
      {"MM words 12, odd size", {mm_short(1), mm_short(12), 3, 5, 30}, nef_data::words_12, 12, l12, near, false, 0, l12},
      {"II packed 12", {1, 12, 6, 4, 36}, nef_data::packed_12, 12, l12, near, false, 0, l12},
      {"MM packed 12", {mm_short(1), mm_short(12), 6, 4, 36}, nef_data::packed_12, 12, l12, near, false, 0, l12},
      {"II packed 12, one byte more than words", {1, 12, 6, 4, 49}, nef_data::packed_12, 12, l12, near, false, 0, l12},
      {"MM packed 12, no BitsPerSample", {mm_short(1), 0, 6, 4, 36}, nef_data::packed_12, 12, l12, near, false, 0, l12},
      {"II words 14", {1, 14, 6, 4, 48}, nef_data::words_14, 14, l12, near, false, 0, l12},
      {"MM words 14", {mm_short(1), mm_short(14), 6, 4, 48}, nef_data::words_14, 14, l12, near, false, 0, l12},
      {"II words 14, any byte count", {1, 14, 6, 4, 7}, nef_data::words_14, 14, l12, near, false, 0, l12},
      // Compression 34713: the version bytes choose code and curve.
      {"II first layout", {c34713, 12, 6, 4, 100, 0x4410}, nef_data::compressed, 12, l12, near, true, 0, l12},
      {"MM first layout", {mm_short(c34713), mm_short(12), 6, 4, 100, 0x4410}, nef_data::compressed, 12, l12, near,
       true, 0, l12},
      {"first layout, no BitsPerSample", {c34713, 0, 6, 4, 100, 0x4410}, nef_data::compressed, 12, l12, near, true, 0,
       l12},
      {"first layout, no curve block", {c34713, 12, 6, 4, 100, 0x0000}, nef_data::compressed, 12, l12, near, true, 0,
       l12},
      {"first layout, other v0", {c34713, 12, 6, 4, 100, 0x4510, 683}, nef_data::compressed, 12, l12, near, true, 0,
       l12},
      {"first layout ignores a split field", {c34713, 12, 6, 4, 100, 0x4410, 10, 2}, nef_data::compressed, 12, l12,
       near, true, 0, l12},
      {"14-bit lossy, points", {c34713, 14, 6, 4, 100, 0x4410, 683}, nef_data::compressed, 14, l14, points, false, 0,
       l14},
      {"MM 14-bit lossy", {mm_short(c34713), mm_short(14), 6, 4, 100, 0x4410, 683}, nef_data::compressed, 14, l14,
       points, false, 0, l14},
      {"12-bit lossless", {c34713, 12, 6, 4, 100, 0x4630, 683}, nef_data::compressed, 12, n12, ident, false, 0, n12},
      {"MM 14-bit lossless", {mm_short(c34713), mm_short(14), 6, 4, 100, 0x4630}, nef_data::compressed, 14, n14,
       ident, false, 0, n14},
      {"lossless with v1 0x20 is not interpolated", {c34713, 12, 6, 4, 100, 0x4620, 257, 2}, nef_data::compressed, 12,
       n12, ident, false, 0, n12},
      {"lossless ignores a split field", {c34713, 14, 6, 4, 100, 0x4610, 257, 2}, nef_data::compressed, 14, n14,
       ident, false, 0, n14},
      {"12-bit interpolated", {c34713, 12, 6, 4, 100, 0x4420, 257}, nef_data::compressed, 12, l12, interp, false, 0,
       l12},
      {"12-bit interpolated, split", {c34713, 12, 6, 4, 100, 0x4420, 257, 3}, nef_data::compressed, 12, l12, interp,
       false, 3, s12},
      {"MM 14-bit interpolated, split", {mm_short(c34713), mm_short(14), 6, 4, 100, 0x4420, 129, 1},
       nef_data::compressed, 14, l14, interp, false, 1, s14},
      // A step of 0 leaves nothing to interpolate, and nothing to split.
      {"v1 0x20, one point: points", {c34713, 12, 6, 4, 100, 0x4420, 1, 2}, nef_data::compressed, 12, l12, points,
       false, 0, l12},
      {"v1 0x20, no points: points", {c34713, 14, 6, 4, 100, 0x4420, 0, 2}, nef_data::compressed, 14, l14, points,
       false, 0, l14},
      {"v1 0x20, more points than values", {c34713, 12, 6, 4, 100, 0x4420, 4098, 2}, nef_data::compressed, 12, l12,
       points, false, 0, l12},
      {"v1 0x20, step 1", {c34713, 12, 6, 4, 100, 0x4420, 4097, 2}, nef_data::compressed, 12, l12, interp, false, 2,
       s12},
      {"0x40, step 64", {c34713, 14, 6, 4, 100, 0x4440, 257, 2}, nef_data::compressed, 14, l14, interp, false, 2,
       s14},
      {"0x40, step 4", {c34713, 12, 6, 4, 100, 0x4440, 1025}, nef_data::compressed, 12, l12, interp, false, 0, l12},
      {"0x40, step 3: points", {c34713, 12, 6, 4, 100, 0x4440, 1026}, nef_data::compressed, 12, l12, points, false, 0,
       l12},
      {"0x40, step 3 ignores a split field", {c34713, 12, 6, 4, 100, 0x4440, 1366, 2}, nef_data::compressed, 12, l12,
       points, false, 0, l12},
      {"0x40, one point: points", {c34713, 14, 6, 4, 100, 0x4440, 1}, nef_data::compressed, 14, l14, points, false, 0,
       l14},
      {"v1 0x20 with v0 0x45: points", {c34713, 12, 6, 4, 100, 0x4520, 100, 2}, nef_data::compressed, 12, l12, points,
       false, 0, l12},
      {"v1 0x40 with v0 0x45: points", {c34713, 14, 6, 4, 100, 0x4540, 257}, nef_data::compressed, 14, l14, points,
       false, 0, l14},
      {"skip v0 0x49", {c34713, 12, 6, 4, 100, 0x4920, 100, 2}, nef_data::compressed, 12, l12, points, false, 0, l12},
      {"skip v1 0x58", {c34713, 12, 6, 4, 100, 0x4458, 100}, nef_data::compressed, 12, l12, points, false, 0, l12},
      {"MM skip, 14-bit", {mm_short(c34713), mm_short(14), 6, 4, 100, 0x4958, 100}, nef_data::compressed, 14, l14,
       points, false, 0, l14},
      {"skip and lossless", {c34713, 14, 6, 4, 100, 0x4658, 100}, nef_data::compressed, 14, n14, ident, false, 0, n14},
  };
  for (const choice_row& row : rows) {
    SCOPED_TRACE(row.what);
    const raw_image_info info = record_of(row.record);
    nef_layout layout;
    // A refused record leaves no layout worth comparing, so the test ends here, and the trace
    // names the row.
    ASSERT_EQ(choose_nef_layout(&info, &layout), 0);
    EXPECT_EQ(layout.data, row.data);
    EXPECT_EQ(layout.bits, row.bits);
    if (row.data == nef_data::words_12 || row.data == nef_data::words_14) {
      // Words follow the file's byte order, whatever form Compression takes.
      EXPECT_EQ(layout.words_big_endian, info.big_endian);
      // Turning the byte order alone, with Compression and BitsPerSample left as they were, must
      // turn the words too. This shows that the order comes from big_endian and not from which
      // half holds the value.
      raw_image_info other = info;
      other.big_endian = !info.big_endian;
      nef_layout flipped;
      ASSERT_EQ(choose_nef_layout(&other, &flipped), 0);
      EXPECT_EQ(flipped.words_big_endian, other.big_endian);
    }
    // Code, curve and split have no meaning for uncompressed samples, so those rows end here.
    if (row.data != nef_data::compressed) continue;
    EXPECT_EQ(layout.code, row.code) << code_name(layout.code);
    EXPECT_EQ(layout.curve, row.curve);
    EXPECT_EQ(layout.first_layout, row.first_layout);
    EXPECT_EQ(layout.split_row, row.split_row);
    // Without a split the second code is never used, so it may hold anything.
    if (row.split_row != 0) {
      EXPECT_EQ(layout.split_code, row.split_code) << code_name(layout.split_code);
    }
  }
}

TEST(nef_layout_choice, refusals) {
  const struct {
    const char* what;
    // Rows that give only two numbers take the other fields' defaults. The uncompressed ones give
    // 48 bytes, the exact size of 6 x 4 words, so the refusal must come from the depth and not
    // from the byte count.
    record_fields record;
  } rows[] = {
      {"JPEG", {6, 12}},
      {"MM JPEG", {mm_short(6), mm_short(12)}},
      {"lossless JPEG", {7, 12}},
      {"MM lossless JPEG", {mm_short(7), mm_short(12)}},
      {"Pentax compression", {65535, 12}},
      {"MM Pentax compression", {mm_short(65535), mm_short(12)}},
      {"no Compression", {0, 12}},
      {"CCITT", {2, 12}},
      {"deflate", {8, 12}},
      {"uncompressed 8-bit", {1, 8, 6, 4, 48}},
      {"MM uncompressed 8-bit", {mm_short(1), mm_short(8), 6, 4, 48}},
      {"uncompressed 16-bit", {1, 16, 6, 4, 48}},
      {"MM uncompressed 16-bit", {mm_short(1), mm_short(16), 6, 4, 48}},
      {"compressed 8-bit", {c34713, 8}},
      {"compressed 16-bit", {c34713, 16}},
      {"MM compressed 16-bit", {mm_short(c34713), mm_short(16)}},
      {"uncompressed 13-bit", {1, 13, 6, 4, 48}},
      {"BitsPerSample list offset", {1, 0x1234, 6, 4, 48}},
      {"compressed, BitsPerSample list offset", {c34713, 0x00000208}},
      {"14 in the wrong half", {1, 0x0000000E0000u + 14, 6, 4, 48}},
  };
  // The two "list offset" rows hold what a TIFF field contains when its values do not fit in four
  // bytes: a file position and not a depth. The last row's sum is 0xE000E, with 14 in both halves
  // at once, which matches neither the "II" nor the "MM" form.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const raw_image_info info = record_of(row.record);
    nef_layout layout;
    EXPECT_EQ(choose_nef_layout(&info, &layout), nef_unsupported);
  }
  // Pins the number itself, so renumbering the status codes fails here even though the loop above
  // would still pass.
  EXPECT_EQ(nef_unsupported, 8);
}

// ---- The lookup ---------------------------------------------------------------

TEST(nef_layout_lookup, hand_worked_curves) {
  // The record's point count must equal the length of curve, because the test swaps in the points
  // but leaves the count in the header alone.
  struct lookup_case {
    const char* what;
    record_fields record;
    std::vector<std::uint16_t> curve;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> entries;  // index, value
  };
  // In the quarter-range case 14 bits and three points give step 16384 / 2 = 8192, a quarter of
  // which is 2048. Entry 3072 lies midway between 6144 and 100 and is 3122. Entry 4095 is 210844 /
  // 2048, rounded down to 102. From 4097 on the identity takes over, as the points cover only 0 ..
  // 4096.
  const lookup_case cases[] = {
      // Two points 4096 apart: entry i = 2i below 4096; above the last point
      // the identity up to the clamp at 0x3fff; negative values take entry 0.
      {"interpolated",
       {c34713, 12, 6, 4, 100, 0x4420, 2},
       {5, 8192 + 5},
       {{0, 5}, {1, 7}, {1000, 2005}, {4095, 8195}, {4096, 8197}, {4097, 4097}, {0x3fff, 0x3fff},
        {0x4000, 0x3fff}, {0x7fff, 0x3fff}, {0x8000, 5}, {0xffff, 5}}},
      // 14-bit, three points, step 8192 / 4 = 2048 over 0..4095.
      {"quarter range",
       {c34713, 14, 6, 4, 100, 0x4440, 3},
       {0, 2048 * 3, 100},
       {{1, 3},
        {2047, 6141},
        {2048, 6144},
        {3072, (6144 * 1024 + 100 * 1024) / 2048},
        {4095, (6144 * 1 + 100 * 2047) / 2048},
        {4096, 100},
        {4097, 4097}}},
      {"points then identity",
       {c34713, 14, 6, 4, 100, 0x4410, 3},
       {7, 8, 9},
       {{0, 7}, {2, 9}, {3, 3}, {0x5000, 0x3fff}, {0x8000, 7}}},
      // The identity, whatever the block holds, clamped.
      {"lossless",
       {c34713, 12, 6, 4, 100, 0x4630, 3},
       {700, 800, 900},
       {{0, 0}, {2, 2}, {0x3000, 0x3000}, {0x4001, 0x3fff}, {0xfff0, 0}}},
      // Nearest ends, no clamp.
      {"the first layout",
       {c34713, 12, 6, 4, 100, 0x4410, 3},
       {10, 20, 30},
       {{0, 10}, {1, 20}, {2, 30}, {3, 30}, {0x7fff, 30}, {0x8000, 10}, {0xffff, 10}}},
  };
  // One array serves all cases uncleared, so an entry that a build left unwritten can show up as a
  // value from the case before.
  std::vector<std::uint16_t> lookup(65536);
  for (const lookup_case& c : cases) {
    SCOPED_TRACE(c.what);
    raw_image_info info = record_of(c.record);
    info.nef().curve = c.curve;
    nef_layout layout;
    ASSERT_EQ(choose_nef_layout(&info, &layout), 0);
    build_nef_lookup(&info, layout, lookup.data());
    for (const auto& [index, value] : c.entries) EXPECT_EQ(lookup[index], value) << "entry " << index;
  }
}

// Compares whole tables where the test above checks chosen entries. The reference makes its own
// choice of curve from the record, so a wrong layout choice shows here as well as wrong
// arithmetic.
TEST(nef_layout_lookup, every_curve_agrees_with_the_reference) {
  // Several counts sit at a boundary: 4097 points against 5000, where the step falls from 1 to 0;
  // 1025 against 1026, where it falls from 4 to 3; and 0x4001 against 0x4002, one and two more
  // than the 16384 values of 14 bits.
  const record_fields records[] = {
      {c34713, 12, 6, 4, 100, 0x4410, 0},       {c34713, 12, 6, 4, 100, 0x4410, 4096},
      {c34713, 12, 6, 4, 100, 0x4410, 683},     {c34713, 14, 6, 4, 100, 0x4410, 0},
      {c34713, 14, 6, 4, 100, 0x4410, 0x4001},  {c34713, 14, 6, 4, 100, 0x4410, 0x4002},
      {c34713, 12, 6, 4, 100, 0x4420, 257},     {c34713, 12, 6, 4, 100, 0x4420, 100},
      {c34713, 14, 6, 4, 100, 0x4420, 129},     {c34713, 14, 6, 4, 100, 0x4420, 683},
      {c34713, 12, 6, 4, 100, 0x4420, 4097},    {c34713, 12, 6, 4, 100, 0x4420, 5000},
      {c34713, 14, 6, 4, 100, 0x4440, 257},     {c34713, 12, 6, 4, 100, 0x4440, 1025},
      {c34713, 12, 6, 4, 100, 0x4440, 1026},    {c34713, 14, 6, 4, 100, 0x4440, 300},
      {c34713, 12, 6, 4, 100, 0x4630, 683},     {c34713, 14, 6, 4, 100, 0x4658, 10},
      {c34713, 12, 6, 4, 100, 0x4920, 300},     {c34713, 14, 6, 4, 100, 0x4458, 0x3000},
      {mm_short(c34713), mm_short(14), 6, 4, 100, 0x4420, 65},
  };
  for (const record_fields& f : records) {
    SCOPED_TRACE(testing::Message() << std::hex << f.version << std::dec << " " << f.bits_per_sample << " csize "
                                    << f.csize);
    // Only the points are replaced, so their number still matches the header. Modulo 16000 they
    // stay below the clamp at 0x3fff, which therefore cannot hide a wrong value.
    raw_image_info info = record_of(f);
    // Points that are not a plain ramp, so interpolation shows.
    for (std::size_t i = 0; i < info.nef().curve.size(); ++i)
      info.nef().curve[i] = static_cast<std::uint16_t>((i * i * 7 + 13 * i) % 16000);
    nef_layout layout;
    ASSERT_EQ(choose_nef_layout(&info, &layout), 0);
    std::vector<std::uint16_t> lookup(65536);
    build_nef_lookup(&info, layout, lookup.data());
    test::reference_choice choice;
    ASSERT_TRUE(test::reference_choose(info, &choice));
    const std::vector<std::uint16_t> expected = test::reference_lookup(info, choice);
    // ADD_FAILURE does not end the test, so a wholly wrong table would print up to 65536 messages;
    // five per record are enough to see the pattern.
    int shown = 0;
    for (std::size_t v = 0; v < 65536 && shown < 5; ++v)
      if (lookup[v] != expected[v]) {
        ADD_FAILURE() << "value " << v << ": got " << lookup[v] << ", expected " << expected[v];
        ++shown;
      }
  }
}

// ---- Streams --------------------------------------------------------------

struct stream_case {
  // One way of coding a stream. The version and depth go into the record, from which the decoders
  // work out code and split themselves; the two codes go into the encoder's plan. The columns must
  // therefore agree, or encoder and decoder use different tables.
  const char* what;
  std::uint16_t version;
  unsigned bits;
  std::uint16_t split_row;
  nef_code code;
  nef_code split_code;
};

// The split rows use v0 0x44 with v1 0x20 or 0x40, which choose an interpolated curve; with the
// point counts set in stream_record the step is large enough for the split to count. Where the
// split row is 0, split_code is not used.
const stream_case stream_cases[] = {
    {"12-bit lossy, four starts", 0x4920, 12, 0, l12, s12},
    {"12-bit lossy, split", 0x4420, 12, 3, l12, s12},
    {"12-bit lossy after split from row 1", 0x4420, 12, 1, l12, s12},
    {"12-bit lossless", 0x4630, 12, 0, n12, n12},
    {"14-bit lossy", 0x4410, 14, 0, l14, s14},
    {"14-bit lossy, split", 0x4420, 14, 4, l14, s14},
    {"14-bit lossy after split from row 1", 0x4440, 14, 1, l14, s14},
    {"14-bit lossless", 0x4658, 14, 0, n14, n14},
};

// Describes to the decoders the image that plan_for describes to the encoder. Size, start values
// and split row must be the same in both, or a correct decoder would not return the encoded
// values.
raw_image_info stream_record(const stream_case& c, std::uint32_t width, std::uint32_t height,
                             const test::layout_stream_plan& plan) {
  raw_image_info info;
  info.width = width;
  info.height = height;
  info.compression = c34713;
  info.bits_per_sample = c.bits;
  info.nef().curve_header[0] = c.version;
  // Header entries 1 to 4 hold the start values: row 0 column 0, row 0 column 1, then the same two
  // columns for row 1.
  for (int k = 0; k < 4; ++k) info.nef().curve_header[1 + k] = plan.start[k];
  // 129 points over 12 bits give step 32, and 257 over 14 bits give step 64. Even a quarter of
  // these is not 0, so both v1 0x20 and v1 0x40 interpolate.
  const std::uint16_t csize = c.bits == 14 ? 257 : 129;
  info.nef().curve_header[5] = csize;
  info.nef().curve.resize(csize);
  // The points rise and fall back, and the largest stays under 9256, below the clamp at 0x3fff.
  for (std::size_t i = 0; i < csize; ++i) info.nef().curve[i] = static_cast<std::uint16_t>(i * i % 9000 + i);
  info.nef().curve_split_row = c.split_row;
  return info;
}

test::layout_stream_plan plan_for(const stream_case& c, std::uint32_t width, std::uint32_t height) {
  test::layout_stream_plan plan;
  plan.width = width;
  plan.height = height;
  plan.code = c.code;
  plan.split_code = c.split_code;
  plan.split_row = c.split_row;
  // About the middle of the depth, so small steps can go either way without leaving the range.
  const std::uint16_t base = c.bits == 14 ? 8000 : 2000;
  // Four different values, such as 2000, 2111, 2222 and 2333, so that a start value taken for the
  // wrong row or column changes the result.
  for (int k = 0; k < 4; ++k) plan.start[k] = static_cast<std::uint16_t>(base + 111 * k);
  return plan;
}

// Goes round from values to stream and back. The values are picked so that the plan's codes can
// express each difference; after a split many steps cannot be written exactly, and arbitrary
// samples would not survive.
TEST(nef_layout_stream, encoded_values_decode_back_in_every_code) {
  // Height 5 has a split at row 3 or 4 inside the image, while at height 2 such a split lies past
  // the last row and must change nothing. Widths 1 and 2 never predict from the left.
  const std::uint32_t sizes[][2] = {{1, 1}, {3, 5}, {7, 2}, {64, 33}, {2, 9}};
  for (const stream_case& c : stream_cases) {
    for (const auto& size : sizes) {
      for (int max_step : {40, 600, 20000}) {
        SCOPED_TRACE(testing::Message() << c.what << " " << size[0] << "x" << size[1] << " steps " << max_step);
        const test::layout_stream_plan plan = plan_for(c, size[0], size[1]);
        // The seed comes from the width and the step limit, so a failing combination named in the
        // trace produces the same values on the next run.
        const std::vector<std::uint16_t> values = test::random_encodable_values(plan, size[0] * 31 + max_step, max_step);
        std::vector<std::uint8_t> stream;
        ASSERT_TRUE(test::encode_layout_stream(values, plan, &stream, 1));
        const raw_image_info info = stream_record(c, size[0], size[1], plan);
        const test::reference_result ref = test::reference_decode_nef_layout(stream.data(), stream.size(), info);
        // Large steps walk the values out of 0 .. 2^bits - 1: a damaged stream.
        const bool in_range =
            std::all_of(values.begin(), values.end(), [&](std::uint16_t v) { return v < (1u << c.bits); });
        const int expected = in_range ? 0 : nef_out_of_range;
        // The reference is held to the expected status before it serves as the standard for the
        // samples below.
        ASSERT_EQ(ref.status, expected);
        // These are the values before the curve, and they must match the encoder's input even when
        // some are out of range.
        EXPECT_EQ(ref.values, values);

        nef_layout layout;
        ASSERT_EQ(choose_nef_layout(&info, &layout), 0);
        std::vector<std::uint16_t> samples(values.size(), 0xBEEF);
        // The result must not depend on the number of threads, also when there are more threads
        // than rows, as with 3 threads on the 1 x 1 image.
        for (unsigned threads : {1u, 3u}) {
          EXPECT_EQ(test::decode_nef_layout_stream(stream.data(), stream.size(), &info, layout, threads, samples.data()),
                    expected);
          // After a failure the samples hold nothing defined, so only the status is compared.
          if (in_range) {
            EXPECT_EQ(samples, ref.samples) << threads << " threads";
          }
        }
      }
    }
  }
}

TEST(nef_layout_stream, hand_built_bits_after_the_split) {
  // 2 x 2, split from row 1. Row 0 in the 12-bit lossy code: "00" + 5 bits
  // 10000 gives +16 and "11110" gives 0. Row 1 after the split: "010" with
  // b = 10000 gives +528, "101" with b = 00000 gives -63.
  raw_image_info info;
  // With width 2 both columns of both rows are predicted from start values, so the four header
  // entries below are each used exactly once.
  info.width = 2;
  info.height = 2;
  info.compression = c34713;
  info.bits_per_sample = 12;
  info.nef().curve_header[0] = 0x4420;
  info.nef().curve_header[1] = 100;
  info.nef().curve_header[2] = 200;
  info.nef().curve_header[3] = 300;
  info.nef().curve_header[4] = 400;
  // Two points 4096 apart on the identity: interpolation gives the identity.
  info.nef().curve_header[5] = 2;
  // Joined by a line, the points (0, 0) and (4096, 4096) give entry i = i. A curve is needed here
  // because without two points there would be no step and the split would be ignored.
  info.nef().curve = {0, 4096};
  info.nef().curve_split_row = 1;
  const std::vector<std::uint8_t> stream = test::bytes_from_bits("00 10000 11110 010 10000 101 00000", 1);
  const test::reference_result ref = test::reference_decode_nef_layout(stream.data(), stream.size(), info);
  ASSERT_EQ(ref.status, 0);
  // 100 + 16 = 116, 200 + 0 = 200, 300 + 528 = 828 and 400 - 63 = 337. Had row 1 stayed in the
  // first code, "010" would mean length 4, and its bits 1000 would give 300 + 8 = 308.
  EXPECT_EQ(ref.values, (std::vector<std::uint16_t>{116, 200, 828, 337}));
  EXPECT_EQ(ref.samples, ref.values);

  nef_layout layout;
  ASSERT_EQ(choose_nef_layout(&info, &layout), 0);
  std::vector<std::uint16_t> samples(4, 0);
  EXPECT_EQ(test::decode_nef_layout_stream(stream.data(), stream.size(), &info, layout, 1, samples.data()), 0);
  EXPECT_EQ(samples, ref.values);
}

// A value outside 0 .. 2^bits - 1 before the curve is a damaged stream in
// the later layouts as in the first; values at the ends of the range stand.
TEST(nef_layout_stream, values_outside_the_depth_are_a_damaged_stream) {
  // Spells a value below zero as the 16-bit pattern it decodes to: v(-10) is 65526.
  const auto v = [](int value) { return static_cast<std::uint16_t>(value); };
  // Columns 0 and 2 form one chain from 10 and columns 1 and 3 another from the second start
  // value, so a row can spoil one chain and leave the other in range. In the first row 5 follows
  // -10 by +15: a return to range does not clear the status.
  const struct {
    const char* what;
    unsigned bits;
    std::uint16_t version;
    nef_code code;
    std::vector<std::uint16_t> values;  // 4 x 1, from start values 10 and 16000 (12 bits: 10 and 4000)
    int status;
  } cases[] = {
      {"14-bit: below zero and past 0x3fff", 14, 0x4630, n14, {v(-10), 17000, 5, 16500}, nef_out_of_range},
      {"14-bit: below zero only", 14, 0x4630, n14, {v(-1), 16000, 0, 16000}, nef_out_of_range},
      {"14-bit: just past 0x3fff", 14, 0x4630, n14, {10, 16384, 10, 16000}, nef_out_of_range},
      {"14-bit: the ends of the range", 14, 0x4630, n14, {0, 0x3fff, 5, 0x3fff}, 0},
      {"14-bit lossy: past 0x3fff", 14, 0x4410, nef_code::lossy_14, {10, 16390, 10, 16000}, nef_out_of_range},
      {"12-bit lossless: past 4095, short of 0x3fff", 12, 0x4630, nef_code::lossless_12, {10, 4100, 10, 4000},
       nef_out_of_range},
      {"12-bit lossless: the ends of the range", 12, 0x4630, nef_code::lossless_12, {0, 4095, 0, 4095}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw_image_info info;
    info.width = 4;
    info.height = 1;
    info.compression = c34713;
    info.bits_per_sample = c.bits;
    info.nef().curve_header[0] = c.version;
    info.nef().curve_header[1] = 10;
    // The second start value lies close to the top of the depth, so modest steps reach its edge:
    // 4000 + 95 = 4095 still stands, 4000 + 100 = 4100 does not.
    info.nef().curve_header[2] = c.bits == 14 ? 16000 : 4000;
    test::layout_stream_plan plan;
    plan.width = 4;
    plan.height = 1;
    plan.code = c.code;
    // Copied from the record so that encoder and decoder predict from the same numbers.
    plan.start[0] = info.nef().curve_header[1];
    plan.start[1] = info.nef().curve_header[2];
    std::vector<std::uint8_t> stream;
    ASSERT_TRUE(test::encode_layout_stream(c.values, plan, &stream));
    const test::reference_result ref = test::reference_decode_nef_layout(stream.data(), stream.size(), info);
    EXPECT_EQ(ref.status, c.status);
    // Out-of-range values are reported as decoded and are not clamped, so they equal the encoder's
    // input in the failing rows too.
    EXPECT_EQ(ref.values, c.values);
    nef_layout layout;
    ASSERT_EQ(choose_nef_layout(&info, &layout), 0);
    std::vector<std::uint16_t> samples(4, 0);
    EXPECT_EQ(test::decode_nef_layout_stream(stream.data(), stream.size(), &info, layout, 1, samples.data()), c.status);
    if (c.status == 0) {
      EXPECT_EQ(samples, c.values);  // no curve
    }
  }
}

TEST(nef_layout_stream, no_symbol_and_short_streams) {
  raw_image_info info;
  info.width = 4;
  info.height = 2;
  info.compression = c34713;
  info.bits_per_sample = 12;
  nef_layout layout;
  // Room for the 4 x 2 image. Its contents are not checked, since every case below fails.
  std::vector<std::uint16_t> samples(8, 0);
  // "11110" is a difference of 0 in the 12-bit lossy code, so the ten 1-bits that follow stand
  // exactly where the next length code begins.
  const std::vector<std::uint8_t> ten_ones = test::bytes_from_bits("11110 11111 11111 000000", 0);
  // Three zero differences in the 12-bit lossy code, for an image of eight samples.
  const std::vector<std::uint8_t> short_stream = test::bytes_from_bits("11110 11110 11110", 1);
  const struct {
    std::uint16_t version;
    unsigned bits;
    const std::vector<std::uint8_t>* stream;
    int status;
  } cases[] = {
      {0x4410, 12, &ten_ones, nef_bad_length_code},     // the first layout
      {0x4958, 12, &ten_ones, nef_bad_length_code},     // 12-bit lossy, later layout
      {0x4630, 12, &ten_ones, nef_incomplete},          // every bit pattern is a lossless code
      {0x4410, 14, &ten_ones, nef_incomplete},
      {0x4410, 12, &short_stream, nef_incomplete},
      {0x4630, 14, &short_stream, nef_incomplete},
  };
  // The same bytes give different statuses under different codes: only the 12-bit lossy code has a
  // pattern without a symbol. The other codes take any bits as codes and differences until the
  // stream runs out, which makes it incomplete.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << std::dec << " " << c.bits);
    info.nef().curve_header[0] = c.version;
    info.bits_per_sample = c.bits;
    EXPECT_EQ(test::reference_decode_nef_layout(c.stream->data(), c.stream->size(), info).status, c.status);
    // Chosen anew each time, because version and depth, which decide the code, have just changed
    // in the shared record.
    ASSERT_EQ(choose_nef_layout(&info, &layout), 0);
    EXPECT_EQ(test::decode_nef_layout_stream(c.stream->data(), c.stream->size(), &info, layout, 1, samples.data()),
              c.status);
  }
}

// Bytes no encoder made take the decoders through sequences the round trip above does not produce.
// No answer is known beforehand, so the reference's status and samples are the standard.
TEST(nef_layout_stream, random_bytes_agree_with_the_reference) {
  for (const stream_case& c : stream_cases) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      // Widths run from 1 to 9 and heights from 1 to 5. Since 9 and 5 share no factor, the 40
      // seeds give 40 different sizes.
      const std::uint32_t width = 1 + seed % 9;
      const std::uint32_t height = 1 + seed % 5;
      SCOPED_TRACE(testing::Message() << c.what << " seed " << seed);
      const test::layout_stream_plan plan = plan_for(c, width, height);
      const raw_image_info info = stream_record(c, width, height, plan);
      // Each third seed gets only 8 bytes, which makes running out of data likelier; the others
      // get 65 to 104 bytes.
      const std::vector<std::uint8_t> stream = test::random_bytes(seed % 3 == 0 ? 8 : 64 + seed, seed);
      const test::reference_result ref = test::reference_decode_nef_layout(stream.data(), stream.size(), info);
      nef_layout layout;
      ASSERT_EQ(choose_nef_layout(&info, &layout), 0);
      std::vector<std::uint16_t> samples(std::size_t{width} * height, 0);
      const int status = test::decode_nef_layout_stream(stream.data(), stream.size(), &info, layout, 1, samples.data());
      // ASSERT, since samples can be compared only when both decoders agree on whether the stream
      // is good.
      ASSERT_EQ(status, ref.status);
      // On success the samples have been through the curve, so a wrong lookup shows here as well
      // as a wrong decoding.
      if (status == 0) {
        EXPECT_EQ(samples, ref.samples);
      }
    }
  }
}

}  // namespace
}  // namespace kelvane
