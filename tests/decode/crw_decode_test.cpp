// Canon's CRW compression: a stream checked by hand bit for bit, the
// decoder against the plain one on many random images of every coding,
// the low-bits test at its edges, the layout's refusals, and damaged
// streams.
#include "decode/crw_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "container/crw_reader.h"
#include "container/input_file.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/crw_builder.h"
#include "tests/support/crw_reference_decoder.h"
#include "tests/support/files.h"

namespace kelvane {
namespace {

// Checks the CRW decoder from end to end: each image is built as a whole file in memory, written
// to disk, read back through heap reader and layout chooser, and decoded into a collecting sink.
// The samples are then held against the input, and for random and damaged images also against a
// plain reference decoder given the same bytes. Two helpers carry this: one runs the real path and
// reports the layout it chose, the other feeds that layout to the reference, so the real decode
// must come first. Other tests call the low-bits test, the size check or the stream decoder
// directly, to reach edges that a whole file would hide.
struct outcome {
  // Stays -1 when the file cannot be opened, so that case never passes for a decode that returned
  // 0.
  int status = -1;
  std::vector<std::uint16_t> samples;
};

// The file's heaps read, its layout chosen and its image decoded, as the
// program does it.
outcome decode_bytes(const std::vector<std::uint8_t>& bytes, crw_layout* chosen = nullptr) {
  test::temp_dir dir;
  const std::string path = dir.file("t.CRW");
  test::write_file(path, bytes);
  input_file file;
  outcome o;
  if (!file.open(path.c_str())) return o;
  raw_image_info info;
  if (const int s = read_crw_header(file, &info); s != 0) {
    o.status = 1000 + s;
    return o;
  }
  crw_layout layout;
  if (const int s = choose_crw_layout(info, &layout); s != 0) {
    o.status = s;
    return o;
  }
  test::collecting_sink sink(test::whole_mosaic_of(layout.width, layout.height));
  o.status = decode_crw_file(file, layout, sink);
  // Filled after the decode whatever its status, since the damaged-stream tests need the layout
  // for the reference decoder even when decoding fails. The low-bits answer is asked of the file
  // itself, because it depends on the file's bytes and not on its heaps.
  if (chosen != nullptr) {
    *chosen = layout;
    chosen->low_bits = crw_has_low_bits(file);
  }
  // Samples are kept only on success, so a failed decode has an empty list and its partial rows
  // are never compared.
  if (o.status == 0) o.samples.assign(sink.samples.begin(), sink.samples.end());
  return o;
}

// The plain decoder on the same file, with the same layout.
outcome reference_of(const test::crw_file& f, const crw_layout& layout) {
  test::crw_reference_input in;
  in.width = layout.width;
  in.height = layout.height;
  in.table_set = layout.table_set;
  // The low bits are worked out by the reference's own test rather than taken from the layout, so
  // a wrong answer in the decoder's test shows up as a difference instead of being shared by both
  // sides.
  in.low_bits = test::reference_has_low_bits(f.bytes);
  in.raw_offset = f.raw_offset;
  in.raw_length = f.raw_length;
  const test::crw_reference_result r = test::reference_decode_crw(f.bytes, in);
  return {r.status, r.samples};
}

// ---- The worked example: 128 x 24, every row 520, 500, 524, 500, ... -------

// Bits written most significant first, a 0x00 stuffed after each 0xFF, the
// last byte filled with zeros.
std::vector<std::uint8_t> bytes_of_bits(const std::string& bits) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < bits.size(); at += 8) {
    unsigned b = 0;
    // Positions past the end of the string count as 0, which fills the last byte. Thirteen bits,
    // for example, give two bytes, the second with three zeros at its low end.
    for (std::size_t k = 0; k < 8; ++k) b = b << 1 | (at + k < bits.size() && bits[at + k] == '1' ? 1u : 0u);
    out.push_back(static_cast<std::uint8_t>(b));
    if (b == 0xFF) out.push_back(0x00);
  }
  return out;
}

// The ten-bit values, or with low_bits the twelve-bit ones: the ten bits times 4 plus two low
// bits. The row length is a multiple of 4, so the low-bits pattern starts afresh on each row and
// all rows are equal. The first four samples become 520 * 4 + 1 = 2081, 500 * 4 + 2 = 2002, 524 *
// 4 + 2 = 2098 and 500 * 4 + 3 = 2003.
std::vector<std::uint16_t> example_rows(bool low_bits) {
  std::vector<std::uint16_t> v(128 * 24);
  for (std::size_t at = 0; at < v.size(); ++at) {
    const std::size_t x = at % 128;
    v[at] = static_cast<std::uint16_t>(x == 0 ? 520 : x % 2 == 1 ? 500 : 524);
    // Low bits 1, 2, 2, 3 repeating.
    if (low_bits) v[at] = static_cast<std::uint16_t>(v[at] * 4 + (at % 4 == 0 ? 1 : at % 4 == 3 ? 3 : 2));
  }
  return v;
}

// Even and odd columns are predicted apart, both from 512 at the start of a row: 512 + 8 = 520,
// 512 - 12 = 500, then 520 + 4 = 524. A value whose leading bit is 0 is negative: 0011 in four
// bits is 3 - 15 = -12.
TEST(crw_worked_example, hand_coded_stream) {
  // One row, as the table of the example reads it: the first block's first
  // coefficient (04, +8), the second (04, 0011: -12), the third (03, 100:
  // +4), end of block; the second block's first (04, 0111: -8, so 0 after
  // the carry), end of block.
  const std::string row = std::string("00") + "1000" + "01" + "0011" + "00" + "100" + "111111011" + "00" + "0111" +
                          "111111011";
  std::string bits;
  // The carry is back at 0 when a row ends, so the same bits serve for every row. A row takes 41
  // bits, so each one starts one bit further into a byte than the row before, and 24 rows meet all
  // eight alignments.
  for (int y = 0; y < 24; ++y) bits += row;
  const std::vector<std::uint8_t> stream = bytes_of_bits(bits);
  // Five bytes hold the first 40 bits of row one. The sixth, 0x90, is that row's last 1 followed
  // by the first seven bits of row two.
  const std::vector<std::uint8_t> head = {0x21, 0x32, 0x7E, 0xC7, 0xFD, 0x90};
  ASSERT_TRUE(std::equal(head.begin(), head.end(), stream.begin()));
  // From the 14th stream byte on: B1 FF 00, a stuffed 0x00.
  ASSERT_GE(stream.size(), 16u);
  EXPECT_EQ(stream[13], 0xB1);
  EXPECT_EQ(stream[14], 0xFF);
  EXPECT_EQ(stream[15], 0x00);

  for (const bool low_bits : {false, true}) {
    SCOPED_TRACE(low_bits);
    test::crw_file_plan plan;
    plan.width = 128;
    plan.height = 24;
    plan.low_bits = low_bits;
    plan.samples = example_rows(low_bits);
    plan.stream = stream;
    const test::crw_file f = test::build_crw_file(plan);
    ASSERT_FALSE(f.bytes.empty());
    // Two low bits for each of 128 x 24 samples take 768 bytes, which lie ahead of the stream: 540
    // + 768 = 1308.
    EXPECT_EQ(f.stream_offset, low_bits ? 1308u : 540u);
    if (low_bits) {
      // The first sample's low bits sit in the lowest pair of the byte: 1, 2, 2, 3 pack to 11 10
      // 10 01, which is 0xE9.
      EXPECT_EQ(f.bytes[26], 0xE9);
      EXPECT_EQ(f.bytes[27], 0xE9);
    }
    crw_layout layout;
    const outcome o = decode_bytes(f.bytes, &layout);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(layout.low_bits, low_bits);
    EXPECT_TRUE(o.samples == example_rows(low_bits));
    if (low_bits) {
      // Row 5 stands for any row after the first: it comes out right only if the carry and the
      // row-start prediction were right across the rows above it.
      const std::vector<std::uint16_t> first4(o.samples.begin() + 128 * 5, o.samples.begin() + 128 * 5 + 4);
      EXPECT_EQ(first4, (std::vector<std::uint16_t>{2081, 2002, 2098, 2003}));
    }
  }
  // The test encoder writes the same bytes.
  test::crw_stream_plan coding;
  EXPECT_EQ(test::encode_crw_stream(example_rows(false), 128, 24, coding), stream);
}

// ---- Random images through the decoder and the plain one ---------------------

enum class content { noise, flat, sparse, extremes, scene };

// Samples reach 4095 with low bits and 1023 without. The contents pull the coding in different
// ways: flat and sparse images leave long runs of zero differences, extremes jump between 0 and
// the top value, and scene gives neighbouring columns and rows different levels, as a colour
// mosaic does.
std::vector<std::uint16_t> make_samples(std::mt19937& rng, std::uint32_t w, std::uint32_t h, content c,
                                        bool twelve_bit) {
  const unsigned top = twelve_bit ? 4095 : 1023;
  std::vector<std::uint16_t> v(std::size_t{w} * h);
  std::uniform_int_distribution<unsigned> any(0, top);
  const unsigned flat_value = any(rng);
  for (std::size_t at = 0; at < v.size(); ++at) {
    const std::size_t x = at % w;
    const std::size_t y = at / w;
    unsigned s = 0;
    switch (c) {
      case content::noise: s = any(rng); break;
      case content::flat: s = flat_value; break;
      case content::sparse: s = rng() % 23 == 0 ? any(rng) : flat_value; break;
      case content::extremes: s = rng() % 2 == 0 ? 0 : top; break;
      case content::scene:
        s = static_cast<unsigned>((x * 7 + y * 3 + (x % 2) * 150 + (y % 2) * 90) % (top / 2) + rng() % 9);
        break;
    }
    v[at] = static_cast<std::uint16_t>(s > top ? top : s);
  }
  return v;
}

TEST(crw_decode, matches_the_plain_decoder_on_random_images) {
  std::mt19937 rng(20);
  for (int round = 0; round < 160; ++round) {
    test::crw_file_plan plan;
    // Widths run from 24 to 416 in steps of 8 and heights start at 22 or more, within what the
    // layout accepts. The height then grows until the image is a whole number of 64-sample blocks:
    // 24 x 22 is 528 samples and becomes 24 x 24, 576 samples or 9 blocks.
    plan.width = 8 * (3 + rng() % 50);
    plan.height = 22 + rng() % 40;
    while ((std::uint64_t{plan.width} * plan.height) % 64 != 0) ++plan.height;
    plan.big_endian = rng() % 2 == 0;
    plan.low_bits = rng() % 2 == 0;
    plan.coding.table_set = rng() % 3;
    plan.coding.ff_for_zero_first = rng() % 2 == 0;
    plan.coding.runs_before_end = rng() % 2 == 0;
    plan.gap_fill = rng() % 2 == 0 ? 0x00 : 0xFF;
    const auto c = static_cast<content>(rng() % 5);
    plan.samples = make_samples(rng, plan.width, plan.height, c, plan.low_bits);
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << plan.width << " x " << plan.height << " set "
                                    << plan.coding.table_set << " low bits " << plan.low_bits << " content "
                                    << static_cast<int>(c));
    const test::crw_file f = test::build_crw_file(plan);
    ASSERT_FALSE(f.bytes.empty());
    crw_layout layout;
    const outcome o = decode_bytes(f.bytes, &layout);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(layout.low_bits, plan.low_bits);
    EXPECT_EQ(layout.table_set, plan.coding.table_set);
    const outcome r = reference_of(f, layout);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(o.samples == r.samples);
    // Comparing with the input as well catches an error that both decoders might share. It holds
    // here because the widths stay below 2672, the one at which dark values are changed.
    EXPECT_TRUE(o.samples == plan.samples);
  }
}

// Only the pairing of width 2672 with low bits changes values, and only those below 512: 511
// becomes 513 while 512 stays, so the order of values is not kept around the limit. Width 2664 and
// the ten-bit files are the controls that must come back unchanged.
TEST(crw_decode, width_2672_raises_dark_twelve_bit_values_by_2) {
  const std::uint16_t dark[] = {0, 1, 2, 3, 509, 510, 511, 512, 4095};
  const std::uint16_t raised[] = {2, 3, 4, 5, 511, 512, 513, 512, 4095};
  for (const std::uint32_t width : {2672u, 2664u}) {
    for (const bool low_bits : {true, false}) {
      SCOPED_TRACE(testing::Message() << width << " low bits " << low_bits);
      test::crw_file_plan plan;
      plan.width = width;
      plan.height = 24;
      plan.low_bits = low_bits;
      plan.samples.resize(std::size_t{width} * 24);
      for (std::size_t at = 0; at < plan.samples.size(); ++at) {
        const std::uint16_t v = dark[at % 9];
        // Without low bits a sample has ten bits, so 4095 is stored as 1023.
        plan.samples[at] = low_bits ? v : static_cast<std::uint16_t>(v % 1024);
      }
      const test::crw_file f = test::build_crw_file(plan);
      const outcome o = decode_bytes(f.bytes);
      ASSERT_EQ(o.status, 0);
      for (std::size_t at = 0; at < o.samples.size(); ++at) {
        const std::uint16_t want = width == 2672 && low_bits ? raised[at % 9] : plan.samples[at];
        ASSERT_EQ(o.samples[at], want) << at;
      }
    }
  }
}

// No record means set 0, and any value above 2 means set 2. The value 0xFFFFFFFF would go wrong if
// it were compared as a signed number. Each stream is coded with the expected set, so the samples
// confirm the choice as well as the layout field.
TEST(crw_decode, table_record_value_chooses_the_set) {
  const struct {
    bool record;
    std::uint32_t value;
    unsigned set;
  } cases[] = {{false, 0, 0}, {true, 0, 0}, {true, 1, 1}, {true, 2, 2}, {true, 3, 2}, {true, 0xFFFFFFFF, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.record << " " << c.value);
    std::mt19937 rng(c.value);
    test::crw_file_plan plan;
    plan.width = 64;
    plan.height = 32;
    plan.samples = make_samples(rng, 64, 32, content::noise, false);
    plan.coding.table_set = c.set;
    plan.table_record = c.record;
    plan.table_value = c.value;
    crw_layout layout;
    const outcome o = decode_bytes(test::build_crw_file(plan).bytes, &layout);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(layout.table_set, c.set);
    EXPECT_TRUE(o.samples == plan.samples);
  }
}

// ---- The low-bits test -------------------------------------------------------

TEST(crw_low_bits_test, its_boundaries) {
  const struct {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
    bool low_bits;
  } cases[] = {
      {"no 0xFF at all", {}, true},
      {"FF 00 at 540", {{540, 0xFF}}, false},
      {"FF 00 at 0x3FFE", {{0x3FFE, 0xFF}}, false},
      {"FF at 539 is not looked at", {{539, 0xFF}, {540, 0x01}}, true},
      {"FF at 0x3FFF is not looked at", {{0x3FFF, 0xFF}, {0x4000, 0x00}}, true},
      {"FF 01 at 540", {{540, 0xFF}, {541, 0x01}}, true},
      {"FF 01 at 0x3FFE", {{0x3FFE, 0xFF}, {0x3FFF, 0x01}}, true},
      {"FF 00 then FF 01", {{600, 0xFF}, {9000, 0xFF}, {9001, 0x01}}, true},
      {"FF FF 00", {{700, 0xFF}, {701, 0xFF}}, true},
      {"FF 00 twice", {{700, 0xFF}, {9000, 0xFF}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All zeros, so a lone 0xFF set by a case already forms a stuffed pair with the byte after it.
    // The buffer runs past 0x4000 so that the upper edge lies inside the file.
    std::vector<std::uint8_t> bytes(0x4010, 0x00);
    for (const auto& [at, v] : c.bytes) bytes[at] = v;
    test::temp_dir dir;
    test::write_file(dir.file("t.CRW"), bytes);
    input_file file;
    ASSERT_TRUE(file.open(dir.file("t.CRW").c_str()));
    EXPECT_EQ(crw_has_low_bits(file), c.low_bits);
    EXPECT_EQ(test::reference_has_low_bits(bytes), c.low_bits);
  }
}

// A 0xFF as the file's last byte has no follower and so proves nothing: the answer stays as if
// there were no 0xFF.
TEST(crw_low_bits_test, a_short_file_is_tested_on_the_bytes_it_has) {
  const struct {
    std::vector<std::uint8_t> tail;  // the bytes from 540 on
    bool low_bits;
  } cases[] = {{{}, true}, {{0xFF}, true}, {{0xFF, 0x00}, false}, {{0x00, 0xFF, 0x00, 0x12}, false}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = c.tail;
    bytes.insert(bytes.begin(), 540, std::uint8_t{0x00});
    test::temp_dir dir;
    test::write_file(dir.file("t.CRW"), bytes);
    input_file file;
    ASSERT_TRUE(file.open(dir.file("t.CRW").c_str()));
    EXPECT_EQ(crw_has_low_bits(file), c.low_bits) << c.tail.size();
  }
}

// ---- What the layout refuses -------------------------------------------------

TEST(crw_layout, refuses_what_it_cannot_read) {
  // An acceptable file, 64 x 24 or 24 blocks of one flat value. Each case departs from it, so its
  // status can be traced to that change.
  const auto base = [] {
    test::crw_file_plan plan;
    plan.width = 64;
    plan.height = 24;
    plan.samples.assign(64 * 24, 300);
    return plan;
  };
  const auto sized = [&](std::uint32_t w, std::uint32_t h) {
    test::crw_file_plan plan = base();
    plan.width = w;
    plan.height = h;
    plan.samples.assign(std::size_t{w} * h, 300);
    // A ready-made filler stream, since these cases are to be refused for their size before its
    // contents matter.
    plan.stream = std::vector<std::uint8_t>(std::size_t{w} * h, 0x55);
    return plan;
  };
  struct refusal {
    const char* name;
    test::crw_file_plan plan;
    int status;
  };
  // Without a sensor size the heap reader refuses the file already.
  constexpr int no_size = 1000 + crw_no_sensor_size;
  std::vector<refusal> cases;
  {
    test::crw_file_plan p = base();
    p.sensor_record = false;
    cases.push_back({"no sensor record", p, no_size});
    // The plan still lacks the sensor record here, because the case above stored a copy. The image
    // info record must not stand in for the sensor size.
    p.image_info_record = true;
    cases.push_back({"an image info record but no sensor record", p, no_size});
  }
  {
    test::crw_file_plan p = base();
    p.raw_shift = 64;
    cases.push_back({"raw data not at 26", p, crw_not_readable});
  }
  // Each size is meant to break a single rule. 68 x 32 is 34 whole blocks, so only the width's
  // multiple of 8 fails; 24 x 26 is 624 samples, not a multiple of 64; 16 x 64 and 64 x 16 are
  // both 16 whole blocks and fail only on the least side of 22.
  cases.push_back({"width not a multiple of 8", sized(68, 32), crw_not_readable});
  cases.push_back({"width x height not a multiple of 64", sized(24, 26), crw_not_readable});
  cases.push_back({"narrower than 22", sized(16, 64), crw_not_readable});
  cases.push_back({"lower than 22", sized(64, 16), crw_not_readable});
  cases.push_back({"no width", sized(0, 64), no_size});
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const test::crw_file f = test::build_crw_file(c.plan);
    ASSERT_FALSE(f.bytes.empty());
    EXPECT_EQ(decode_bytes(f.bytes).status, c.status);
  }
  // A file without the raw data record.
  test::crw_heap inner(false);
  // The size record lets the heap reader succeed, so the status comes from the layout, without the
  // 1000 added.
  inner.add_size_record(64, 24);
  test::crw_heap root(false);
  root.add_sub_heap(inner);
  EXPECT_EQ(decode_bytes(test::build_crw(root)).status, crw_not_readable);
}

// Blocks need not line up with rows: 24 x 24 is nine blocks of 64, and the first ends in the
// middle of row 2. 65536 x 64 keeps the multiples and the least sides, and is refused for its
// width alone.
TEST(crw_layout, sizes_the_blocks_take) {
  EXPECT_TRUE(crw_size_fits(3152, 2068));
  EXPECT_TRUE(crw_size_fits(2672, 1968));
  EXPECT_TRUE(crw_size_fits(2224, 1456));
  EXPECT_TRUE(crw_size_fits(24, 24));
  EXPECT_FALSE(crw_size_fits(16, 64));
  EXPECT_FALSE(crw_size_fits(68, 32));
  EXPECT_FALSE(crw_size_fits(24, 26));
  EXPECT_TRUE(crw_size_fits(24, 32));
  EXPECT_FALSE(crw_size_fits(65536, 64));
}

// ---- Damaged data ------------------------------------------------------------

test::crw_file noise_file(std::uint32_t seed, bool low_bits, unsigned set, std::size_t cut = 0) {
  std::mt19937 rng(seed);
  test::crw_file_plan plan;
  plan.width = 136;
  plan.height = 48;
  plan.low_bits = low_bits;
  plan.coding.table_set = set;
  plan.samples = make_samples(rng, 136, 48, seed % 2 == 0 ? content::noise : content::scene, low_bits);
  plan.stream_cut = cut;
  return test::build_crw_file(plan);
}

// Losing a single byte must already be reported as the end of the data, and so must a cut larger
// than the whole stream.
TEST(crw_decode, a_cut_stream_or_low_bits_area_ends_the_data) {
  for (const bool low_bits : {false, true}) {
    for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{300}, std::size_t{100000}}) {
      SCOPED_TRACE(testing::Message() << low_bits << " cut " << cut);
      const test::crw_file f = noise_file(3, low_bits, 1, cut);
      EXPECT_EQ(decode_bytes(f.bytes).status, crw_data_ends);
    }
  }
  // The record shorter than its low bits.
  test::crw_file f = noise_file(5, true, 0);
  // The layout is made by hand and passed straight to the stream decoder, because the file itself
  // is whole: only the stated record length is too short.
  crw_layout layout;
  layout.width = 136;
  layout.height = 48;
  layout.low_bits = true;
  // The low bits need 136 * 48 / 4 = 1632 bytes; the record is given 1631.
  layout.raw_length = 136 * 48 / 4 - 1;
  test::temp_dir dir;
  test::write_file(dir.file("t.CRW"), f.bytes);
  input_file file;
  ASSERT_TRUE(file.open(dir.file("t.CRW").c_str()));
  test::collecting_sink sink(test::whole_mosaic_of(136, 48));
  EXPECT_EQ(decode_crw(file, layout, sink), crw_data_ends);
}

TEST(crw_decode, damaged_streams) {
  std::vector<std::uint8_t> out_of_range;
  {
    // A first coefficient of +600 twice: 512 + 600 + 600 is past 1023.
    std::string bits;
    // Spells a symbol's code from the reference table as a string, highest bit first. The low four
    // bits of a symbol give the number of value bits that follow, so 10 and 0x0A both announce
    // ten, and 1001011000 is 600.
    const auto code_of = [](unsigned set, bool first, std::uint8_t symbol) {
      const test::crw_code c = test::crw_reference_codes(set, first).at(symbol);
      std::string s;
      for (unsigned k = c.length; k-- > 0;) s += (c.bits >> k & 1u) ? '1' : '0';
      return s;
    };
    bits += code_of(0, true, 10) + "1001011000";            // +600
    bits += code_of(0, false, 0x0A) + "1001011000";         // sample 1: +600
    bits += code_of(0, false, 0x0A) + "1001011000";         // sample 2: +600 again
    // Symbol 0x00 ends the block, and the stream stops there with 23 of the image's 24 blocks
    // missing. The range fault in the first block must be reported rather than the end of the
    // data.
    bits += code_of(0, false, 0x00);
    out_of_range = bytes_of_bits(bits);
  }
  // A marker in a long stream, past the bytes the low-bits test looks at
  // (there it would make the file one with low bits).
  std::vector<std::uint8_t> marked;
  {
    std::mt19937 rng(7);
    test::crw_stream_plan coding;
    marked = test::encode_crw_stream(make_samples(rng, 256, 128, content::noise, false), 256, 128, coding);
    // Counted in the stream, which itself starts at byte 540 of the file, so the marker lies well
    // past 0x3FFF.
    const std::size_t k = 20000;
    EXPECT_GT(marked.size(), k + 100);
    // Clears the byte before the marker: if it were 0xFF, the pair would begin one byte early. If
    // the byte before that is 0xFF, this one was its stuffed 0x00 already and nothing changes.
    marked[k - 1] = 0x00;
    marked[k] = 0xFF;
    marked[k + 1] = 0x01;
  }
  // The marker case needs the larger image so that its stream reaches byte 20000. The pattern case
  // starts like the worked example, then replaces the end-of-block code with nothing but 1-bits,
  // each 0xFF properly stuffed so that the fault is the code and not a marker.
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::uint8_t> stream;
    int status;
  } cases[] = {
      {"a marker that is not stuffing", 256, 128, marked, crw_bad_stream},
      {"a pattern that begins no code", 64, 24, std::vector<std::uint8_t>{0x21, 0x32, 0x7F, 0xFF, 0x00, 0xFF, 0x00, 0xFF,
                                                                  0x00, 0xFF, 0x00},
       crw_bad_stream},
      {"a value past 1023", 64, 24, out_of_range, crw_bad_stream},
      {"an empty stream", 64, 24, {}, crw_data_ends},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::crw_file_plan plan;
    plan.width = c.width;
    plan.height = c.height;
    plan.samples.assign(std::size_t{c.width} * c.height, 0);
    plan.stream = c.stream;
    const test::crw_file f = test::build_crw_file(plan);
    crw_layout layout;
    const outcome o = decode_bytes(f.bytes, &layout);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(reference_of(f, layout).status, c.status);
  }
}

// No status is fixed in advance, since a flipped bit may still leave a stream that decodes. What
// must hold is that both decoders agree on the status, and on the samples when it is 0.
TEST(crw_decode, flipped_bits_give_the_plain_decoders_status) {
  std::mt19937 rng(23);
  int failures = 0;
  for (int round = 0; round < 300; ++round) {
    test::crw_file f = noise_file(round, round % 3 == 0, round % 3);
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      // Flips fall inside the stream only, never in the heaps or the low bits ahead of it. They
      // may still change the answer of the low-bits test, which both sides work out from the
      // damaged bytes.
      const std::size_t at = f.stream_offset + rng() % f.stream_size;
      f.bytes[at] = static_cast<std::uint8_t>(f.bytes[at] ^ (1u << (rng() % 8)));
    }
    crw_layout layout;
    const outcome o = decode_bytes(f.bytes, &layout);
    const outcome r = reference_of(f, layout);
    ASSERT_EQ(o.status, r.status) << "round " << round;
    if (o.status == 0) {
      EXPECT_TRUE(o.samples == r.samples) << "round " << round;
    } else {
      ++failures;
    }
  }
  // Guards the test itself: if every damaged stream decoded, the agreement on failures would never
  // have been tried.
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace kelvane
