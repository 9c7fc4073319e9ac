// Memory that does not grow with the image: a conversion holds fixed-size
// buffers (and, on several threads, the compressed stream), never a decoded
// image, and more threads add only small buffers of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/convert.h"
#include "tests/support/camera_nef.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/heap_meter.h"
#include "tests/support/nef_encoder.h"

namespace kelvane {
namespace {

struct measured {
  int status = -1;
  std::size_t peak = 0;
};

class memory : public ::testing::Test {
 protected:
  std::string make(std::uint32_t width, std::uint32_t height) {
    const std::string path = dir_.file("DSC_" + std::to_string(width) + ".NEF");
    test::write_file(path, test::build_camera_nef(test::make_camera_scene(width, height, 3, 24), width, height,
                                                  test::camera_curve()));
    return path;
  }
  measured convert(const std::string& path, std::uint32_t selector, unsigned threads) {
    output_options options;
    options.plane_selector = selector;
    options.decode_threads = threads;
    raw_image_info info;
    measured m;
    test::heap_meter meter;
    m.status = convert_file(path.c_str(), raw_road::nef, &info, &options, 1.0);
    m.peak = meter.peak();
    return m;
  }
  test::temp_dir dir_;
};

constexpr std::size_t mib = std::size_t{1} << 20;

TEST_F(memory, one_thread_holds_the_same_whatever_the_image_size) {
  const std::string small = make(1600, 1200);  // 1.9 million pixels
  const std::string large = make(3000, 2100);  // 6.3 million pixels
  for (const std::uint32_t selector : {3u, 10u}) {
    SCOPED_TRACE(selector);
    const measured a = convert(small, selector, 1);
    const measured b = convert(large, selector, 1);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    // A mosaic of 6.3 million samples is 12.6 MB; what one thread holds is a
    // few fixed buffers, and barely more for the larger image.
    EXPECT_LT(b.peak, 4 * mib) << b.peak;
    EXPECT_LT(b.peak, a.peak + mib / 2) << a.peak << " then " << b.peak;
  }
}

TEST_F(memory, several_threads_hold_small_buffers_each_never_the_stream) {
  const std::string large = make(3000, 2100);
  const std::size_t stream = std::filesystem::file_size(large);
  ASSERT_GT(stream, 4 * mib);
  for (const std::uint32_t selector : {3u, 10u}) {
    SCOPED_TRACE(selector);
    const measured two = convert(large, selector, 3);
    const measured many = convert(large, selector, 12);
    ASSERT_EQ(two.status, 0);
    ASSERT_EQ(many.status, 0);
    // The stream is read a chunk at a time into each thread's reused
    // buffers: three threads hold less than the stream's size.
    EXPECT_LT(two.peak, 4 * mib) << two.peak << " for a stream of " << stream;
    // Nine more threads: a few hundred KiB each at most, never the image.
    EXPECT_LT(many.peak, two.peak + 9 * (mib / 2)) << two.peak << " then " << many.peak;
  }
}

// A CRW of a camera's size with low bits: a scene that looks like one.
std::string make_crw(const test::temp_dir& dir, std::uint32_t width, std::uint32_t height) {
  test::crw_file_plan plan;
  plan.width = width;
  plan.height = height;
  plan.low_bits = true;
  plan.coding.table_set = 1;
  const std::vector<std::uint16_t> scene = test::make_camera_scene(width, height, 5, 24);
  plan.samples.resize(scene.size());
  for (std::size_t i = 0; i < scene.size(); ++i) plan.samples[i] = static_cast<std::uint16_t>(scene[i] & 4095);
  const std::string path = dir.file("IMG_" + std::to_string(width) + ".CRW");
  test::write_file(path, test::build_crw_file(plan).bytes);
  return path;
}

TEST(crw_memory, the_same_whatever_the_image_size) {
  test::temp_dir dir;
  const std::string small = make_crw(dir, 1000, 640);
  const std::string large = make_crw(dir, 3152, 2068);  // a whole EOS 300D frame
  for (const std::uint32_t selector : {3u, 10u}) {
    SCOPED_TRACE(selector);
    measured m[2];
    for (int k = 0; k < 2; ++k) {
      output_options options;
      options.plane_selector = selector;
      options.crw_images = true;
      options.decode_threads = 1;  // several threads: below
      raw_image_info info;
      test::heap_meter meter;
      m[k].status = convert_file((k == 0 ? small : large).c_str(), raw_road::crw, &info, &options, 1.0);
      m[k].peak = meter.peak();
    }
    ASSERT_EQ(m[0].status, 0);
    ASSERT_EQ(m[1].status, 0);
    // 6.5 million samples would be 13 MB; the decoder holds a row and its
    // read buffers.
    EXPECT_LT(m[1].peak, 2 * mib) << m[1].peak;
    EXPECT_LT(m[1].peak, m[0].peak + mib / 4) << m[0].peak << " then " << m[1].peak;
  }
}

TEST(crw_memory, several_threads_hold_small_buffers_each_never_the_image) {
  test::temp_dir dir;
  const std::string large = make_crw(dir, 3152, 2068);
  for (const std::uint32_t selector : {3u, 10u}) {
    SCOPED_TRACE(selector);
    measured m[2];
    const unsigned threads[2] = {3, 12};
    for (int k = 0; k < 2; ++k) {
      output_options options;
      options.plane_selector = selector;
      options.crw_images = true;
      options.decode_threads = threads[k];
      raw_image_info info;
      test::heap_meter meter;
      m[k].status = convert_file(large.c_str(), raw_road::crw, &info, &options, 1.0);
      m[k].peak = meter.peak();
    }
    ASSERT_EQ(m[0].status, 0);
    ASSERT_EQ(m[1].status, 0);
    // Each thread's chunks: their bytes, blocks and samples, never the image.
    EXPECT_LT(m[0].peak, 4 * mib) << m[0].peak;
    EXPECT_LT(m[1].peak, m[0].peak + 9 * (mib / 2)) << m[0].peak << " then " << m[1].peak;
  }
}

}  // namespace
}  // namespace kelvane
