// The built program on compressed NEF files, as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/camera_nef.h"
#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/expected_tiff.h"
#include "tests/support/run_program.h"
#include "tests/support/tiff_readback.h"

namespace kelvane {
namespace {

// Feeds the built program compressed NEF files and checks the report, the exit code, the output
// bytes and what is left in the folder. Most inputs are encoded in memory from known samples, so
// the expected pixels come from those samples and their curve, not from a decoder. Damaged
// variants are made by altering good bytes or by encoding values outside the depth, and must yield
// a status number and no output. The last test converts a sample from the source tree and checks
// its size and range of values.
std::string success_report(const std::string& model, std::uint32_t w, std::uint32_t h, std::uint32_t offset) {
  char text[256];
  std::snprintf(text, sizeof text, "model=%s\nwidth=%u px ,height=%u px ,offset=0x%x\ncomplete.\n", model.c_str(), w,
                h, offset);
  return text;
}

// A camera-like compressed NEF and the values its curve maps the samples to.
struct scene_nef {
  test::compressed_nef_plan plan;
  test::nef_file file;
  // The plan's samples after the curve, in the same order. Expected planes are taken from these,
  // because the program writes curve values and not the coded ones.
  std::vector<std::uint16_t> mapped;
};

// The plan has to be complete before the file is built from it. It is kept in the result so that
// the failure test can encode the same samples again under another height.
scene_nef make_scene_nef(bool big_endian) {
  scene_nef s;
  s.plan.big_endian = big_endian;
  s.plan.width = 24;
  s.plan.height = 18;
  s.plan.start_value = 2048;
  s.plan.samples = test::make_camera_scene(s.plan.width, s.plan.height, 11, 30);
  s.plan.curve.resize(4096);
  // A curve that is not the identity, so output that skipped it would differ. It keeps the ends of
  // the 12-bit range and darkens the middle: 0 stays 0, 2048 becomes 1024, 4095 stays 4095.
  for (std::size_t i = 0; i < 4096; ++i) s.plan.curve[i] = static_cast<std::uint16_t>(i * i / 4095);
  s.file = test::build_compressed_nef(s.plan);
  // The sample is the index into the curve, so it must lie below the 4096 entries.
  for (std::uint16_t v : s.plan.samples) s.mapped.push_back(s.plan.curve[v]);
  return s;
}

// Pairs the arguments of a run with the number by which select_nef_plane picks the matching plane.
// Empty options mean the program's default, which shares selector 0 with "-gb".
struct selector_case {
  std::vector<std::string> options;
  std::uint32_t plane_selector;
};

TEST(compressed_e2e, converts_every_plane_byte_for_byte) {
  const selector_case cases[] = {
      {{}, 0}, {{"-gb"}, 0}, {{"-r"}, 1}, {{"-odd"}, 1}, {{"-b"}, 2}, {{"-gr"}, 3}, {{"-483"}, 5}, {{"-a"}, 10},
  };
  for (bool big_endian : {true, false}) {
    const scene_nef nef = make_scene_nef(big_endian);
    ASSERT_FALSE(nef.file.bytes.empty());
    for (const selector_case& c : cases) {
      const std::string what = (c.options.empty() ? std::string("(none)") : c.options[0]) +
                               (big_endian ? " MM" : " II");
      // Each run gets a new folder, so the output compared below can only have been written by
      // this run.
      test::temp_dir dir;
      test::write_file(dir.file("DSC_0001.NEF"), nef.file.bytes);
      std::vector<std::string> args = c.options;
      args.push_back("DSC_0001.NEF");
      const test::program_result r = test::run_kelvane(args, dir.path().string());
      EXPECT_EQ(r.exit_code, 0) << what;
      EXPECT_EQ(r.out, success_report("NIKON D70", 24, 18, nef.file.data_offset)) << what;
      EXPECT_EQ(r.err, "") << what;

      // The curve was applied to the whole image before the plane is picked out here.
      const test::expected_plane plane = test::select_nef_plane(nef.mapped, 24, 18, c.plane_selector);
      const std::string out = dir.file("DSC_0001.NEF.TIF");
      EXPECT_EQ(test::read_file(out), test::expected_output_bytes(plane)) << what;
#ifdef KELVANE_HAVE_LIBTIFF
      test::gray16_image image;
      ASSERT_TRUE(test::read_gray16_tiff(out, &image)) << what;
      EXPECT_EQ(image.width, plane.width) << what;
      EXPECT_EQ(image.height, plane.height) << what;
      EXPECT_EQ(image.pixels, plane.pixels) << what;
#endif
      EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"DSC_0001.NEF", "DSC_0001.NEF.TIF"}))
          << what;
    }
  }
}

TEST(compressed_e2e, applies_gain_and_output_name) {
  const scene_nef nef = make_scene_nef(true);
  test::temp_dir dir;
  test::write_file(dir.file("DSC_0002.NEF"), nef.file.bytes);
  const test::program_result r =
      test::run_kelvane({"-gain", "4", "-a", "-o", "whole.tif", "DSC_0002.NEF"}, dir.path().string());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, success_report("NIKON D70", 24, 18, nef.file.data_offset));
  test::expected_plane plane = test::select_nef_plane(nef.mapped, 24, 18, 10);
  // Gain acts on the values after the curve. Those end at 4095, so the largest product is 16380
  // and the clip is not reached in this test.
  for (std::uint16_t& v : plane.pixels) v = static_cast<std::uint16_t>(v * 4 > 65535 ? 65535 : v * 4);
  EXPECT_EQ(test::read_file(dir.file("whole.tif")), test::expected_output_bytes(plane));
  // The "-o" name already ends in "tif", so it is used without a further ending.
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"DSC_0002.NEF", "whole.tif"}));
}

TEST(compressed_e2e, converts_the_worked_example_stream) {
  // Four pixels by two rows from B5 7D CF and its repeat: 102 98 102 97 on
  // the first row; the second row's first two follow the start value too.
  test::nef_layout plan;
  plan.width = 4;
  plan.height = 2;
  plan.compression = 34713;
  plan.curve_start = 100;
  // The identity curve lets the decoded values appear unchanged in the output.
  plan.curve = test::identity_curve(4096);
  // Each code gives the bit count of a difference. 101 announces two bits: 10 is +2 and 01 is -2,
  // so from the start value 100 come 102 and 98. The next two pixels count from the pixel two to
  // their left: 11110 means no change, giving 102, and 1110 with the bit 0 is -1, giving 97.
  plan.data = test::bytes_from_bits("101 10 101 01 11110 1110 0 101 10 101 01 11110 1110 0", 1);
  const test::nef_file f = test::build_nef(plan);
  test::temp_dir dir;
  test::write_file(dir.file("a.NEF"), f.bytes);
  const test::program_result r = test::run_kelvane({"-a", "a.NEF"}, dir.path().string());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, success_report("NIKON D70", 4, 2, f.data_offset));
  EXPECT_EQ(test::read_file(dir.file("a.NEF.TIF")),
            test::expected_output_bytes({4, 2, {102, 98, 102, 97, 102, 98, 102, 97}}));
}

TEST(compressed_e2e, reports_failures_and_writes_nothing) {
  const scene_nef nef = make_scene_nef(true);
  const std::uint32_t at = nef.file.data_offset;

  std::vector<std::uint8_t> ten_ones = nef.file.bytes;
  ten_ones[at] = 0xFF;
  // Together with the FF before it this makes ten 1-bits at the start of the stream. The OR keeps
  // the other six bits of the byte.
  ten_ones[at + 1] |= 0xC0;

  // The strip byte count stays; the file loses its second half of the stream.
  std::vector<std::uint8_t> short_file = nef.file.bytes;
  // Everything before the strip stays whole, so the headers still parse and the cut shows only
  // against the declared byte count.
  short_file.resize(at + (short_file.size() - at) / 2);

  // A stream for 18 rows in a file that declares 20: it runs out of bits.
  test::nef_layout taller;
  taller.width = 24;
  taller.height = 20;
  taller.compression = nef.plan.compression;
  taller.curve_start = nef.plan.start_value;
  taller.curve = nef.plan.curve;
  // The samples are encoded as 18 rows while the layout says 20. The strip byte count fits the
  // data, so this fault shows only once decoding reaches the missing rows.
  ASSERT_TRUE(test::encode_nef_stream(nef.plan.samples, 24, 18, nef.plan.start_value, &taller.data));
  const test::nef_file taller_file = test::build_nef(taller);

  const struct {
    const char* what;
    // Points at the vectors above, which must therefore outlive the loop.
    const std::vector<std::uint8_t>* bytes;
    const char* out;
  } cases[] = {
      {"ten 1-bits at the first length code", &ten_ones, "false No.206\n"},
      {"stream ends before the last row", &taller_file.bytes, "false No.207\n"},
      {"file shorter than its strip byte count", &short_file, "false No.204\n"},
  };
  for (const auto& c : cases) {
    // Damage must be reported alike whether one plane or the whole image is asked for.
    for (const char* option : {"-gb", "-a"}) {
      test::temp_dir dir;
      test::write_file(dir.file("DSC_0003.NEF"), *c.bytes);
      const test::program_result r = test::run_kelvane({option, "DSC_0003.NEF"}, dir.path().string());
      EXPECT_EQ(r.exit_code, 1) << c.what;
      EXPECT_EQ(r.out, c.out) << c.what;
      EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"DSC_0003.NEF"}) << c.what;
    }
  }
}

// A value outside 0 .. 2^bits - 1 before the curve cannot come from a
// camera: the stream is damaged (206), whichever plane is asked for, and
// nothing is written. Among them a reduced 8 x 8 file without a maker note,
// whose predictor runs below zero from its start value 0, and images large
// enough to be decoded by several threads where the machine has them.
TEST(compressed_e2e, values_outside_the_depth_are_a_damaged_stream) {
  struct damaged_file {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<damaged_file> files;
  {
    test::nef_layout reduced;  // no maker note: no curve, start value 0
    reduced.width = 8;
    reduced.height = 8;
    reduced.compression = 34713;
    reduced.maker_note = false;
    reduced.model = "NIKON D3000";
    std::vector<std::uint16_t> below_zero(64);
    // These are negative numbers held in 16 bits. The range 65319 to 65505 stands for -217 to -31,
    // so the first difference from the start value 0 already leads below zero.
    for (std::size_t i = 0; i < below_zero.size(); ++i)
      below_zero[i] = static_cast<std::uint16_t>(65319 + (i * 37) % 187);
    ASSERT_TRUE(test::encode_nef_stream(below_zero, 8, 8, 0, &reduced.data));
    files.push_back({"8 x 8 without a maker note, below zero", test::build_nef(reduced).bytes});
  }
  // Builds a camera-like file in which exactly one sample, at index at, is replaced by a value
  // outside the depth.
  const auto camera = [](unsigned bits, std::uint32_t w, std::uint32_t h, std::size_t at, std::uint16_t value) {
    test::camera_nef_plan plan;
    plan.bits = bits;
    plan.sub_ifds = test::camera_sub_ifds::preview_raw_preview;
    std::vector<std::uint16_t> scene = test::make_camera_scene(w, h, 5, 24);
    // Spreads the 12-bit scene over 14 bits: 4095 becomes 16380, still within 16383, so the
    // replaced sample remains the only bad one.
    if (bits == 14)
      for (std::uint16_t& v : scene) v = static_cast<std::uint16_t>(4 * v);
    scene[at] = value;
    return test::build_camera_nef(plan, scene, w, h, test::camera_curve());
  };
  // Row 30, column 9. 4096 is the first value past the 12-bit range.
  files.push_back({"12-bit, past 4095", camera(12, 64, 48, 64 * 30 + 9, 4096)});
  // Row 47, column 63 is the very last sample, so a check that stops early would miss it.
  files.push_back({"14-bit, past 16383", camera(14, 64, 48, 64 * 47 + 63, 16390)});
  // 65530 is -6 in 16 bits.
  files.push_back({"14-bit, below zero", camera(14, 64, 48, 64 * 3 + 2, 65530)});
  // Row 1000 of 1024 holds -1, while the next file has its bad value in row 0. Damage must be
  // found at either end of a large image.
  files.push_back({"12-bit, 1024 x 1024, below zero near the end", camera(12, 1024, 1024, 1024 * 1000 + 501, 65535)});
  files.push_back({"14-bit, 1024 x 1024, past 16383 in the first row", camera(14, 1024, 1024, 700, 17000)});
  for (const auto& f : files) {
    ASSERT_FALSE(f.bytes.empty()) << f.what;
    // The bad sample need not belong to the plane asked for, yet each option must fail with the
    // same number.
    for (const char* option : {"-gb", "-r", "-a"}) {
      SCOPED_TRACE(testing::Message() << f.what << ", " << option);
      test::temp_dir dir;
      test::write_file(dir.file("DSC_0004.NEF"), f.bytes);
      const test::program_result r = test::run_kelvane({option, "DSC_0004.NEF"}, dir.path().string());
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "false No.206\n");
      EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"DSC_0004.NEF"});
    }
  }
}

TEST(compressed_e2e, converts_the_bundled_sample) {
  const std::vector<std::uint8_t> sample = test::read_file(std::string(KELVANE_SOURCE_DIR) + "/examples/DSC_0001.NEF");
  ASSERT_FALSE(sample.empty());
  test::temp_dir dir;
  test::write_file(dir.file("DSC_0001.NEF"), sample);
  const test::program_result r = test::run_kelvane({"-a", "DSC_0001.NEF"}, dir.path().string());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, success_report("NIKON D70", 320, 240, 0x2180));
  const std::vector<std::uint8_t> out = test::read_file(dir.file("DSC_0001.NEF.TIF"));
  // 162 bytes besides the pixels, then two bytes for each of 320 x 240 samples: 153762 in all.
  EXPECT_EQ(out.size(), 162u + 2 * 320 * 240);
#ifdef KELVANE_HAVE_LIBTIFF
  test::gray16_image image;
  ASSERT_TRUE(test::read_gray16_tiff(dir.file("DSC_0001.NEF.TIF"), &image));
  EXPECT_EQ(image.width, 320u);
  EXPECT_EQ(image.height, 240u);
  // A photograph-like scene through a 12-bit curve: values spread over the
  // range, none beyond 12 bits.
  std::uint16_t lo = 65535, hi = 0;
  // lo starts at the top and hi at the bottom of the 16-bit range, so the first pixel replaces
  // both unless it equals a starting value.
  for (std::uint16_t v : image.pixels) lo = std::min(lo, v), hi = std::max(hi, v);
  EXPECT_LT(lo, 1000);
  EXPECT_GT(hi, 2500);
  EXPECT_LE(hi, 4095);
#endif
}

}  // namespace
}  // namespace kelvane
