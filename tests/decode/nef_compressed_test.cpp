/*
 * Holds hand-worked streams and curves against the first layout's decoding and its curve lookup. A
 * stream row names the bytes, image size, start value, expected status and expected array;
 * expect_both_decoders runs it through decode_nef_stream and the reference decoder, each into its
 * own array pre-filled with a marker. Since both results are compared with the stated answer and
 * not with each other, a mistake the two share still fails. The lookup test sets up a record and a
 * layout by hand, fills a 65536-entry table and reads single entries back.
 */
#include "decode/nef_compressed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/nef_encoder.h"
#include "tests/support/nef_reference_decoder.h"
#include "tests/support/nef_stream_decode.h"

namespace kelvane {
namespace {

using test::bytes_from_bits;

// 0xBEEF is 48879, far above the 12-bit limit of 4095, so an entry the decoder never wrote stands
// out from an in-range sample.
constexpr std::uint16_t untouched = 0xBEEF;

// The array is compared after failures too, so samples must list width x height entries, with
// untouched wherever decoding stopped before writing.
struct stream_case {
  const char* what;
  std::vector<std::uint8_t> stream;
  std::uint32_t width;
  std::uint32_t height;
  std::uint16_t start;
  int status;
  std::vector<std::uint16_t> samples;  // what the array holds afterwards
};

// Both decoders must give the same, stated answer for every case.
void expect_both_decoders(const stream_case& c) {
  const std::size_t count = std::size_t{c.width} * c.height;
  // A miscounted list would otherwise fail the comparisons below for the wrong reason. ASSERT
  // leaves this helper only, so the caller's loop goes on to its next row.
  ASSERT_EQ(c.samples.size(), count) << c.what;
  std::vector<std::uint16_t> fast(count, untouched);
  std::vector<std::uint16_t> slow(count, untouched);
  // EXPECT lets the arrays be compared even when the status is wrong, which shows how far the
  // decoder got.
  EXPECT_EQ(test::decode_nef_stream(c.stream.data(), c.stream.size(), c.width, c.height, c.start, fast.data()), c.status)
      << c.what;
  EXPECT_EQ(test::reference_decode_nef_stream(c.stream.data(), c.stream.size(), c.width, c.height, c.start,
                                              slow.data()),
            c.status)
      << c.what;
  EXPECT_EQ(fast, c.samples) << c.what;
  EXPECT_EQ(slow, c.samples) << c.what;
}

// The start value 100 predicts columns 0 and 1: +2 gives 102, -2 gives 98. Columns 2 and 3 follow
// two to the left: 102 + 0 is 102 and 98 - 1 is 97.
TEST(decode_nef_stream, decodes_the_worked_example) {
  // 101 10 | 101 01 | 11110 | 1110 0 | 1111 (an unfinished code, dropped).
  expect_both_decoders({"B5 7D CF", {0xB5, 0x7D, 0xCF}, 4, 1, 100, 0, {102, 98, 102, 97}});
}

// A difference of n bits whose top bit is 1 stands for itself; with a top bit of 0, 2^n - 1 is
// subtracted. With n = 5, 10000 is +16 and 01111 is 15 - 31 = -16, so start value 100 gives 116
// and 84.
TEST(decode_nef_stream, follows_length_codes_and_the_sign_rule) {
  // In the two-sample rows both columns start from the start value, so the second difference does
  // not depend on the first. The code for length 11 is shorter than the one for length 10, so code
  // order is not length order. Length 12 uses one column so that -4095 is applied to row 0's 4095
  // and stays in range.
  const stream_case cases[] = {
      {"+1 with the one-bit length", bytes_from_bits("1110 1"), 1, 1, 50, 0, {51}},
      {"-1 with the one-bit length", bytes_from_bits("1110 0"), 1, 1, 50, 0, {49}},
      {"zero length reads no difference bits", bytes_from_bits("11110 101 11"), 2, 1, 50, 0, {50, 53}},
      {"two zero-length codes in a row", bytes_from_bits("11110 11110"), 2, 1, 7, 0, {7, 7}},
      {"difference length 5, code 00", bytes_from_bits("00 10000 00 01111"), 2, 1, 100, 0, {116, 84}},
      {"difference length 4, code 010", bytes_from_bits("010 1111 010 0000"), 2, 1, 100, 0, {115, 85}},
      {"difference length 3, code 011", bytes_from_bits("011 100 011 011"), 2, 1, 100, 0, {104, 96}},
      {"difference length 6, code 100", bytes_from_bits("100 111111 100 100000"), 2, 1, 100, 0, {163, 132}},
      {"difference length 2, code 101", bytes_from_bits("101 11 101 00"), 2, 1, 100, 0, {103, 97}},
      {"difference length 7, code 110", bytes_from_bits("110 1000000 110 0000000"), 2, 1, 200, 0, {264, 73}},
      {"difference length 8", bytes_from_bits("111110 10000000 111110 01111111"), 2, 1, 1000, 0, {1128, 872}},
      {"difference length 9", bytes_from_bits("1111110 111111111 1111110 000000000"), 2, 1, 1000, 0, {1511, 489}},
      {"difference length 11", bytes_from_bits("11111110 10000000000 11111110 00000000000"), 2, 1, 3000, 0,
       {4024, 953}},
      {"difference length 10", bytes_from_bits("111111110 1111111111 111111110 0111111111"), 2, 1, 3000, 0,
       {4023, 2488}},
      // One column: rows 0 and 1 from the start value, row 2 from row 0.
      {"difference length 12", bytes_from_bits("1111111110 111111111111 11110 1111111110 000000000000"), 1, 3, 0, 0,
       {4095, 0, 0}},
      {"difference length 12, smallest magnitudes",
       bytes_from_bits("1111111110 100000000000 11110 1111111110 011111111111"), 1, 3, 0, 0, {2048, 0, 0}},
  };
  for (const stream_case& c : cases) expect_both_decoders(c);
}

TEST(decode_nef_stream, predicts_from_the_same_colour) {
  // Width 4, three rows: the first two rows start from the start value in
  // columns 0 and 1, columns 2 and 3 follow two to the left, row 2 follows
  // row 0. Every difference +2 ("101 10").
  std::string all_plus_two;
  // One sample is seven characters with its spaces, so substr(0, 7 * n) below cuts after n whole
  // samples.
  for (int i = 0; i < 12; ++i) all_plus_two += "101 10 ";
  // In the width 4 row, row 1 gives 12 again and not 14, which shows that it starts afresh from
  // 10; row 2 gives 14 because it adds 2 to row 0's 12.
  const stream_case cases[] = {
      {"width 4", bytes_from_bits(all_plus_two), 4, 3, 10, 0, {12, 12, 14, 14, 12, 12, 14, 14, 14, 14, 16, 16}},
      {"width 1: rows 0 and 1 from the start, then two rows up", bytes_from_bits(all_plus_two.substr(0, 7 * 5)), 1,
       5, 10, 0, {12, 12, 14, 14, 16}},
      {"width 2: nothing from the left", bytes_from_bits(all_plus_two.substr(0, 7 * 8)), 2, 4, 10, 0,
       {12, 12, 12, 12, 14, 14, 14, 14}},
      {"width 3: column 2 from column 0", bytes_from_bits(all_plus_two.substr(0, 7 * 9)), 3, 3, 10, 0,
       {12, 12, 14, 12, 12, 14, 14, 14, 16}},
  };
  for (const stream_case& c : cases) expect_both_decoders(c);
}

TEST(decode_nef_stream, carries_codes_across_bytes_and_rows) {
  // Width 2, height 2; each code ends mid-byte and the row end falls inside a
  // byte: 1111111110 (10 bits) + 12 difference bits spans three bytes.
  const std::string bits =
      "1111111110 100000000001"  // +2049
      "011 101"                  // +5, row 0 ends mid-byte
      "011 010"                  // -5
      "1111110 100000001";       // +257
  // Row 0 is 16 + 2049 = 2065 and 16 + 5 = 21. Row 1 starts from 16 again: 16 - 5 = 11 and 16 +
  // 257 = 273.
  expect_both_decoders({"across boundaries", bytes_from_bits(bits), 2, 2, 16, 0, {2065, 21, 11, 273}});
}

// JPEG entropy data has a 00 stuffed after each FF, which its readers drop. Dropping it here would
// leave the second stream seven of its ten difference bits, and it would end incomplete.
TEST(decode_nef_stream, treats_0xff_as_ordinary_data) {
  // FF then a byte that is not skipped: 111111110 gives ten difference bits.
  expect_both_decoders({"FF 7F E0", {0xFF, 0x7F, 0xE0}, 1, 1, 0, 0, {1023}});
  // FF 00: the code 111111110 and the difference 0000000 000 (-1023).
  expect_both_decoders({"FF 00 00", {0xFF, 0x00, 0x00}, 1, 1, 2000, 0, {977}});
}

// Sums are taken modulo 65536; a complete image with a value outside 0 ..
// 4095 (the predictor run below zero, or past the 12 bits) is a damaged
// stream. The values stand as decoded.
TEST(decode_nef_stream, wraps_sums_modulo_65536_and_refuses_values_past_the_depth) {
  // Only decoded samples are held to 0 .. 4095, not the start value: 65535 + 1 wraps to 0 and is
  // accepted. One bad value condemns a complete image even if later ones return to range, as in
  // 65535 + 3 = 2. A stream that runs out is reported as incomplete first, whatever values came
  // before.
  const stream_case cases[] = {
      {"below zero", bytes_from_bits("1110 0"), 1, 1, 0, nef_out_of_range, {65535}},
      {"past 65535 from the start value: 0", bytes_from_bits("1110 1"), 1, 1, 65535, 0, {0}},
      {"negative predictions", bytes_from_bits("1110 0 1110 0 1110 0"), 1, 3, 0, nef_out_of_range,
       {65535, 65535, 65534}},
      {"just past 4095", bytes_from_bits("1110 1"), 1, 1, 4095, nef_out_of_range, {4096}},
      {"4095 itself", bytes_from_bits("1110 1"), 1, 1, 4094, 0, {4095}},
      {"0 itself", bytes_from_bits("1110 0"), 1, 1, 1, 0, {0}},
      {"difference length 12 from 4095", bytes_from_bits("1111111110 111111111111 1111111110 000000000000"), 2, 1,
       4095, nef_out_of_range, {8190, 0}},
      {"smallest magnitudes of 12 bits from 4000",
       bytes_from_bits("1111111110 100000000000 1111111110 011111111111"), 2, 1, 4000, nef_out_of_range,
       {6048, 1952}},
      {"below zero and back: every value counts", bytes_from_bits("1110 0 1110 1 101 11"), 1, 3, 0, nef_out_of_range,
       {65535, 1, 2}},
      {"out of range, then the stream ends first: incomplete", bytes_from_bits("1110 0 1110 1", 1), 1, 3, 0,
       nef_incomplete, {65535, 1, untouched}},
  };
  for (const stream_case& c : cases) expect_both_decoders(c);
}

TEST(decode_nef_stream, stops_when_the_image_is_complete) {
  // Once the last sample is in, the rest is not looked at: ten ones there would be refused if a
  // sample were still due. The last row fills exactly 16 bits, so a decoder that reads ahead must
  // not ask for a further byte.
  const stream_case cases[] = {
      {"padding bits after the last sample", bytes_from_bits("101 10 11", 1), 1, 1, 0, 0, {2}},
      {"a ten-one run after the last sample", bytes_from_bits("101 10 1111111111 1111111111"), 1, 1, 0, 0, {2}},
      {"a further complete sample", bytes_from_bits("101 10 101 10"), 1, 1, 0, 0, {2}},
      {"ends exactly with the last bit", bytes_from_bits("00 10000 100 100000"), 2, 1, 0, 0, {16, 32}},
  };
  for (const stream_case& c : cases) expect_both_decoders(c);
}

TEST(decode_nef_stream, refuses_ten_one_bits_where_a_length_code_begins) {
  // Nine ones can still become the code 1111111110, so running out there is incomplete; the tenth
  // one settles it as a bad code, even as the stream's last bit.
  const stream_case cases[] = {
      {"at the first sample", bytes_from_bits("1111111111"), 2, 1, 0, nef_bad_length_code, {untouched, untouched}},
      {"after a sample", bytes_from_bits("101 10 11111111111111"), 3, 1, 0, nef_bad_length_code,
       {2, untouched, untouched}},
      {"all 0xFF", std::vector<std::uint8_t>(8, 0xFF), 4, 4, 0, nef_bad_length_code,
       std::vector<std::uint16_t>(16, untouched)},
      {"nine ones and the end: incomplete", bytes_from_bits("00 10000 111111111"), 3, 1, 0, nef_incomplete,
       {16, untouched, untouched}},
      {"ten ones exactly at the end", bytes_from_bits("011 100 1111111111"), 3, 1, 0, nef_bad_length_code,
       {4, untouched, untouched}},
  };
  for (const stream_case& c : cases) expect_both_decoders(c);
}

TEST(decode_nef_stream, reports_a_stream_that_ends_too_soon) {
  // A sample is stored only once its whole difference has been read, so the cut one stays
  // untouched. An empty vector's data() may be null, which leaves the size to go by.
  const stream_case cases[] = {
      {"empty stream", {}, 1, 1, 0, nef_incomplete, {untouched}},
      {"final difference cut short", bytes_from_bits("101 10 1111111110 1111"), 2, 1, 0, nef_incomplete,
       {2, untouched}},
      {"final length code cut short", bytes_from_bits("101 10 111"), 2, 1, 0, nef_incomplete, {2, untouched}},
      {"one whole row short", bytes_from_bits("101 10 101 10"), 2, 2, 0, nef_incomplete,
       {2, 2, untouched, untouched}},
  };
  for (const stream_case& c : cases) expect_both_decoders(c);
}

struct curve_case {
  const char* what;
  std::vector<std::uint16_t> curve;
  std::vector<std::uint16_t> in;
  std::vector<std::uint16_t> out;
};

// An entry index is read as signed 16-bit and held to the curve's ends: with four points, 4 gives
// 800, and 0xFFFF, being -1, gives 500.
TEST(first_layout_lookup, looks_up_every_value_within_the_table) {
  const std::vector<std::uint16_t> curve = {500, 600, 700, 800};
  const curve_case cases[] = {
      {"inside", curve, {0, 1, 2, 3}, {500, 600, 700, 800}},
      {"at and past the end take the last entry", curve, {4, 5, 4095, 0x7FFF}, {800, 800, 800, 800}},
      {"negative as signed 16-bit takes entry 0", curve, {0xFFFF, 0x8000, 0xF000}, {500, 500, 500}},
      {"empty curve leaves samples alone", {}, {0, 5, 0xFFFF}, {0, 5, 0xFFFF}},
      {"one entry", {42}, {0, 1, 0xFFFF}, {42, 42, 42}},
      {"the largest table", test::identity_curve(65535), {0, 4095, 32767, 32768, 65535}, {0, 4095, 32767, 0, 0}},
  };
  for (const curve_case& c : cases) {
    raw_image_info info;
    info.nef().curve = c.curve;
    // The point count is kept in the header as well as in the vector, and the two must agree.
    info.nef().curve_header[5] = static_cast<std::uint16_t>(c.curve.size());
    nef_layout layout;
    layout.data = nef_data::compressed;
    layout.first_layout = true;
    // One entry for each 16-bit pattern, so a decoded value can index the table without a range
    // check.
    std::vector<std::uint16_t> lookup(65536);
    build_nef_lookup(&info, layout, lookup.data());
    std::vector<std::uint16_t> s;
    for (const std::uint16_t v : c.in) s.push_back(lookup[v]);
    EXPECT_EQ(s, c.out) << c.what;
  }
}

}  // namespace
}  // namespace kelvane
