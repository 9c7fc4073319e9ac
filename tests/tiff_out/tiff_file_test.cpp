/*
 * Checks the TIFF output helpers that turn a plane's size, its samples and its paths into what the
 * file holds. The header, the scaling and the byte order are compared with literal values, so a
 * change in layout or rounding shows up as a mismatch. The tests share no state and create no
 * file. The long paths of the name test are built from the host's limit, so they sit on its edge
 * on each platform.
 */
#include "tiff_out/tiff_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/path.h"
#include "tiff_out/plane_output.h"

namespace kelvane {
namespace {

// The offsets follow from the layout: 8 bytes of file header, 2 for the entry count, 11 entries of
// 12 bytes and 4 for the next-directory offset reach 146, where the two 8-byte resolutions start,
// so pixels begin at 162. The strip holds 2 * 10 * 6 = 120 bytes.
TEST(tiff_header, bytes_of_a_10_by_6_plane) {
  std::uint8_t h[tiff_header_size];
  fill_tiff_header(10, 6, h);
  const std::vector<std::uint8_t> expected = {
      0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0B,             // "MM", 42, IFD at 8, 11 entries
      0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A,  // ImageWidth LONG 10
      0x01, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06,  // ImageLength LONG 6
      0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00,  // BitsPerSample SHORT 16
      0x01, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  // Compression SHORT 1
      0x01, 0x06, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  // Photometric SHORT 1
      0x01, 0x11, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA2,  // StripOffsets LONG 162
      0x01, 0x16, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06,  // RowsPerStrip LONG 6
      0x01, 0x17, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x78,  // StripByteCounts LONG 120
      0x01, 0x1A, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x92,  // XResolution at 146
      0x01, 0x1B, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x9A,  // YResolution at 154
      0x01, 0x28, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00,  // ResolutionUnit SHORT 2
      0x00, 0x00, 0x00, 0x00,                                                  // no next directory
      0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x01,                          // 300 / 1
      0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x01,                          // 300 / 1
  };
  ASSERT_EQ(expected.size(), tiff_header_size);
  EXPECT_EQ(std::vector<std::uint8_t>(h, h + tiff_header_size), expected);
}

TEST(encode_sample, truncates_and_saturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct gain_case {
    double gain;
    std::uint16_t v;
    std::uint16_t out;
  } cases[] = {
      {1.0, 0xABC, 0x0ABC}, {2.0, 4095, 0x1FFE}, {16.0, 4095, 0xFFF0}, {17.0, 4095, 0xFFFF}, {20.0, 4095, 0xFFFF},
      {1.5, 3, 4},          {-1.0, 100, 0},      {-1.5, 65535, 0},     {0.5, 1, 0},         {1.0, 65535, 65535},
      {1.00001, 65535, 65535}, {0.99999, 65535, 65534}, {nan, 100, 0},  {inf, 1, 65535},     {inf, 0, 0},
      {-inf, 5, 0},         {1e300, 2, 65535},   {2.9, 1, 2},
  };
  // Products are cut toward zero and held to 0..65535: 1.5 x 3 = 4.5 gives 4, 0.99999 x 65535 =
  // 65534.3 gives 65534, and 17 x 4095 = 69615 gives 65535. NaN gives 0, and so does infinity
  // times 0, which is NaN too.
  for (const gain_case& c : cases) EXPECT_EQ(encode_sample(c.v, c.gain), c.out) << c.gain << " x " << c.v;
}

TEST(build_output_table, samples_as_the_file_holds_them) {
  // Each entry lies in memory as the two bytes the output file holds:
  // scaled by the gain, most significant first.
  const std::uint16_t map[] = {0x0102, 0x0A0B, 0x0FFF};
  output_sample table[3];
  for (const double gain : {1.0, 2.0}) {
    build_output_table(map, 3, gain, table);
    std::uint8_t bytes[6];
    // Copying the raw memory tests the byte order itself, whatever the host's own order is. At
    // gain 2, 0x0A0B becomes 0x1416 and must lie as 0x14, 0x16.
    std::memcpy(bytes, table, sizeof bytes);
    const std::vector<std::uint8_t> want =
        gain == 1.0 ? std::vector<std::uint8_t>{0x01, 0x02, 0x0A, 0x0B, 0x0F, 0xFF}
                    : std::vector<std::uint8_t>{0x02, 0x04, 0x14, 0x16, 0x1F, 0xFE};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 6), want) << gain;
  }
  build_output_table(nullptr, 3, 1.0, table);  // no map: the values themselves
  EXPECT_EQ(table[2], to_output_sample(2, 1.0));
}

TEST(make_output_name, option_name_or_input_with_tif) {
  std::string name;
  EXPECT_TRUE(make_output_name("/p/DSC_0001.NEF", "", &name));
  EXPECT_EQ(name, "/p/DSC_0001.NEF.TIF");
  EXPECT_TRUE(make_output_name("/p/DSC_0001.NEF", "/q/out.TIF", &name));
  EXPECT_EQ(name, "/q/out.TIF");
  EXPECT_TRUE(make_output_name("/p/a.PEF", nullptr, &name));
  EXPECT_EQ(name, "/p/a.PEF.TIF");
  // At the host's path limit with ".TIF", and one more.
  const std::string fits(max_path_length - 4, 'a');
  // The suffix adds four characters, so this name lands exactly on the limit; the next input is
  // one longer and fails.
  EXPECT_TRUE(make_output_name(fits.c_str(), "", &name));
  EXPECT_EQ(name.size(), max_path_length);
  const std::string too_long(max_path_length - 3, 'a');
  EXPECT_FALSE(make_output_name(too_long.c_str(), "", &name));
  // A given name gets no suffix, so it has to pass the limit by itself.
  const std::string long_option(max_path_length + 1, 'o');
  EXPECT_FALSE(make_output_name("/p/a.NEF", long_option.c_str(), &name));
}

}  // namespace
}  // namespace kelvane
