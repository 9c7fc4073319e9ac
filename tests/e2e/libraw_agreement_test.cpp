// Agreement with another raw tool: LibRaw's unprocessed_raw writes the raw
// mosaic as it decodes it. On camera-like compressed NEFs the whole mosaic
// KELVANE writes must hold the same values, and so must the bundled
// sample's; on compressed PEFs each of the four planes. Runs where
// unprocessed_raw is installed (CI installs it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/camera_nef.h"
#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"
#include "tests/support/run_program.h"
#include "tests/support/tiff_readback.h"

#if !defined(_WIN32) && defined(KELVANE_HAVE_LIBTIFF)

namespace kelvane {
namespace {

// Each test writes a raw file into a fresh temporary folder, runs KELVANE and the peer on it
// there, then reads both TIFFs back and compares samples. KELVANE adds ".TIF" to the input's name
// and the peer ".tiff", so the two outputs are told apart only by the case of the suffix. The NEF
// tests compare whole mosaics; the PEF test checks the peer's mosaic against the scene, then cuts
// four planes out of it to hold against KELVANE's. Without the peer the tests skip.
TEST(libraw_agreement, whole_mosaic_of_camera_like_files) {
  const std::string peer = test::find_unprocessed_raw();
  if (peer.empty()) GTEST_SKIP() << "unprocessed_raw (Debian libraw-bin) is not installed";
  const struct {
    std::uint32_t width, height, seed;
  } cases[] = {{640, 480, 1}, {1002, 666, 2}, {1504, 1000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    test::temp_dir dir;
    const std::vector<std::uint16_t> scene = test::make_camera_scene(c.width, c.height, c.seed, 24);
    const std::vector<std::uint16_t> curve = test::camera_curve();
    test::write_file(dir.file("DSC_0001.NEF"), test::build_camera_nef(scene, c.width, c.height, curve));
    const test::program_result ours = test::run_kelvane({"-a", "DSC_0001.NEF"}, dir.path().string());
    ASSERT_EQ(ours.exit_code, 0) << ours;
    const test::program_result theirs = test::run_program(peer, {"-q", "-T", "DSC_0001.NEF"}, dir.path().string());
    ASSERT_EQ(theirs.exit_code, 0) << theirs.err;

    test::gray16_image a;
    test::gray16_image b;
    ASSERT_TRUE(test::read_gray16_tiff(dir.file("DSC_0001.NEF.TIF"), &a));
    ASSERT_TRUE(test::read_gray16_tiff(dir.file("DSC_0001.NEF.tiff"), &b));
    // The heights are compared only with each other here; the comparison with expected below,
    // which is as long as the scene, also catches a wrong height the two tools share.
    ASSERT_EQ(a.width, c.width);
    ASSERT_EQ(b.width, c.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    EXPECT_TRUE(a.pixels == b.pixels);
    // And both are the scene through its curve.
    std::vector<std::uint16_t> expected(scene.size());
    // The file stores values from before the curve, so each scene value is an index into it and
    // must be below curve.size(). This check fails even where both tools agree on the same wrong
    // samples.
    for (std::size_t i = 0; i < scene.size(); ++i) expected[i] = curve[scene[i]];
    EXPECT_TRUE(a.pixels == expected);
  }
}

// The bundled sample is a file LibRaw recognises, and its whole mosaic is
// the one KELVANE writes.
TEST(libraw_agreement, bundled_sample) {
  const std::string peer = test::find_unprocessed_raw();
  if (peer.empty()) GTEST_SKIP() << "unprocessed_raw (Debian libraw-bin) is not installed";
  // The sample is copied into the temporary folder because both tools write beside their input;
  // run in place, they would leave TIFFs in the source tree.
  const std::vector<std::uint8_t> sample = test::read_file(std::string(KELVANE_SOURCE_DIR) + "/examples/DSC_0001.NEF");
  ASSERT_FALSE(sample.empty());
  test::temp_dir dir;
  test::write_file(dir.file("DSC_0001.NEF"), sample);
  const test::program_result ours = test::run_kelvane({"-a", "DSC_0001.NEF"}, dir.path().string());
  ASSERT_EQ(ours.exit_code, 0) << ours;
  const test::program_result theirs = test::run_program(peer, {"-q", "-T", "DSC_0001.NEF"}, dir.path().string());
  ASSERT_EQ(theirs.exit_code, 0) << theirs;

  test::gray16_image a;
  test::gray16_image b;
  ASSERT_TRUE(test::read_gray16_tiff(dir.file("DSC_0001.NEF.TIF"), &a));
  ASSERT_TRUE(test::read_gray16_tiff(dir.file("DSC_0001.NEF.tiff"), &b));
  EXPECT_EQ(a.width, 320u);
  EXPECT_EQ(a.height, 240u);
  EXPECT_EQ(b.width, a.width);
  EXPECT_EQ(b.height, a.height);
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  // Each comparison adds 0 or 1, so a failure reports how many of the 76800 samples differ. The
  // size check above must come first, since b is indexed by a's length.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
  EXPECT_EQ(differing, 0u);
}

// Compressed PEFs of both depths, byte orders and maker note forms, under
// camera-like and random code tables. (Random tables leave the bits below
// each code 0, as cameras write them.)
TEST(libraw_agreement, every_plane_of_compressed_pefs) {
  const std::string peer = test::find_unprocessed_raw();
  if (peer.empty()) GTEST_SKIP() << "unprocessed_raw (Debian libraw-bin) is not installed";
  // Each depth meets both byte orders, both maker note kinds and both sorts of code table in its
  // two cases. Widths and heights are even, so that the planes are exactly half of each: 322 x 214
  // gives 161 x 107.
  const struct {
    unsigned bits;
    bool big_endian;
    test::pef_maker_note_kind maker_note;
    bool random_codes;
    std::uint32_t width, height;
  } cases[] = {
      {12, false, test::pef_maker_note_kind::aoc, false, 640, 480},
      {12, true, test::pef_maker_note_kind::pentax, true, 322, 214},
      {14, true, test::pef_maker_note_kind::aoc, true, 400, 300},
      {14, false, test::pef_maker_note_kind::pentax, false, 1002, 666},
  };
  // The offsets place a plane's first sample within each 2 x 2 cell of the mosaic.
  const struct {
    const char* option;
    unsigned row_offset, column_offset;
  } planes[] = {{"-r", 0, 0}, {"-gr", 0, 1}, {"-gb", 1, 0}, {"-b", 1, 1}};
  // One generator with a fixed seed serves the whole table, so runs repeat; a random case added or
  // moved changes the tables drawn for the random cases after it.
  std::mt19937 rng(17);
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "-bit " << (c.big_endian ? "MM" : "II") << ", " << c.width << " x "
                                    << c.height);
    test::temp_dir dir;
    const std::vector<std::uint16_t> scene = test::pef_scene(c.width, c.height, c.bits, seed++);
    const pef_codes codes = c.random_codes ? test::random_pef_codes(rng, c.bits, false) : test::camera_pef_codes(c.bits);
    test::pef_huffman_plan plan;
    plan.big_endian = c.big_endian;
    plan.maker_note_big_endian = c.big_endian;
    plan.maker_note = c.maker_note;
    test::write_file(dir.file("IMGP0001.PEF"),
                     test::build_pef_huffman(plan, scene, c.width, c.height, c.bits, codes).bytes);
    const test::program_result theirs = test::run_program(peer, {"-q", "-T", "IMGP0001.PEF"}, dir.path().string());
    ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
    test::gray16_image mosaic;
    ASSERT_TRUE(test::read_gray16_tiff(dir.file("IMGP0001.PEF.tiff"), &mosaic));
    ASSERT_EQ(mosaic.width, c.width);
    ASSERT_EQ(mosaic.height, c.height);
    EXPECT_TRUE(mosaic.pixels == scene);
    for (const auto& p : planes) {
      SCOPED_TRACE(p.option);
      // The four options write the same output name, so each plane is read before the next run
      // replaces it. The exit code check keeps a failed run from being judged by the preceding
      // plane's file.
      const test::program_result ours = test::run_kelvane({p.option, "IMGP0001.PEF"}, dir.path().string());
      ASSERT_EQ(ours.exit_code, 0) << ours;
      test::gray16_image plane;
      ASSERT_TRUE(test::read_gray16_tiff(dir.file("IMGP0001.PEF.TIF"), &plane));
      ASSERT_EQ(plane.width, c.width / 2);
      ASSERT_EQ(plane.height, c.height / 2);
      std::vector<std::uint16_t> theirs_plane;
      // Row by row, as the plane's own samples lie. For "-gb" at width 640, r = 2 and k = 3 pick
      // row 5, column 6: sample 5 * 640 + 6 = 3206.
      for (std::uint32_t r = 0; r < c.height / 2; ++r)
        for (std::uint32_t k = 0; k < c.width / 2; ++k)
          theirs_plane.push_back(
              mosaic.pixels[std::size_t{2 * r + p.row_offset} * c.width + 2 * k + p.column_offset]);
      EXPECT_TRUE(plane.pixels == theirs_plane);
    }
  }
}

}  // namespace
}  // namespace kelvane

#endif
