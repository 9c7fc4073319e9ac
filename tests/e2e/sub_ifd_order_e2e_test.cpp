// NEFs laid out as cameras lay them out, the raw directory among JPEG
// previews: the later bodies' order (preview, raw, preview) and the older
// one (preview, raw), as a SubIFD list and as a chain, in both byte orders,
// compressed and uncompressed, 12- and 14-bit. The whole mosaic the program
// writes is the one the builder encoded, and LibRaw's unprocessed_raw
// (where it is installed) writes the same for the layouts it reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/camera_nef.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/run_program.h"
#include "tests/support/tiff_readback.h"

#if !defined(_WIN32) && defined(KELVANE_HAVE_LIBTIFF)

namespace kelvane {
namespace {

const char* order_name(test::camera_sub_ifds order) {
  switch (order) {
    case test::camera_sub_ifds::raw_only: return "raw only";
    case test::camera_sub_ifds::preview_raw: return "preview, raw";
    case test::camera_sub_ifds::preview_raw_preview: return "preview, raw, preview";
  }
  return "?";
}

// A camera-like scene of the plan's depth.
std::vector<std::uint16_t> scene_of(unsigned bits, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<std::uint16_t> scene = test::make_camera_scene(w, h, seed, 24);
  if (bits == 14)
    for (std::uint16_t& v : scene) v = static_cast<std::uint16_t>(4 * v + (v & 3));
  return scene;
}

struct layout_case {
  test::camera_nef_plan plan;
  std::string name;
};

std::vector<layout_case> every_layout() {
  std::vector<layout_case> cases;
  for (const auto order : {test::camera_sub_ifds::preview_raw_preview, test::camera_sub_ifds::preview_raw,
                           test::camera_sub_ifds::raw_only})
    for (const bool chain : {false, true})
      for (const bool big_endian : {true, false})
        for (const bool compressed : {true, false})
          for (const unsigned bits : {12u, 14u}) {
            if (chain && order == test::camera_sub_ifds::raw_only) continue;
            layout_case c;
            c.plan.sub_ifds = order;
            c.plan.chain = chain;
            c.plan.big_endian = big_endian;
            c.plan.compressed = compressed;
            c.plan.bits = bits;
            c.name = std::string(order_name(order)) + (chain ? ", chain" : ", list") + (big_endian ? ", MM" : ", II") +
                     (compressed ? ", compressed " : ", uncompressed ") + std::to_string(bits) + "-bit";
            cases.push_back(c);
          }
  return cases;
}

TEST(sub_ifd_order_e2e, the_raw_directory_wins_wherever_it_stands) {
  const std::uint32_t w = 120;
  const std::uint32_t h = 80;
  const std::vector<std::uint16_t> curve = test::camera_curve();
  std::uint32_t seed = 1;
  for (const layout_case& c : every_layout()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint16_t> scene = scene_of(c.plan.bits, w, h, seed++);
    test::temp_dir dir;
    const std::vector<std::uint8_t> bytes = test::build_camera_nef(c.plan, scene, w, h, curve);
    ASSERT_FALSE(bytes.empty());
    test::write_file(dir.file("DSC_0001.NEF"), bytes);
    const test::program_result ours = test::run_kelvane({"-a", "DSC_0001.NEF"}, dir.path().string());
    ASSERT_EQ(ours.exit_code, 0) << ours;
    EXPECT_NE(ours.out.find("width=120 px ,height=80 px"), std::string::npos) << ours.out;
    test::gray16_image a;
    ASSERT_TRUE(test::read_gray16_tiff(dir.file("DSC_0001.NEF.TIF"), &a));
    ASSERT_EQ(a.width, w);
    ASSERT_EQ(a.height, h);
    EXPECT_TRUE(a.pixels == test::camera_nef_values(c.plan, scene, curve));
  }
}

TEST(sub_ifd_order_e2e, libraw_reads_the_same_mosaic) {
  const std::string peer = test::find_unprocessed_raw();
  if (peer.empty()) GTEST_SKIP() << "unprocessed_raw (Debian libraw-bin) is not installed";
  const std::uint32_t w = 120;
  const std::uint32_t h = 80;
  const std::vector<std::uint16_t> curve = test::camera_curve();
  std::uint32_t seed = 1;
  int compared = 0;
  for (const layout_case& c : every_layout()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint16_t> scene = scene_of(c.plan.bits, w, h, seed++);
    // LibRaw takes only the first directory a SubIFDs entry names, not its
    // chain; and it reads an "II" file's maker note, curve block included,
    // little-endian, where Nikon's curve block is big-endian in every file
    // (Nikon's own files are all "MM"). Those it cannot read alike.
    if (c.plan.chain || (!c.plan.big_endian && c.plan.compressed)) continue;
    ++compared;
    test::temp_dir dir;
    test::write_file(dir.file("DSC_0001.NEF"), test::build_camera_nef(c.plan, scene, w, h, curve));
    const test::program_result theirs = test::run_program(peer, {"-q", "-T", "DSC_0001.NEF"}, dir.path().string());
    ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
    test::gray16_image b;
    ASSERT_TRUE(test::read_gray16_tiff(dir.file("DSC_0001.NEF.tiff"), &b));
    ASSERT_EQ(b.width, w);
    ASSERT_EQ(b.height, h);
    EXPECT_TRUE(b.pixels == test::camera_nef_values(c.plan, scene, curve));
  }
  EXPECT_EQ(compared, 18);
}

}  // namespace
}  // namespace kelvane

#endif
