#include "decode/pef_packed.h"
#include "tiff_out/plane_output.h"
#include "tests/support/decode_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/long_paths.h"
#include "tests/support/pef_reference.h"
#include "platform/path.h"
#include "tiff_out/tiff_file.h"

namespace kelvane {
namespace {

constexpr std::uint32_t lead = 40;  // bytes before the packed data in the test files

struct loaded {
  int status = -1;
  bool output_exists = false;
  std::vector<std::uint8_t> pixels;  // the output's pixel bytes
  std::vector<std::string> folder;   // what the folder holds afterwards
};

// Writes lead bytes and then data as IMGP0001.PEF and loads it.
loaded load(const std::vector<std::uint8_t>& data, std::uint32_t width, std::uint32_t height,
            std::uint32_t selector = 0, double gain = 1.0, std::uint32_t data_offset = lead) {
  test::temp_dir dir;
  const std::string path = dir.file("IMGP0001.PEF");
  test::byte_buffer file;
  file.pad_to(lead, 0xEE);
  file.raw(data);
  test::write_file(path, file.bytes);
  raw_image_info info;
  info.compression = 1;  // packed 12-bit, from an "II" file
  info.width = width;
  info.height = height;
  info.data_offset = data_offset;
  info.byte_count = 1;  // not consulted
  output_options options;
  options.plane_selector = selector;
  loaded r;
  r.status = test::decode_record(path, raw_format::pef, &info, options, gain);
  r.output_exists = test::file_exists(path + ".TIF");
  if (r.output_exists) {
    const std::vector<std::uint8_t> out = test::read_file(path + ".TIF");
    if (out.size() >= tiff_header_size) r.pixels.assign(out.begin() + tiff_header_size, out.end());
  }
  r.folder = test::folder_names(dir.path());
  return r;
}

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(pef_packed, converts_the_packed_data) {
  // 16 x 2: n = 48 bytes, twelve whole 4-byte items.
  const std::vector<std::uint8_t> data = random_bytes(48, 1);
  for (const std::uint32_t selector : {0u, 1u, 2u, 3u, 10u}) {
    SCOPED_TRACE(selector);
    const loaded r = load(data, 16, 2, selector, 2.0);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.pixels, test::reference_pef_pixel_bytes(data, 16, 2, selector, 2.0));
  }
}

TEST(pef_packed, bytes_after_the_data_are_ignored) {
  std::vector<std::uint8_t> data = random_bytes(48, 2);
  const std::vector<std::uint8_t> exact(data);
  data.resize(400, 0xFF);
  const loaded r = load(data, 16, 2, 2);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pixels, test::reference_pef_pixel_bytes(exact, 16, 2, 2, 1.0));
}

// 6 x 2: n = 18 bytes, four whole items and two tail bytes. Pixel 10 (row 1,
// column 4) ends in byte 16, pixel 11 (row 1, column 5) is bytes 16 and 17.
TEST(pef_packed, tail_bytes_are_read_when_present_else_zero) {
  const std::vector<std::uint8_t> full = random_bytes(18, 3);
  for (const std::size_t available : {16u, 17u, 18u}) {
    SCOPED_TRACE(available);
    const std::vector<std::uint8_t> data(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(available));
    std::vector<std::uint8_t> seen = data;
    seen.resize(18, 0);  // what the writer must see: missing tail bytes as 0
    for (const std::uint32_t selector : {0u, 2u}) {
      const loaded r = load(data, 6, 2, selector);
      ASSERT_EQ(r.status, 0);
      EXPECT_EQ(r.pixels, test::reference_pef_pixel_bytes(seen, 6, 2, selector, 1.0));
    }
  }
  // With nothing after the items, pixel 11 is 0.
  const loaded r = load(std::vector<std::uint8_t>(full.begin(), full.begin() + 16), 6, 2, 2);
  ASSERT_EQ(r.pixels.size(), 6u);
  EXPECT_EQ(r.pixels[4], 0);
  EXPECT_EQ(r.pixels[5], 0);
}

TEST(pef_packed, odd_sizes_match_the_reference) {
  std::mt19937 rng(44);
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint32_t width = 1 + rng() % 23;
    const std::uint32_t height = 1 + rng() % 7;
    const std::uint32_t selector = rng() % 12;
    SCOPED_TRACE(testing::Message() << width << " x " << height << " selector " << selector);
    const std::vector<std::uint8_t> data = random_bytes((3 * width * height) / 2, trial);
    const loaded r = load(data, width, height, selector);
    if (width < 2 || height < 2) {
      // A plane without pixels is refused, and nothing is written.
      EXPECT_EQ(r.status, 100 + write_empty_plane);
      EXPECT_FALSE(r.output_exists);
      continue;
    }
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.pixels, test::reference_pef_pixel_bytes(data, width, height, selector, 1.0));
  }
}

TEST(pef_packed, statuses) {
  const std::vector<std::uint8_t> data48 = random_bytes(48, 5);
  const std::vector<std::uint8_t> data47(data48.begin(), data48.end() - 1);
  const std::vector<std::uint8_t> data18 = random_bytes(18, 6);
  const std::vector<std::uint8_t> data15(data18.begin(), data18.begin() + 15);
  const struct {
    const char* what;
    std::vector<std::uint8_t> data;
    std::uint32_t width, height, data_offset;
    int status;
  } cases[] = {
      {"width 0", data48, 0, 2, lead, 1},
      {"height 0", data48, 16, 0, lead, 1},
      {"one byte of the last item missing", data47, 16, 2, lead, 4},
      {"one byte of the last whole item missing, tail absent", data15, 6, 2, lead, 4},
      {"data offset at the end of the file", data48, 16, 2, lead + 48, 4},
      {"data offset past the end of the file", data48, 16, 2, 100000, 4},
      {"data offset at the 32-bit limit", data48, 16, 2, 0xFFFFFFFF, 4},
      {"data offset one byte late", data48, 16, 2, lead + 1, 4},
      {"the whole items exactly", data48, 16, 2, lead, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const loaded r = load(c.data, c.width, c.height, 0, 1.0, c.data_offset);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output_exists, c.status == 0);
    EXPECT_EQ(r.folder.size(), c.status == 0 ? 2u : 1u);  // the input, and the output on success
  }
}

// n = (3 * width * height) / 2 must fit in 32 bits; the check must hold for
// products whose triple would wrap a 64-bit number.
TEST(pef_packed, sizes_that_do_not_fit_in_32_bits_are_status_2) {
  test::temp_dir dir;
  const std::string small = dir.file("small.PEF");
  test::write_file(small, random_bytes(64, 7));
  output_options options;
  const struct {
    std::uint32_t width, height;
    int small_status;    // file far too small
  } cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, 2},
      {0xFFFFFFFF, 0x55555556, 2},  // 3 * width * height wraps 64 bits to a small n
      {65536, 43691, 2},            // n = 2^32 + 32768
      {2, 0x55555556, 2},           // n = 2^32 + 1
      {2, 0x55555555, 4},           // n = 2^32 - 1: fits, and the file is checked before allocating
      {65536, 43690, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    raw_image_info info;
    info.compression = 1;
    info.width = c.width;
    info.height = c.height;
    EXPECT_EQ(test::decode_record(small, raw_format::pef, &info, options, 1.0), c.small_status);
  }
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"small.PEF"}));
}

TEST(pef_packed, writer_failures_come_back_as_100_plus) {
  // The output name taken by a folder: refused before anything is written, 101.
  test::temp_dir dir;
  const std::string path = dir.file("IMGP0001.PEF");
  test::write_file(path, random_bytes(48, 8));
  std::filesystem::create_directory(path + ".TIF");
  raw_image_info info;
  info.compression = 1;  // packed 12-bit, from an "II" file
  info.width = 16;
  info.height = 2;
  output_options options;
  EXPECT_EQ(test::decode_record(path, raw_format::pef, &info, options, 1.0), 101);
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"IMGP0001.PEF", "IMGP0001.PEF.TIF"}));
  std::filesystem::remove(path + ".TIF");

#ifndef _WIN32
  // Writes that fail (files may not grow past 100 bytes): 102.
  EXPECT_EQ(test::exit_code_with_file_size_limit(
                100, [&] { return test::decode_record(path, raw_format::pef, &info, options, 1.0); }),
            102);
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"IMGP0001.PEF"}));
#endif

  // An input path whose output name does not fit: 101.
  const std::string deep = test::make_folder_of_length(dir.path().string(), max_path_length - 9);
  const std::string long_path = deep + path_separator(host_path_style()) + "q.PEF";  // the limit less 3
  ASSERT_EQ(long_path.size(), max_path_length - 3);
  test::write_file(long_path, random_bytes(48, 9));
  EXPECT_EQ(test::decode_record(long_path, raw_format::pef, &info, options, 1.0), 101);
  EXPECT_EQ(test::folder_names(test::utf8_path(deep)), std::vector<std::string>{"q.PEF"});
}

}  // namespace
}  // namespace kelvane
