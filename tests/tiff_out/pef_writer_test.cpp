/*
 * Checks how packed 12-bit sensor data becomes a plane of half the width and half the height,
 * stored as 16-bit big-endian samples behind a TIFF header. Many tests go through write_plane,
 * which runs the writer in a temporary folder and reads the result back, and then decode header
 * fields and pixels from the raw bytes. The sensor data is passed in memory, so the input path
 * serves to name the output: the path with ".TIF" added. The other tests call the writer directly
 * with paths that cannot work or are at the length limit, and check both the status and what
 * remains in the folder.
 */
#include "tests/support/write_mosaic.h"
#include "tiff_out/plane_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "container/byte_order.h"
#include "platform/path.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/files.h"
#include "tests/support/long_paths.h"
#include "tests/support/pef_reference.h"
#include "tests/support/tiff_readback.h"
#include "tiff_out/tiff_file.h"


namespace kelvane {
namespace {

// The 8 x 2 example: row 0 holds 0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x011,
// 0x223, 0x344; row 1 the pixels 1 to 8.
const std::vector<std::uint8_t> example_8x2 = {
    0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44,
    0x00, 0x10, 0x02, 0x00, 0x30, 0x04, 0x00, 0x50, 0x06, 0x00, 0x70, 0x08,
};

// Empty bytes mean that no output file was found after the call, which is how the refusal tests
// see that nothing was written.
struct written {
  int status = -1;
  std::vector<std::uint8_t> bytes;  // the whole output file
};

// Runs the writer once and collects its status together with the file found at the default output
// name. The output is looked up there even when output_name is set, so a caller can show that the
// option has no effect.
written write_plane(const test::temp_dir& dir, const std::vector<std::uint8_t>& packed, std::uint32_t width,
                    std::uint32_t height, std::uint32_t selector, double gain = 1.0, const char* output_name = "") {
  const std::string input = dir.file("IMGP0001.PEF");
  raw_image_info info;
  info.width = width;
  info.height = height;
  output_options options;
  options.plane_selector = selector;
  // The copy is unbounded: output_name must fit the option's buffer with its terminating zero.
  std::strcpy(options.output_name, output_name);
  written w;
  w.status = test::write_pef_packed(input, info, packed, options, gain);
  if (test::file_exists(input + ".TIF")) w.bytes = test::read_file(input + ".TIF");
  return w;
}

// Decodes everything after the header as big-endian 16-bit samples, so the bytes 0x01 0x23 give
// 0x123. A file no longer than the header gives an empty list, and an odd last byte is dropped.
std::vector<std::uint16_t> pixel_values(const std::vector<std::uint8_t>& file) {
  std::vector<std::uint16_t> v;
  for (std::size_t i = tiff_header_size; i + 1 < file.size(); i += 2) v.push_back(load_u16(file.data() + i, true));
  return v;
}

// Reads the 4-byte value field of a directory entry, counted from 0. The entries start at byte 10,
// after the 8-byte file header and the 2-byte entry count; each takes 12 bytes with its value in
// the last 4. Entry 7 is thus read from bytes 102 to 105. There is no bounds check, so the file
// must reach that far.
std::uint32_t header_long(const std::vector<std::uint8_t>& file, int entry) {
  return load_u32(file.data() + 10 + 12 * entry + 8, true);
}

// Pins the row and column parity each selector stands for. Selectors 0 and 1 take even columns and
// all the others listed take odd ones, while an even selector takes the odd row and an odd
// selector the even row. Large values follow the same parity: 10 behaves like 2, and 0xFFFFFFFF
// like 3.
TEST(pef_writer, example_data_for_every_selector) {
  const std::vector<std::uint16_t> even_row_even_columns = {0x123, 0x789, 0xDEF, 0x223};
  const std::vector<std::uint16_t> even_row_odd_columns = {0x456, 0xABC, 0x011, 0x344};
  const std::vector<std::uint16_t> odd_row_even_columns = {1, 3, 5, 7};
  const std::vector<std::uint16_t> odd_row_odd_columns = {2, 4, 6, 8};
  const struct {
    std::uint32_t selector;
    // A reference to one of the four vectors above, which therefore have to outlive the table.
    const std::vector<std::uint16_t>& values;
  } cases[] = {
      {0, odd_row_even_columns},  {1, even_row_even_columns}, {2, odd_row_odd_columns},
      {3, even_row_odd_columns},  {4, odd_row_odd_columns},   {5, even_row_odd_columns},
      {6, odd_row_odd_columns},   {7, even_row_odd_columns},  {8, odd_row_odd_columns},
      {9, even_row_odd_columns},  {10, odd_row_odd_columns},  {11, even_row_odd_columns},
      {12, odd_row_odd_columns},  {0xFFFFFFFF, even_row_odd_columns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    test::temp_dir dir;
    const written w = write_plane(dir, example_8x2, 8, 2, c.selector);
    ASSERT_EQ(w.status, 0);
    ASSERT_EQ(w.bytes.size(), tiff_header_size + 8);  // always a 4 x 1 plane, "-a" included
    EXPECT_EQ(header_long(w.bytes, 0), 4u);           // ImageWidth
    EXPECT_EQ(header_long(w.bytes, 1), 1u);           // ImageLength
    EXPECT_EQ(header_long(w.bytes, 6), 1u);           // RowsPerStrip
    EXPECT_EQ(header_long(w.bytes, 7), 8u);           // StripByteCounts
    EXPECT_EQ(pixel_values(w.bytes), c.values);
    test::gray16_image image;
    // A second opinion from a separate reader, compared when that reader reports success. The
    // checks on the raw bytes above hold without it.
    if (test::read_gray16_tiff(dir.file("IMGP0001.PEF.TIF"), &image)) {
      EXPECT_EQ(image.width, 4u);
      EXPECT_EQ(image.height, 1u);
      EXPECT_EQ(image.pixels, c.values);
    }
  }
}

TEST(pef_writer, example_pixel_bytes_and_header) {
  test::temp_dir dir;
  const written w = write_plane(dir, example_8x2, 8, 2, 1);
  ASSERT_EQ(w.status, 0);
  const std::vector<std::uint8_t> pixels(w.bytes.begin() + tiff_header_size, w.bytes.end());
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0x01, 0x23, 0x07, 0x89, 0x0D, 0xEF, 0x02, 0x23}));
  // The first 18 bytes are the byte order mark "MM", the number 42, the directory offset 8, the
  // entry count 11, and then tag 0x0100 with type 4 (LONG) and count 1. Its value follows at byte
  // 18, where header_long reads entry 0.
  const std::vector<std::uint8_t> start(w.bytes.begin(), w.bytes.begin() + 18);
  EXPECT_EQ(start, (std::vector<std::uint8_t>{0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0B, 0x01, 0x00,
                                              0x00, 0x04, 0x00, 0x00, 0x00, 0x01}));
}

TEST(pef_writer, output_name_is_not_used) {
  test::temp_dir dir;
  const std::string other = dir.file("other.TIF");
  const written w = write_plane(dir, example_8x2, 8, 2, 2, 1.0, other.c_str());
  ASSERT_EQ(w.status, 0);
  EXPECT_EQ(pixel_values(w.bytes), (std::vector<std::uint16_t>{2, 4, 6, 8}));
  EXPECT_FALSE(test::file_exists(other));
  // The exact folder listing also rules out a leftover temporary file.
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"IMGP0001.PEF.TIF"}));
}

TEST(pef_writer, gain_truncates_and_saturates) {
  // Row 1, even columns (selector 0): 4095, 3, 100, 0.
  std::vector<std::uint8_t> data(24, 0);
  // Three bytes hold two pixels: 0xFF 0xF0 0x00 is 0xFFF and 0x000, and 0x06 0x40 0x00 is 0x064
  // (100) and 0x000. Odd columns and the whole of row 0 are zero, so reading the wrong plane shows
  // as missing values.
  const std::uint8_t row1[12] = {0xFF, 0xF0, 0x00, 0x00, 0x30, 0x00, 0x06, 0x40, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(data.data() + 12, row1, 12);
  const double inf = std::numeric_limits<double>::infinity();
  // The product is cut towards zero, not rounded: 4095 * 0.999 is 4090.905 and gives 4090, and 3 *
  // 0.999 is 2.997 and gives 2. A gain of 16 is the largest whole one that keeps 4095 in range, as
  // 65520.
  const struct {
    double gain;
    std::vector<std::uint16_t> values;
  } cases[] = {
      {1.0, {4095, 3, 100, 0}},
      {2.0, {0x1FFE, 6, 200, 0}},
      {16.0, {0xFFF0, 48, 1600, 0}},
      {17.0, {0xFFFF, 51, 1700, 0}},    // 69615 held at 65535
      {20.0, {0xFFFF, 60, 2000, 0}},
      {1.5, {6142, 4, 150, 0}},         // 4.5 truncated to 4
      {0.999, {4090, 2, 99, 0}},
      {-1.0, {0, 0, 0, 0}},             // below 0 held at 0
      {inf, {0xFFFF, 0xFFFF, 0xFFFF, 0}},  // inf * 0 is not a number: 0
      {-inf, {0, 0, 0, 0}},
      {std::nan(""), {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain);
    test::temp_dir dir;
    const written w = write_plane(dir, data, 8, 2, 0, c.gain);
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(pixel_values(w.bytes), c.values);
  }
  test::temp_dir dir;
  const written w16 = write_plane(dir, data, 8, 2, 0, 16.0);
  // Checked byte by byte, without load_u16, so that the high byte is known to come first in a
  // scaled sample too.
  EXPECT_EQ(w16.bytes[tiff_header_size], 0xFF);
  EXPECT_EQ(w16.bytes[tiff_header_size + 1], 0xF0);
}

// Any size: widths that are not a multiple of 8, odd widths and heights, the
// smallest sizes. The packed data is exactly (3 * width * height) / 2 bytes,
// so any read past it shows under the sanitizers.
TEST(pef_writer, matches_bit_addressed_reference_for_any_size) {
  // The fixed seed makes each run go through the same 300 trials, so a failure can be repeated.
  std::mt19937 rng(20260104);
  const std::uint32_t selectors[] = {0, 1, 2, 3, 5, 10, 7};
  // 1.0 is listed twice to be drawn more often than the other gains.
  const double gains[] = {1.0, 1.0, 2.5, 0.5, 17.0, -3.0};
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint32_t width = 1 + rng() % 37;
    const std::uint32_t height = 1 + rng() % 9;
    const std::uint32_t selector = selectors[rng() % std::size(selectors)];
    const double gain = gains[rng() % std::size(gains)];
    SCOPED_TRACE(testing::Message() << width << " x " << height << " selector " << selector << " gain " << gain);
    // With both sizes odd the division drops half a byte: 5 x 3 needs 22.5 bytes and gets 22, so
    // the last pixel is incomplete. It lies in the odd last row and column, which no plane
    // includes.
    std::vector<std::uint8_t> data((3 * width * height) / 2);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    test::temp_dir dir;
    const written w = write_plane(dir, data, width, height, selector, gain);
    // Halving a size of 1 gives 0, so such an image has no plane to write.
    if (width < 2 || height < 2) {
      EXPECT_EQ(w.status, write_empty_plane);
      EXPECT_TRUE(w.bytes.empty());
      continue;
    }
    ASSERT_EQ(w.status, 0);
    // Must stop the test on a short file, because the comparison and the copy below run up to
    // tiff_header_size.
    ASSERT_GE(w.bytes.size(), tiff_header_size);
    std::uint8_t header[tiff_header_size];
    fill_tiff_header(width / 2, height / 2, header);
    EXPECT_TRUE(std::equal(header, header + tiff_header_size, w.bytes.begin()));
    const std::vector<std::uint8_t> pixels(w.bytes.begin() + tiff_header_size, w.bytes.end());
    ASSERT_EQ(pixels, test::reference_pef_pixel_bytes(data, width, height, selector, gain));
  }
}

TEST(pef_writer, odd_sizes_declare_what_is_written) {
  // Plane sizes are halves rounded down: 7 x 5 gives 3 x 2, whose StripByteCounts is 2 * 3 * 2 =
  // 12. The header and the file length have to agree on that number.
  const struct {
    std::uint32_t width, height, plane_w, plane_h;
  } cases[] = {{7, 5, 3, 2}, {10, 3, 5, 1}, {1, 4, 0, 2}, {9, 1, 4, 0}, {13, 13, 6, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    std::vector<std::uint8_t> data((3 * c.width * c.height) / 2, 0x5A);
    test::temp_dir dir;
    const written w = write_plane(dir, data, c.width, c.height, 3);
    if (c.plane_w == 0 || c.plane_h == 0) {
      // Nothing to write: refused, and no file.
      EXPECT_EQ(w.status, write_empty_plane);
      EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(header_long(w.bytes, 0), c.plane_w);
    EXPECT_EQ(header_long(w.bytes, 1), c.plane_h);
    EXPECT_EQ(header_long(w.bytes, 7), 2 * c.plane_w * c.plane_h);
    EXPECT_EQ(w.bytes.size(), tiff_header_size + 2 * c.plane_w * c.plane_h);
  }
}

TEST(pef_writer, cannot_create_is_status_1) {
  test::temp_dir dir;
  raw_image_info info;
  info.width = 8;
  info.height = 2;
  output_options options;
  // The parent folder is missing and the writer must not create it, as the empty listing below
  // confirms.
  const std::string missing_folder = dir.file("nowhere") + "/IMGP0001.PEF";
  EXPECT_EQ(test::write_pef_packed(missing_folder, info, example_8x2, options, 1.0), 1);
  EXPECT_TRUE(test::folder_names(dir.path()).empty());
}

// The output name is the input path and ".TIF": the host's path limit at most.
TEST(pef_writer, output_name_must_fit_the_path_limit) {
  test::temp_dir dir;
  const std::string base =
      test::make_folder_of_length(dir.path().string(), max_path_length - 20) + path_separator(host_path_style());
  raw_image_info info;
  info.width = 8;
  info.height = 2;
  output_options options;
  // Adding ".TIF" makes the output name exactly max_path_length long in the first round and one
  // character longer in the second, so both sides of the limit are tested.
  for (const std::size_t input_length : {max_path_length - 4, max_path_length - 3}) {
    SCOPED_TRACE(input_length);
    // Pads the file name with 'p' until the whole path has the wanted length; the assertion below
    // confirms the sum.
    const std::string input = base + std::string(input_length - base.size() - 3, 'p') + "PEF";
    ASSERT_EQ(input.size(), input_length);
    const bool fits = input_length + 4 == max_path_length;
    const int status = test::write_pef_packed(input, info, example_8x2, options, 1.0);
    EXPECT_EQ(status, fits ? 0 : 1);
    EXPECT_EQ(test::folder_names(test::utf8_path(base)),
              fits ? std::vector<std::string>{input.substr(base.size()) + ".TIF"} : std::vector<std::string>{});
    // Clears the folder for the next round, which expects to find it empty.
    if (fits) std::filesystem::remove(test::utf8_path(input + ".TIF"));
  }
}

// A folder in the output's place is refused at once with status 1; a write
// that fails gives status 2. Neither leaves anything behind.
TEST(pef_writer, failed_write_leaves_nothing_behind) {
  test::temp_dir dir;
  const std::string input = dir.file("IMGP0001.PEF");
  // Takes the output's name with a folder, which must still be there, and still be a folder, after
  // the refused write.
  std::filesystem::create_directory(input + ".TIF");
  raw_image_info info;
  info.width = 8;
  info.height = 2;
  output_options options;
  EXPECT_EQ(test::write_pef_packed(input, info, example_8x2, options, 1.0), 1);
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"IMGP0001.PEF.TIF"}));
  EXPECT_TRUE(std::filesystem::is_directory(input + ".TIF"));
  // Frees the name again, so that the next write gets past creation and fails while writing.
  std::filesystem::remove(input + ".TIF");

#ifndef _WIN32
  // Files may not grow past 100 bytes: the header fits, the pixels do not.
  EXPECT_EQ(test::exit_code_with_file_size_limit(
                100, [&] { return test::write_pef_packed(input, info, example_8x2, options, 1.0); }),
            2);
  EXPECT_TRUE(test::folder_names(dir.path()).empty());
#endif
}

}  // namespace
}  // namespace kelvane
