// The built program on every NEF layout it reads, and on those it refuses:
// layouts x byte orders x odd sizes with known samples, every plane and the
// whole mosaic, checked byte for byte against the output model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/json_line.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/nef_reference_decoder.h"
#include "tests/support/run_program.h"
#include "tests/support/tiff_readback.h"

namespace kelvane {
namespace {

// Builds a small NEF for each row of a layout table, runs the real program on it and compares the
// reports, exit codes and output bytes with a model. make_layout_file encodes a synthetic scene as
// the row asks and returns the file together with the samples it must give, which for compressed
// data come from the reference decoder. The parameterized test then takes those samples through
// plane selection and gain to the expected TIFF. Separate tests cover word byte order, refused
// kinds and a curve block that ends early, each in fresh temporary folders.
enum class kind { words, compressed };

struct layout_case {
  // Also used as the gtest name of the row, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  kind data;
  unsigned bits;               // BitsPerSample written; 0: no entry (means 12)
  std::uint8_t v0 = 0x44;      // compressed: the version bytes
  std::uint8_t v1 = 0x10;
  std::uint16_t csize = 0;     // compressed: curve points in the block
  bool split = false;          // compressed: a split row at half the height (at least 1)
  nef_code code = nef_code::lossy_12;
  nef_code split_code = nef_code::lossy_12_after_split;
};

// Rows are positional and leave trailing fields at their defaults, so a new field of layout_case
// belongs at its end. The last row sets split for version bytes 0x44 0x58: its block carries a
// split row, but its stream is encoded without one.
const layout_case layout_cases[] = {
    {"words_12", kind::words, 12},
    {"words_14", kind::words, 14},
    {"first_compressed", kind::compressed, 0, 0x44, 0x10, 4096},
    {"first_compressed_with_bits", kind::compressed, 12, 0x44, 0x10, 683},
    {"lossless_12", kind::compressed, 12, 0x46, 0x30, 683, false, nef_code::lossless_12},
    {"lossless_14", kind::compressed, 14, 0x46, 0x30, 0, false, nef_code::lossless_14},
    {"lossy_14_points", kind::compressed, 14, 0x44, 0x10, 600, false, nef_code::lossy_14},
    {"interpolated_12_split", kind::compressed, 12, 0x44, 0x20, 257, true, nef_code::lossy_12,
     nef_code::lossy_12_after_split},
    {"interpolated_14_split", kind::compressed, 14, 0x44, 0x20, 129, true, nef_code::lossy_14,
     nef_code::lossy_14_after_split},
    {"quarter_14", kind::compressed, 14, 0x44, 0x40, 257, true, nef_code::lossy_14, nef_code::lossy_14_after_split},
    {"gap_12", kind::compressed, 12, 0x49, 0x20, 100, false, nef_code::lossy_12},
    {"gap_lossless_14", kind::compressed, 14, 0x46, 0x58, 50, false, nef_code::lossless_14},
    {"gap_lossy_12_split_field_ignored", kind::compressed, 12, 0x44, 0x58, 300, true, nef_code::lossy_12},
};

// A layout's file and the final samples it must give.
struct layout_file {
  test::nef_file file;
  // For words this is the scene itself. For compressed data it is what the reference decoder makes
  // of the stream, since lossy codes and the curve change the scene's values.
  std::vector<std::uint16_t> mosaic;
};

// Gives a curve that wraps instead of rising steadily, so a wrong index shows up as a wrong
// sample. Point 100 is 3700 + 3333 = 7033, which stays 7033 for 14 bits but becomes 7033 - 4096 =
// 2937 for 12. A bits value of 0 counts as 12.
std::vector<std::uint16_t> curve_points(std::size_t n, unsigned bits) {
  std::vector<std::uint16_t> p(n);
  const std::size_t top = bits == 14 ? 16383 : 4095;
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint16_t>((i * 37 + i * i / 3) % (top + 1));
  return p;
}

// Describes a compressed layout twice, as the curve block put into the file and as the
// raw_image_info given to the reference decoder. The two must agree field by field, or the
// expected mosaic is not the one the file holds.
layout_file make_layout_file(const layout_case& c, bool big_endian, std::uint32_t width, std::uint32_t height) {
  layout_file out;
  test::nef_layout layout;
  layout.big_endian = big_endian;
  layout.width = width;
  layout.height = height;
  layout.bits_per_sample = static_cast<std::uint16_t>(c.bits);
  // The seed depends on the size alone (3x5 gives 26), so both byte orders of a size carry the
  // same scene.
  std::vector<std::uint16_t> scene = test::make_camera_scene(width, height, width * 7 + height, 40);
  // Spreads 12-bit values over the 14-bit range with the low bits set: 4095 becomes 16383, the
  // largest 14-bit sample.
  if (c.bits == 14)
    for (std::uint16_t& v : scene) v = static_cast<std::uint16_t>(v * 4 + 3);

  // Words need neither curve block nor reference decoder: the scene is stored in the file's byte
  // order and is itself the expected mosaic.
  if (c.data == kind::words) {
    layout.compression = 1;
    test::byte_buffer words(big_endian);
    for (std::uint16_t v : scene) words.u16(v);
    layout.data = words.bytes;
    out.mosaic = scene;
    out.file = test::build_nef(layout);
    return out;
  }

  layout.compression = 34713;
  test::curve_block_plan block;
  block.v0 = c.v0;
  block.v1 = c.v1;
  // A 14-bit row with version bytes 0x44 0x10 is not "first": it goes through the general layout
  // encoder below.
  const bool first = c.bits != 14 && c.v0 == 0x44 && c.v1 == 0x10;
  // encode_nef_stream takes a single start value, so the first form must have four equal ones. The
  // other rows get 1500, 1833, 2166 and 2499, so that mixing up the predictors changes the result.
  for (int k = 0; k < 4; ++k) block.start[k] = static_cast<std::uint16_t>(first ? 1800 : 1500 + 333 * k);
  block.points = curve_points(c.csize, c.bits);
  // Height 5 splits at row 2 and height 33 at row 16. Height 1 gives 1, not 0, which leaves no row
  // after the split.
  const std::uint32_t split_row = c.split ? std::max<std::uint32_t>(1, height / 2) : 0;
  block.put_split_row = c.split;
  block.split_row = static_cast<std::uint16_t>(split_row);
  layout.curve_block = test::build_curve_block(block);
  layout.use_curve_block = true;

  raw_image_info info;
  info.width = width;
  info.height = height;
  info.compression = 34713;
  info.bits_per_sample = c.bits;
  // Mirrors the block as 16-bit values: the version bytes joined (0x44, 0x20 give 0x4420), the
  // four start values, then the point count.
  info.nef().curve_header[0] = static_cast<std::uint16_t>(c.v0 << 8 | c.v1);
  for (int k = 0; k < 4; ++k) info.nef().curve_header[1 + k] = block.start[k];
  info.nef().curve_header[5] = c.csize;
  info.nef().curve = block.points;
  // Points that run over byte 562 carry the split field there.
  const std::size_t points_at = test::curve_block_points_at(c.v0, c.v1);
  // With points starting at byte 12, for example, 300 of them end at byte 612 and the field at 562
  // lies on point (562 - 12) / 2 = 275. The decoder's copy of the curve needs the same
  // replacement.
  if (c.split && points_at + 2 * c.csize > test::curve_split_row_at && points_at <= test::curve_split_row_at)
    info.nef().curve[(test::curve_split_row_at - points_at) / 2] = block.split_row;
  info.nef().curve_split_row = block.split_row;

  std::vector<std::uint8_t> stream;
  if (first) {
    // EXPECT is used here because gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one. A failure is recorded and the building goes on.
    EXPECT_TRUE(test::encode_nef_stream(scene, width, height, block.start[0], &stream, 1));
  } else {
    test::layout_stream_plan plan;
    plan.width = width;
    plan.height = height;
    plan.code = c.code;
    plan.split_code = c.split_code;
    // Only the interpolated curve's blocks split.
    plan.split_row = c.split && c.v0 == 0x44 && (c.v1 == 0x20 || c.v1 == 0x40) ? split_row : 0;
    for (int k = 0; k < 4; ++k) plan.start[k] = block.start[k];
    // The scene is first turned into values the chosen code can express from these start values
    // and this split row, so the plan must be complete before this call.
    const std::vector<std::uint16_t> values = test::encodable_values(scene, plan);
    EXPECT_TRUE(test::encode_layout_stream(values, plan, &stream, 1));
  }
  // Reads the stream with the info filled in above, so its result includes the effect of the curve
  // points and of the split.
  const test::reference_result ref = test::reference_decode_nef_layout(stream.data(), stream.size(), info);
  EXPECT_EQ(ref.status, 0) << c.name;
  out.mosaic = ref.samples;
  layout.data = stream;
  out.file = test::build_nef(layout);
  return out;
}

// The exact standard output of one successful conversion. The offset is in lower-case hexadecimal,
// and callers pass the one build_nef reported for the sample data.
std::string success_report(std::uint32_t w, std::uint32_t h, std::uint32_t offset) {
  char text[256];
  std::snprintf(text, sizeof text, "model=NIKON D70\nwidth=%u px ,height=%u px ,offset=0x%x\ncomplete.\n", w, h,
                offset);
  return text;
}

// One choice of output: the arguments put before the file name, and the same choice as the model
// takes it. When there is a gain, its text must be options[1], because the expected message quotes
// it from there.
struct selector_case {
  std::vector<std::string> options;
  std::uint32_t plane_selector;
  double gain;
};

class nef_layouts_e2e : public testing::TestWithParam<layout_case> {};

// Each layout gets 2 byte orders x 4 sizes x 7 selectors = 56 conversions, and one --info run per
// order and size. The sizes go from a single pixel through odd widths and heights to 64x33.
TEST_P(nef_layouts_e2e, sizes_orders_planes_and_gain) {
  const layout_case& c = GetParam();
  const std::uint32_t sizes[][2] = {{1, 1}, {3, 5}, {7, 2}, {64, 33}};
  const selector_case selectors[] = {
      {{"-gb"}, 0, 1.0}, {{"-r"}, 1, 1.0}, {{"-b"}, 2, 1.0}, {{"-gr"}, 3, 1.0}, {{"-a"}, 10, 1.0},
      {{"-gain", "2.5", "-a"}, 10, 2.5}, {{"-gain", "3", "-gr"}, 3, 3.0},
  };
  for (bool big_endian : {true, false}) {
    for (const auto& size : sizes) {
      const std::uint32_t w = size[0], h = size[1];
      const layout_file lf = make_layout_file(c, big_endian, w, h);
      ASSERT_FALSE(lf.file.bytes.empty());
      // A new folder for each size lets the --info check demand that the input is the only entry.
      // That check has to come before the conversions, which leave outputs here.
      test::temp_dir dir;
      test::write_file(dir.file("DSC_0001.NEF"), lf.file.bytes);
      {
        // --info tells the layout's kind and bits, and writes nothing.
        SCOPED_TRACE(testing::Message() << c.name << " --info " << w << "x" << h);
        const test::program_result info = test::run_kelvane({"--info", "DSC_0001.NEF"}, dir.path().string());
        std::map<std::string, test::json_value> f;
        std::string error;
        ASSERT_TRUE(test::parse_json_line(info.out.substr(0, info.out.find('\n')), &f, &error)) << error << info.out;
        EXPECT_EQ(info.exit_code, 0);
        EXPECT_EQ(f["kind"].text, c.data == kind::words ? "nef_words" : "nef_compressed");
        // A row with bits 0 writes no BitsPerSample entry and must still be reported as 12.
        EXPECT_EQ(f["bits_per_sample"].text, c.bits == 14 ? "14" : "12");
        EXPECT_EQ(f["width"].text, std::to_string(w));
        EXPECT_EQ(f["height"].text, std::to_string(h));
        EXPECT_EQ(f["data_offset"].text, std::to_string(lf.file.data_offset));
        EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"DSC_0001.NEF"});
      }
      for (const selector_case& s : selectors) {
        SCOPED_TRACE(testing::Message() << c.name << (big_endian ? " MM " : " II ") << w << "x" << h << " "
                                        << s.options.back() << " gain " << s.gain);
        std::vector<std::string> args = s.options;
        args.push_back("DSC_0001.NEF");
        const std::string out = dir.file("DSC_0001.NEF.TIF");
        // Every selector writes the same output name, so the previous result has to go first.
        // Otherwise a run that wrote nothing could pass on an old file.
        std::remove(out.c_str());
        const test::program_result r = test::run_kelvane(args, dir.path().string());
        const test::expected_plane plane = test::select_nef_plane(lf.mosaic, w, h, s.plane_selector);
        // A small mosaic can leave a plane without pixels. That is a failure with its own number
        // and no output file, so the success checks below are skipped.
        if (plane.width == 0 || plane.height == 0) {
          EXPECT_EQ(r.err, "kelvane: DSC_0001.NEF: the chosen plane has no pixels\n");
          EXPECT_EQ(r.out, "false No.303\n");
          EXPECT_EQ(r.exit_code, 1);
          EXPECT_FALSE(test::file_exists(out));
          continue;
        }
        EXPECT_EQ(r.out, success_report(w, h, lf.file.data_offset));
        // Samples the gain takes to 65535 are counted, and said.
        std::size_t held = 0;
        // Each comparison adds 0 or 1. At gain 2.5 a sample of 26214 gives exactly 65535 and
        // counts, while 26213 gives 65532.5 and does not. A 14-bit sample stays below the limit
        // even at gain 3, as 16383 * 3 = 49149.
        for (const std::uint16_t v : plane.pixels) held += s.gain > 1.0 && v * s.gain >= 65535.0;
        EXPECT_EQ(r.err, held == 0 ? std::string()
                                   : "kelvane: DSC_0001.NEF: " + std::to_string(held) + " samples reached 65535 with -gain " +
                                         s.options[1] + " and were held there\n");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(test::read_file(out), test::expected_output_tiff(plane.width, plane.height, plane.pixels, s.gain));
#ifdef KELVANE_HAVE_LIBTIFF
        // An independent reader checks that the file is a valid TIFF, not only equal to the model.
        // It compares with the unscaled plane, which is why the gain must be 1.0.
        if (s.gain == 1.0 && w == 64) {
          test::gray16_image image;
          ASSERT_TRUE(test::read_gray16_tiff(out, &image));
          EXPECT_EQ(image.width, plane.width);
          EXPECT_EQ(image.height, plane.height);
          EXPECT_EQ(image.pixels, plane.pixels);
        }
#endif
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(layouts, nef_layouts_e2e, testing::ValuesIn(layout_cases),
                         [](const testing::TestParamInfo<layout_case>& c) { return std::string(c.param.name); });

// The words of an "MM" file are big-endian whatever type the Compression entry has.
TEST(nef_layouts_e2e_words, byte_order_is_the_files) {
  for (bool big_endian : {true, false}) {
    for (std::uint16_t type : {test::type_short, test::type_long}) {
      SCOPED_TRACE(testing::Message() << (big_endian ? "MM" : "II") << " type " << type);
      test::nef_layout layout;
      layout.big_endian = big_endian;
      layout.width = 4;
      layout.height = 2;
      layout.compression = 1;
      layout.compression_type = type;
      layout.bits_per_sample = 14;
      // Most values change when their bytes are swapped (0x0102 would read as 0x0201), so the
      // wrong byte order cannot pass. 0x3FFF is the 14-bit maximum.
      const std::vector<std::uint16_t> values = {0x0102, 0x3FFF, 0x0000, 0x2A55, 0x1234, 0x0FED, 0x3001, 0x0080};
      test::byte_buffer words(big_endian);
      for (std::uint16_t v : values) words.u16(v);
      layout.data = words.bytes;
      std::vector<std::uint16_t> expected;
      // Proves first that the stored bytes decode to the values, so a later mismatch points to the
      // program and not to the test's own file.
      ASSERT_EQ(test::reference_decode_nef_words(layout.data.data(), layout.data.size(), 4, 2, big_endian, &expected),
                0);
      ASSERT_EQ(expected, values);
      const test::nef_file f = test::build_nef(layout);
      test::temp_dir dir;
      test::write_file(dir.file("w.NEF"), f.bytes);
      const test::program_result r = test::run_kelvane({"-a", "w.NEF"}, dir.path().string());
      EXPECT_EQ(r.out, success_report(4, 2, f.data_offset));
      EXPECT_EQ(test::read_file(dir.file("w.NEF.TIF")), test::expected_output_tiff(4, 2, values));
    }
  }
}

// Files of kinds the program does not read: 208, nothing written.
TEST(nef_layouts_e2e_refusals, other_kinds_are_refused) {
  struct refusal {
    const char* what;
    std::uint16_t compression;
    std::uint16_t bits;
    std::uint32_t bits_count = 1;
  };
  // The last row has a compression and bit depth that are accepted with a single BitsPerSample
  // value, so only the count of 3 can be the cause of its refusal.
  const refusal cases[] = {
      {"JPEG", 6, 12},
      {"lossless JPEG", 7, 12},
      {"Pentax compression", 65535, 12},
      {"uncompressed 8-bit", 1, 8},
      {"uncompressed 16-bit", 1, 16},
      {"compressed 16-bit", 34713, 16},
      {"compressed 8-bit", 34713, 8},
      {"BitsPerSample list", 1, 8, 3},
      {"compressed, BitsPerSample list", 34713, 12, 3},
  };
  for (const refusal& c : cases) {
    for (bool big_endian : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (big_endian ? " MM" : " II"));
      test::nef_layout layout;
      layout.big_endian = big_endian;
      layout.width = 4;
      layout.height = 2;
      layout.compression = c.compression;
      layout.bits_per_sample = c.bits;
      layout.bits_per_sample_count = c.bits_count;
      // Sixteen bytes are 4 x 2 samples of two bytes. The content does not matter, as no row is
      // expected to be converted.
      layout.data.assign(16, 0);
      test::temp_dir dir;
      test::write_file(dir.file("x.NEF"), test::build_nef(layout).bytes);
      const test::program_result r = test::run_kelvane({"-a", "x.NEF"}, dir.path().string());
      EXPECT_EQ(r.out, "false No.208\n");
      EXPECT_EQ(r.exit_code, 1);
      // The input alone may remain: neither an output nor a temporary file.
      EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"x.NEF"});
    }
  }
}

// A curve block that the file cuts short still converts from what it holds.
TEST(nef_layouts_e2e_cut, curve_block_cut_before_the_points) {
  for (bool big_endian : {true, false}) {
    SCOPED_TRACE(big_endian ? "MM" : "II");
    const std::uint32_t w = 6, h = 4;
    test::curve_block_plan block;
    block.v0 = 0x44;
    block.v1 = 0x10;
    for (int k = 0; k < 4; ++k) block.start[k] = static_cast<std::uint16_t>(4000 + 100 * k);
    block.points = curve_points(500, 14);
    block.cut = 12 + 2 * 100;  // 100 of the 500 points are in the file
    test::layout_stream_plan plan;
    plan.width = w;
    plan.height = h;
    plan.code = nef_code::lossy_14;
    for (int k = 0; k < 4; ++k) plan.start[k] = block.start[k];
    std::vector<std::uint16_t> target(w * h);
    // Values inside the points the file holds, and past all 500 (the identity).
    for (std::size_t i = 0; i < target.size(); ++i)
      target[i] = static_cast<std::uint16_t>(i % 7 == 3 ? 9000 + i : i * 3 + (i % 5) * 5);
    // The 24 targets are 9003, 9010 and 9017 at indices 3, 10 and 17, and otherwise at most 84
    // (index 23: 69 + 15). The code may not hold them exactly, which is why the ranges are checked
    // again below.
    const std::vector<std::uint16_t> values = test::encodable_values(target, plan);
    test::nef_layout layout;
    layout.big_endian = big_endian;
    layout.width = w;
    layout.height = h;
    layout.compression = 34713;
    layout.bits_per_sample = 14;
    layout.curve_block = test::build_curve_block(block);
    layout.use_curve_block = true;
    // The block has to end the file for its points to be cut off. With other data behind it, those
    // bytes could be read as points.
    layout.curve_block_last = true;
    ASSERT_TRUE(test::encode_layout_stream(values, plan, &layout.data, 0));
    const test::nef_file f = test::build_nef(layout);

    std::vector<std::uint16_t> expected(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint16_t v = values[i];
      // Values from 100 to 499 would need points that the block declares but the file lacks, and
      // this test sets no expectation for them.
      ASSERT_TRUE(v < 100 || v >= 500) << v;
      // A value of 84 maps to point 84, 3108 + 2352 = 5460, while 9003 lies past the curve and
      // stays 9003.
      expected[i] = v < 100 ? block.points[v] : v;
    }
    test::temp_dir dir;
    test::write_file(dir.file("c.NEF"), f.bytes);
    const test::program_result r = test::run_kelvane({"-a", "c.NEF"}, dir.path().string());
    EXPECT_EQ(r.out, success_report(w, h, f.data_offset));
    EXPECT_EQ(test::read_file(dir.file("c.NEF.TIF")), test::expected_output_tiff(w, h, expected));
  }
}

}  // namespace
}  // namespace kelvane
