// Pentax's compressed PEF data: the code table's reading, hand-built streams
// for each rule of the stream, and the table decoder against the plain
// bit-by-bit decoder on many random images, tables and damaged streams.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "container/input_file.h"
#include "decode/pef_huffman.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/files.h"
#include "tests/support/heap_meter.h"
#include "tests/support/pef_huffman_encoder.h"
#include "tests/support/pef_huffman_reference.h"

namespace kelvane {
namespace {

// Bits written as text ("0110 1", spaces ignored), packed most significant
// first, the last byte filled with 0-bits.
std::vector<std::uint8_t> bits_of(const std::string& text) {
  std::vector<std::uint8_t> out;
  unsigned used = 0;
  for (char ch : text) {
    if (ch != '0' && ch != '1') continue;
    if (used == 0) out.push_back(0);
    if (ch == '1') out.back() = static_cast<std::uint8_t>(out.back() | (0x80u >> used));
    used = (used + 1) % 8;
  }
  return out;
}

// The worked example's 12-bit table: lengths 3, 3, 3, 3, 3, 3, 4, 5, 6, 7,
// 8, 9, 9, codes in order of (length, entry).
const std::vector<unsigned> example_lengths = {3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 9};
const char* const example_codes[] = {"000",     "001",      "010",       "011",       "100",
                                     "101",     "1100",     "11010",     "110110",    "1101110",
                                     "11011110", "110111110", "110111111"};

std::uint16_t value_of(const char* bits) {
  std::uint16_t v = 0;
  for (const char* p = bits; *p; ++p) v = static_cast<std::uint16_t>((v << 1) | (*p == '1'));
  return v;
}

// A table's bytes written out by hand: count number, 12 unused bytes, codes
// left-aligned in 12 bits, lengths.
std::vector<std::uint8_t> hand_table(const std::vector<unsigned>& lengths, const std::vector<std::uint16_t>& codes,
                                     bool big_endian, std::uint16_t count_number) {
  std::vector<std::uint8_t> t(14 + 3 * lengths.size(), 0xEE);
  auto put = [&](std::size_t at, std::uint16_t v) {
    t[at + (big_endian ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    t[at + (big_endian ? 1 : 0)] = static_cast<std::uint8_t>(v);
  };
  put(0, count_number);
  for (std::size_t c = 0; c < lengths.size(); ++c) {
    put(14 + 2 * c, static_cast<std::uint16_t>(codes[c] << (12 - lengths[c])));
    t[14 + 2 * lengths.size() + c] = static_cast<std::uint8_t>(lengths[c]);
  }
  return t;
}

pef_codes example_table() {
  std::vector<std::uint16_t> codes;
  for (const char* c : example_codes) codes.push_back(value_of(c));
  pef_codes out;
  EXPECT_TRUE(read_pef_codes(hand_table(example_lengths, codes, true, 1).data(), 14 + 3 * 13, 12, true, &out));
  return out;
}

// The layout choose_layout makes for a compressed PEF.
raw_layout huffman_layout(std::uint32_t width, std::uint32_t height, unsigned bits, std::uint64_t data_offset,
                          std::uint64_t byte_count, const pef_codes& codes) {
  raw_layout layout;
  layout.kind = raw_kind::pef_huffman;
  layout.width = width;
  layout.height = height;
  layout.pef().bits = bits;
  layout.data_offset = data_offset;
  layout.byte_count = byte_count;
  layout.pef().table = codes;
  return layout;
}

// Runs the decoder on a stream placed at a given offset of a file.
class pef_huffman : public ::testing::Test {
 protected:
  struct run {
    int status = -1;
    std::vector<std::uint16_t> samples;
    std::uint32_t rows = 0;
  };

  // The file: lead bytes of 0x5A, the stream, then tail (bytes the stream's
  // byte count does not cover). byte_count 0xFFFFFFFF: the stream's size.
  run decode(const std::vector<std::uint8_t>& stream, std::uint32_t width, std::uint32_t height, unsigned bits,
             const pef_codes& codes, const plane_geometry& g, std::uint64_t byte_count = ~std::uint64_t{0},
             const std::vector<std::uint8_t>& tail = {}) {
    std::vector<std::uint8_t> bytes(lead_, 0x5A);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const std::string path = dir_.file("s.PEF");
    test::write_file(path, bytes);
    input_file file;
    EXPECT_TRUE(file.open(path.c_str()));
    const raw_layout layout =
        huffman_layout(width, height, bits, lead_, byte_count == ~std::uint64_t{0} ? stream.size() : byte_count, codes);
    test::collecting_sink sink(g);
    run r;
    r.status = decode_pef_huffman(file, layout, sink);
    r.samples = std::move(sink.samples);
    r.rows = sink.rows;
    return r;
  }
  run decode_whole(const std::vector<std::uint8_t>& stream, std::uint32_t width, std::uint32_t height, unsigned bits,
                   const pef_codes& codes) {
    return decode(stream, width, height, bits, codes, test::whole_mosaic_of(width, height));
  }

  test::temp_dir dir_;
  std::size_t lead_ = 37;
};

TEST(pef_codes, the_worked_example_table_reads_as_its_codes) {
  // The codes the canonical assignment gives are the example's.
  const pef_codes canonical = test::canonical_pef_codes(example_lengths);
  const pef_codes read = example_table();
  ASSERT_EQ(read.n, 13u);
  for (unsigned c = 0; c < 13; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(read.length[c], example_lengths[c]);
    EXPECT_EQ(read.code[c], value_of(example_codes[c]));
    EXPECT_EQ(canonical.length[c], read.length[c]);
    EXPECT_EQ(canonical.code[c], read.code[c]);
  }
}

TEST(pef_codes, the_bits_a_table_does_not_use_change_nothing) {
  // The count number's top bits, the unused bytes, the bits below each code
  // and above the 12: in both byte orders.
  std::mt19937 rng(7);
  for (unsigned bits : {12u, 14u}) {
    for (bool be : {false, true}) {
      for (int i = 0; i < 20; ++i) {
        const pef_codes codes = test::random_pef_codes(rng, bits, i % 2 == 0);
        std::vector<std::uint8_t> t = test::pef_code_table_bytes(codes, be, &rng);
        for (unsigned c = 0; c < codes.n; ++c) t[14 + 2 * c + (be ? 0 : 1)] |= 0xF0;  // above the 12 bits
        pef_codes got;
        ASSERT_TRUE(read_pef_codes(t.data(), t.size(), bits, be, &got));
        ASSERT_EQ(got.n, codes.n);
        for (unsigned c = 0; c < codes.n; ++c) {
          EXPECT_EQ(got.length[c], codes.length[c]);
          EXPECT_EQ(got.code[c], codes.code[c]);
        }
      }
    }
  }
}

TEST(pef_codes, unusable_tables_are_refused) {
  std::vector<std::uint16_t> codes;
  for (const char* c : example_codes) codes.push_back(value_of(c));
  const std::vector<std::uint8_t> good = hand_table(example_lengths, codes, true, 1);
  pef_codes out;
  ASSERT_TRUE(read_pef_codes(good.data(), good.size(), 12, true, &out));

  struct bad_case {
    const char* what;
    std::vector<std::uint8_t> table;
    unsigned bits;
    bool big_endian;
  };
  std::vector<bad_case> cases;
  cases.push_back({"one byte short of its lengths", {good.begin(), good.end() - 1}, 12, true});
  cases.push_back({"only the count number", {good.begin(), good.begin() + 2}, 12, true});
  cases.push_back({"not even the count number", {good.begin(), good.begin() + 1}, 12, true});
  cases.push_back({"read in the other byte order (0x0100 + 12 gives 12 entries)", good, 12, false});
  cases.push_back({"13 entries for 14-bit data", good, 14, true});
  cases.push_back({"a depth of 16 bits", good, 16, true});
  cases.push_back({"a depth of 10 bits", good, 10, true});
  {
    std::vector<unsigned> l = example_lengths;
    l.resize(15, 12);
    std::vector<std::uint16_t> c = codes;
    c.resize(15, 0xFFF);
    cases.push_back({"15 entries for 12-bit data", hand_table(l, c, true, 3), 12, true});
  }
  {
    std::vector<std::uint8_t> t = good;
    t[14 + 26 + 4] = 0;
    cases.push_back({"a length of 0", t, 12, true});
  }
  {
    std::vector<std::uint8_t> t = good;
    t[14 + 26 + 12] = 13;
    cases.push_back({"a length of 13", t, 12, true});
  }
  {
    std::vector<std::uint16_t> c = codes;
    c[3] = c[2];
    cases.push_back({"two equal codes", hand_table(example_lengths, c, true, 1), 12, true});
  }
  {
    // Entry 6's 1100 made 1010: begins with entry 5's code 101.
    std::vector<std::uint16_t> c = codes;
    c[6] = value_of("1010");
    cases.push_back({"a code that begins with another", hand_table(example_lengths, c, true, 1), 12, true});
  }
  {
    std::vector<unsigned> l = example_lengths;
    l[0] = 1;  // "0": begins 000 to 011
    std::vector<std::uint16_t> c = codes;
    c[0] = 0;
    cases.push_back({"a short code that others begin with", hand_table(l, c, true, 1), 12, true});
  }
  for (const bad_case& bc : cases) {
    SCOPED_TRACE(bc.what);
    pef_codes untouched;
    untouched.n = 99;
    EXPECT_FALSE(read_pef_codes(bc.table.data(), bc.table.size(), bc.bits, bc.big_endian, &untouched));
    EXPECT_EQ(untouched.n, 99u);
  }
  EXPECT_FALSE(read_pef_codes(nullptr, 0, 12, true, &out));
}

TEST_F(pef_huffman, the_worked_example_row_starts_with_its_bits) {
  const pef_codes codes = example_table();
  // 1000: entry 10 and its 10 bits; 1002 the same; 998 - 1000 = -2: entry 2 and 01.
  const std::string row0 = "11011110 1111101000  11011110 1111101010  010 01";
  const std::vector<std::uint8_t> stream = bits_of(row0);
  const run r = decode_whole(stream, 3, 1, 12, codes);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.samples, (std::vector<std::uint16_t>{1000, 1002, 998}));
  // The encoder writes the same bits.
  EXPECT_EQ(test::encode_pef_huffman({1000, 1002, 998}, 3, 1, codes), stream);
}

// Tables with 12-bit codes that leave room: entries 0 and 1 have length 2,
// entry c from 2 on min(c + 1, 12):
//   0 00, 1 01, 2 100, 3 1010, 4 10110, 5 101110, ... 11 101111111110, 12 101111111111
// and for 14-bit data 13 110000000000, 14 110000000001. In the 12-bit table
// bits 11 begin no code.
pef_codes small_table(unsigned bits) {
  std::vector<unsigned> lengths = {2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12};
  if (bits == 14) lengths = {2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 12, 12};
  return test::canonical_pef_codes(lengths);
}

TEST_F(pef_huffman, hand_built_streams_follow_each_rule) {
  struct stream_case {
    const char* what;
    unsigned bits;
    std::uint32_t width, height;
    const char* stream;
    int status;
    std::vector<std::uint16_t> samples;  // on success
  };
  const stream_case cases[] = {
      {"rows 0 and 1, columns 0 and 1, predicted by 0; a 0-bit difference", 12, 2, 2,
       "01 1  100 10  100 11  00", 0, {1, 2, 3, 0}},
      {"columns from 2 on predicted two to the left", 12, 4, 1, "1010 101  1010 110  100 10  100 01", 0,
       {5, 6, 7, 4}},
      {"columns 0 and 1 of row 2 predicted two rows up", 12, 2, 3,
       "10110 1010  101110 10100  101110 11110  1011110 101000  01 1  01 0", 0, {10, 20, 30, 40, 11, 19}},
      {"the sign rule: 101 is +5, 010 is -5", 12, 3, 1, "1010 101  00  1010 010", 0, {5, 0, 0}},
      {"a 12-bit code: entry 11", 12, 1, 1, "101111111110 10000000000", 0, {1024}},
      {"a 12-bit sample at 4095: entry 12", 12, 1, 1, "101111111111 111111111111", 0, {4095}},
      {"a 14-bit sample at 16383: entry 14", 14, 1, 1, "110000000001 11111111111111", 0, {16383}},
      {"a 14-bit difference down to 0", 14, 3, 1, "110000000001 11111111111111  00  110000000001 00000000000000", 0,
       {16383, 0, 0}},
      {"a sample above the 12-bit range", 12, 3, 1, "101111111111 111111111111  00  01 1", pef_bad_stream, {}},
      {"a sample above the 14-bit range", 14, 3, 1, "110000000001 11111111111111  00  01 1", pef_bad_stream, {}},
      {"a sample below 0", 12, 3, 1, "00 00 01 0", pef_bad_stream, {}},
      {"bits that begin no code", 12, 2, 1, "01 1 11 000", pef_bad_stream, {}},
      {"bits that begin no code in the last bits of the stream", 12, 3, 1, "01 1  01 1  11", pef_bad_stream, {}},
      {"a code cut by the stream's end", 12, 3, 1, "01 1  01 1  10", pef_stream_ends, {}},
      {"difference bits cut by the stream's end", 12, 2, 1, "101110 10100  1010 1", pef_stream_ends, {}},
      {"a range fault before the end is the first fault", 12, 4, 1, "00 00 01 0  1", pef_bad_stream, {}},
  };
  for (const stream_case& sc : cases) {
    SCOPED_TRACE(sc.what);
    const pef_codes codes = small_table(sc.bits);
    const std::vector<std::uint8_t> stream = bits_of(sc.stream);
    const run r = decode_whole(stream, sc.width, sc.height, sc.bits, codes);
    EXPECT_EQ(r.status, sc.status);
    if (sc.status == 0) {
      EXPECT_EQ(r.samples, sc.samples);
    }
    // The plain decoder agrees.
    const test::pef_reference_result ref =
        test::reference_decode_pef_huffman(stream.data(), stream.size(), sc.width, sc.height, sc.bits, codes);
    EXPECT_EQ(ref.status, sc.status);
    if (sc.status == 0) {
      EXPECT_EQ(ref.samples, sc.samples);
    }
  }
}

TEST_F(pef_huffman, where_the_stream_ends) {
  const pef_codes codes = small_table(12);
  const std::vector<std::uint16_t> image = {100, 200, 300, 400, 500, 600, 700, 800};
  const std::vector<std::uint8_t> stream = test::encode_pef_huffman(image, 4, 2, codes);
  const plane_geometry whole = test::whole_mosaic_of(4, 2);
  // The whole stream, and more bytes after it that the byte count leaves out.
  EXPECT_EQ(decode(stream, 4, 2, 12, codes, whole).samples, image);
  EXPECT_EQ(decode(stream, 4, 2, 12, codes, whole, stream.size(), {0xFF, 0x00}).status, 0);
  // A byte count one short: the bytes after it in the file do not count.
  {
    const run r = decode(stream, 4, 2, 12, codes, whole, stream.size() - 1, {stream.back()});
    EXPECT_EQ(r.status, pef_stream_ends);
    EXPECT_EQ(r.rows, 1u);  // the rows before the cut still went out
  }
  // A byte count past the file's end: the file's bytes are the stream.
  EXPECT_EQ(decode(stream, 4, 2, 12, codes, whole, stream.size() + 1000).status, 0);
  {
    std::vector<std::uint8_t> cut(stream.begin(), stream.end() - 1);
    EXPECT_EQ(decode(cut, 4, 2, 12, codes, whole, stream.size()).status, pef_stream_ends);
  }
  // A data offset past the file's end.
  {
    lead_ = 0;
    std::vector<std::uint8_t> none;
    const run r = decode(none, 4, 2, 12, codes, whole, 1000);
    EXPECT_EQ(r.status, pef_stream_ends);
    EXPECT_EQ(r.rows, 0u);
  }
  // Too few bytes for the image at the shortest code (two bits): before any row.
  {
    lead_ = 37;
    const run r = decode(stream, 4, 1000, 12, codes, whole);
    EXPECT_EQ(r.status, pef_stream_ends);
    EXPECT_EQ(r.rows, 0u);
  }
  // An empty image decodes to nothing.
  EXPECT_EQ(decode(stream, 0, 2, 12, codes, whole).status, 0);
  EXPECT_EQ(decode(stream, 4, 0, 12, codes, whole).status, 0);
}

// Random images under random tables, each through the whole mosaic and the
// four planes.
struct random_image {
  std::uint32_t width, height;
  unsigned bits;
  pef_codes codes;
  std::vector<std::uint16_t> samples;
  std::vector<std::uint8_t> stream;
};

random_image make_random_image(std::mt19937& rng, std::uint32_t width, std::uint32_t height, unsigned bits) {
  random_image im{width, height, bits, test::random_pef_codes(rng, bits, rng() % 2 == 0), {}, {}};
  im.samples.resize(std::size_t{width} * height);
  const unsigned top = (1u << bits) - 1;
  // Smooth, noisy or wild: differences of every size.
  const unsigned kind = rng() % 3;
  unsigned level = rng() % (top + 1);
  for (std::uint16_t& v : im.samples) {
    if (kind == 0)
      v = static_cast<std::uint16_t>(rng() % (top + 1));
    else if (kind == 1)
      v = static_cast<std::uint16_t>(std::min<unsigned>(top, level + rng() % 64));
    else
      v = static_cast<std::uint16_t>(rng() % 2 ? top : (rng() % 2 ? 0 : rng() % (top + 1)));
  }
  im.stream = test::encode_pef_huffman(im.samples, width, height, im.codes, rng() % 2 == 0);
  return im;
}

std::vector<plane_geometry> geometries(std::uint32_t width, std::uint32_t height) {
  std::vector<plane_geometry> g = {test::whole_mosaic_of(width, height)};
  for (std::uint32_t ro = 0; ro < 2; ++ro)
    for (std::uint32_t co = 0; co < 2; ++co) g.push_back(test::plane_of(width, height, ro, co));
  return g;
}

TEST_F(pef_huffman, random_images_decode_as_the_plain_decoder_does) {
  std::mt19937 rng(2024);
  const std::uint32_t widths[] = {1, 2, 3, 4, 5, 7, 16, 33, 130, 257};
  for (unsigned bits : {12u, 14u}) {
    for (std::uint32_t width : widths) {
      for (std::uint32_t height : {1u, 2u, 3u, 4u, 9u}) {
        const random_image im = make_random_image(rng, width, height, bits);
        const test::pef_reference_result ref =
            test::reference_decode_pef_huffman(im.stream.data(), im.stream.size(), width, height, bits, im.codes);
        ASSERT_EQ(ref.status, 0);
        ASSERT_EQ(ref.samples, im.samples);
        for (const plane_geometry& g : geometries(width, height)) {
          SCOPED_TRACE(testing::Message() << bits << "-bit, " << width << " x " << height << ", geometry "
                                          << (g.whole_mosaic ? "whole" : "plane") << " " << g.row_offset << ","
                                          << g.column_offset);
          const run r = decode(im.stream, width, height, bits, im.codes, g);
          ASSERT_EQ(r.status, 0);
          EXPECT_EQ(r.samples, test::kept_part(im.samples, width, g));
        }
      }
    }
  }
}

TEST_F(pef_huffman, cut_streams_end_before_the_last_pixel) {
  std::mt19937 rng(11);
  for (int i = 0; i < 60; ++i) {
    const unsigned bits = i % 2 ? 14 : 12;
    const random_image im = make_random_image(rng, 1 + rng() % 40, 1 + rng() % 5, bits);
    if (im.stream.size() < 2) continue;
    const std::size_t keep = rng() % im.stream.size();
    const std::vector<std::uint8_t> cut(im.stream.begin(), im.stream.begin() + keep);
    SCOPED_TRACE(testing::Message() << im.width << " x " << im.height << ", " << keep << " of " << im.stream.size());
    const run r = decode(cut, im.width, im.height, bits, im.codes, test::whole_mosaic_of(im.width, im.height));
    // A valid stream's bits begin a valid stream: only its end can fail it.
    // (The last byte may still hold the last pixel's bits: then it is whole.)
    if (r.status == 0) {
      EXPECT_EQ(r.samples, im.samples);
      continue;
    }
    EXPECT_EQ(r.status, pef_stream_ends);
    EXPECT_EQ(r.samples, std::vector<std::uint16_t>(im.samples.begin(), im.samples.begin() + r.samples.size()));
    const test::pef_reference_result ref =
        test::reference_decode_pef_huffman(cut.data(), cut.size(), im.width, im.height, bits, im.codes);
    EXPECT_EQ(ref.status, r.status);
    EXPECT_EQ(ref.samples, r.samples);
  }
}

TEST_F(pef_huffman, damaged_and_random_streams_fail_or_decode_as_the_plain_decoder_does) {
  std::mt19937 rng(99);
  int failed = 0;
  for (int i = 0; i < 400; ++i) {
    const unsigned bits = i % 2 ? 14 : 12;
    const std::uint32_t width = 1 + rng() % 24;
    const std::uint32_t height = 1 + rng() % 4;
    random_image im = make_random_image(rng, width, height, bits);
    std::vector<std::uint8_t> stream = im.stream;
    if (i % 4 == 3) {
      // Random bytes.
      for (std::uint8_t& b : stream) b = static_cast<std::uint8_t>(rng());
    } else {
      // A few bit flips.
      const unsigned flips = 1 + rng() % 3;
      for (unsigned f = 0; f < flips && !stream.empty(); ++f)
        stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    const test::pef_reference_result ref =
        test::reference_decode_pef_huffman(stream.data(), stream.size(), width, height, bits, im.codes);
    for (const plane_geometry& g : geometries(width, height)) {
      SCOPED_TRACE(testing::Message() << "case " << i << ", " << bits << "-bit " << width << " x " << height);
      const run r = decode(stream, width, height, bits, im.codes, g);
      ASSERT_TRUE(r.status == 0 || r.status == pef_bad_stream || r.status == pef_stream_ends) << r.status;
      EXPECT_EQ(r.status, ref.status);
      EXPECT_EQ(r.samples, test::kept_part(ref.samples, width, g));
    }
    failed += ref.status != 0;
  }
  EXPECT_GT(failed, 100);  // the damage is mostly found
}

TEST_F(pef_huffman, rows_wider_than_a_run_decode_as_the_plain_decoder_does) {
  // A row is decoded and handed on a run of 65,536 values at a time: runs
  // that end mid-row, a last run of one value, faults in a later run.
  std::mt19937 rng(77);
  for (const std::uint32_t width : {65537u, 131075u}) {
    for (const unsigned bits : {12u, 14u}) {
      const std::uint32_t height = 3;
      const random_image im = make_random_image(rng, width, height, bits);
      for (const plane_geometry& g : geometries(width, height)) {
        SCOPED_TRACE(testing::Message() << bits << "-bit, " << width << " wide, geometry "
                                        << (g.whole_mosaic ? "whole" : "plane") << " " << g.row_offset << ","
                                        << g.column_offset);
        const run r = decode(im.stream, width, height, bits, im.codes, g);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.samples, test::kept_part(im.samples, width, g));
      }
      // Cut in the second row's second run: the plain decoder's status.
      const std::vector<std::uint8_t> cut(im.stream.begin(), im.stream.begin() + im.stream.size() * 5 / 9);
      const test::pef_reference_result ref =
          test::reference_decode_pef_huffman(cut.data(), cut.size(), width, height, bits, im.codes);
      EXPECT_EQ(decode(cut, width, height, bits, im.codes, test::plane_of(width, height, 1, 0)).status, ref.status);
    }
  }
}

TEST_F(pef_huffman, memory_is_a_read_buffer_and_a_row_whatever_the_size) {
  // A stream of several MiB is read a chunk at a time; no image buffer.
  // The same for a row of four million values: it goes out in runs.
  const pef_codes codes = test::camera_pef_codes(14);
  struct size_case {
    std::uint32_t width, height;
  };
  for (const size_case sc : {size_case{2000, 600}, size_case{2000, 2400}, size_case{std::uint32_t{1} << 22, 2}}) {
    const std::uint32_t width = sc.width;
    const std::uint32_t height = sc.height;
    const std::vector<std::uint16_t> scene = test::pef_scene(width, height, 14, 5);
    const std::vector<std::uint8_t> stream = test::encode_pef_huffman(scene, width, height, codes);
    std::vector<std::uint8_t> bytes(lead_, 0);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    const std::string path = dir_.file("m.PEF");
    test::write_file(path, bytes);
    input_file file;
    ASSERT_TRUE(file.open(path.c_str()));
    raw_layout layout = huffman_layout(width, height, 14, lead_, stream.size(), codes);
    decode_tuning one_pass;
    one_pass.threads = 1;  // the one-pass decoder (several threads: pef_parallel_test)
    plane_geometry g = test::plane_of(width, height, 0, 1);
    // A sink that keeps nothing, so only the decoder's own memory counts.
    struct null_sink final : row_sink {
      std::vector<output_sample> row_, table_;
      explicit null_sink(const plane_geometry& pg) : row_(pg.out_width), table_(sink_table_size) {
        geometry = pg;
        table = table_.data();
      }
      output_sample* row() override { return row_.data(); }
      void row_done() override {}
      void write_samples(const output_sample*, std::size_t) override {}
    } sink(g);
    std::size_t peak = 0;
    int status = -1;
    {
      test::heap_meter meter;
      status = decode_pef_huffman(file, layout, sink, one_pass);
      peak = meter.peak();
    }
    EXPECT_EQ(status, 0);
    SCOPED_TRACE(testing::Message() << width << " x " << height << ", " << stream.size() << " stream bytes");
    // The 1 MiB read buffer, the code table, and a run of values and of
    // output samples (128 KiB each) at most.
    EXPECT_LT(peak, (std::size_t{1} << 20) + (std::size_t{320} << 10));
  }
}

}  // namespace
}  // namespace kelvane
