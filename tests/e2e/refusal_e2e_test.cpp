// Raw data the program does not read is refused with its own status, before
// anything is written; images whose plane has no pixels are refused too; and
// the smallest images still convert from the bytes the file has.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/run_program.h"

namespace kelvane {
namespace {

using test::ifd_entry;
using test::long_entry;
using test::short_entry;

// A one-directory TIFF: size, BitsPerSample (count values, or absent when
// count is 0), Compression, the strip and its length, then the data.
std::vector<std::uint8_t> one_directory_file(bool big_endian, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t bps_count, std::uint16_t bps, std::uint16_t compression,
                                             const std::vector<std::uint8_t>& data) {
  test::byte_buffer b(big_endian);
  test::put_tiff_header(b, 8);
  // Must equal the number of entries pushed below, because both offsets are worked out from it
  // before the directory is written: five tags are always there, and BitsPerSample is the sixth.
  const std::uint32_t entries = bps_count == 0 ? 5 : 6;
  // Header, entry count, 12 bytes an entry and the 4-byte link to the next directory. With six
  // entries that is 8 + 2 + 72 + 4 = 86, so the data starts at 94; with five, 74 and 82.
  const std::uint32_t lists_at = 8 + 2 + 12 * entries + 4;
  const std::uint32_t data_at = lists_at + 8;
  std::vector<ifd_entry> e = {long_entry(256, width), long_entry(257, height)};
  // One SHORT fits in the entry's own four-byte value field. Three take six bytes, so the entry
  // then holds the offset of a list instead. The entries stay in ascending tag order, as TIFF
  // asks.
  if (bps_count == 1) e.push_back(short_entry(258, bps));
  if (bps_count > 1) e.push_back({258, test::type_short, bps_count, lists_at});
  e.push_back(short_entry(259, compression));
  e.push_back(long_entry(273, data_at));
  e.push_back(long_entry(279, static_cast<std::uint32_t>(data.size())));
  test::put_ifd(b, e);
  // Four values are written whatever the count, which fills the 8 bytes kept before data_at. A
  // bps_count above 4 would make the list run into the image data.
  for (std::uint32_t i = 0; i < 4; ++i) b.u16(bps);
  b.pad_to(data_at);
  b.raw(data);
  return b.bytes;
}

// One input that must be refused: the file name, whose ending picks the NEF or PEF reader, the
// three values that set the kind of data, and the number expected after "false No.".
struct refusal_case {
  const char* what;
  const char* name;
  std::uint32_t bps_count;
  std::uint16_t bps;
  std::uint16_t compression;
  const char* status;
};

// The parameter is the byte order of the input files, true for big-endian. GoogleTest builds a new
// fixture for each test and parameter, so every run starts with its own folder and the folder
// listings below count only that run's files.
class refusal_e2e : public ::testing::TestWithParam<bool> {
 protected:
  test::temp_dir dir_;
};

TEST_P(refusal_e2e, kinds_that_are_not_read_write_nothing) {
  const bool big_endian = GetParam();
  // The names must differ from one another: the last check expects as many files in the folder as
  // there are cases here.
  const refusal_case cases[] = {
      {"an 8-bit RGB TIFF renamed", "rgb.NEF", 3, 8, 1, "208"},
      {"a 16-bit greyscale TIFF (the program's own output) renamed", "own.NEF", 1, 16, 1, "208"},
      {"JPEG data", "jpeg.NEF", 1, 12, 6, "208"},
      {"lossless JPEG data", "ljpeg.NEF", 1, 12, 7, "208"},
      {"8-bit samples", "eight.NEF", 1, 8, 1, "208"},
      {"Compression 0", "zero.NEF", 1, 12, 0, "208"},
      {"Pentax's compression", "comp.PEF", 1, 12, 65535, "5"},
      {"16-bit PEF samples", "sixteen.PEF", 1, 16, 1, "5"},
      {"an 8-bit RGB TIFF renamed to PEF", "rgb.PEF", 3, 8, 1, "5"},
  };
  // More than any case needs at 16 x 8 (8-bit RGB takes 384 bytes), so a refusal cannot be put
  // down to missing data.
  const std::vector<std::uint8_t> data(4096, 0x5A);
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> file = one_directory_file(big_endian, 16, 8, c.bps_count, c.bps, c.compression, data);
    test::write_file(dir_.file(c.name), file);
    const test::program_result r = test::run_kelvane({"-a", c.name}, dir_.path().string());
    EXPECT_EQ(r.out, std::string("false No.") + c.status + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(test::file_exists(dir_.file(std::string(c.name) + ".TIF")));
  }
  // Nothing but the inputs is left in the folder.
  EXPECT_EQ(test::folder_names(dir_.path()).size(), std::size(cases));
}

// Both readers must take the same packed bytes, and a missing BitsPerSample must give the same
// pixels as an explicit 12.
TEST_P(refusal_e2e, the_kinds_that_are_read_still_convert) {
  const bool big_endian = GetParam();
  // 12-bit packed, with BitsPerSample 12 or without the entry.
  std::vector<std::uint16_t> samples(16 * 8);
  // As 37 is odd, the 128 values are all different even after the mask (the last, 127 * 37 = 4699,
  // becomes 603), so a swapped or shifted sample changes the output.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>((i * 37) & 0xFFF);
  const std::vector<std::uint8_t> packed = test::pack_12bit(samples);
  for (const std::uint32_t bps_count : {0u, 1u}) {
    SCOPED_TRACE(bps_count);
    test::write_file(dir_.file("ok.NEF"), one_directory_file(big_endian, 16, 8, bps_count, 12, 1, packed));
    test::write_file(dir_.file("ok.PEF"), one_directory_file(big_endian, 16, 8, bps_count, 12, 1, packed));
    const test::program_result nef = test::run_kelvane({"-a", "ok.NEF"}, dir_.path().string());
    EXPECT_EQ(nef.exit_code, 0) << nef;
    EXPECT_EQ(test::read_file(dir_.file("ok.NEF.TIF")),
              test::expected_output_bytes(test::select_nef_plane(samples, 16, 8, 10)));
    const test::program_result pef = test::run_kelvane({"-b", "ok.PEF"}, dir_.path().string());
    EXPECT_EQ(pef.exit_code, 0) << pef;
    // The PEF result is checked with the NEF plane selector, so both formats must choose the same
    // pixels for an option. The last argument goes with the option: 2 for -b here, 10 for -a
    // above.
    EXPECT_EQ(test::read_file(dir_.file("ok.PEF.TIF")),
              test::expected_output_bytes(test::select_nef_plane(samples, 16, 8, 2)));
  }
}

TEST_P(refusal_e2e, planes_without_pixels_are_refused) {
  const bool big_endian = GetParam();
  // In every case at least one side is a single pixel, and the chosen colour plane comes out
  // empty. NEF and PEF report this under different numbers.
  const struct {
    std::uint32_t width, height;
    const char* option;
    const char* nef_status;
    const char* pef_status;
  } cases[] = {
      {16, 1, "-r", "303", "103"}, {16, 1, "-gb", "303", "103"}, {1, 8, "-b", "303", "103"},
      {1, 1, "-gr", "303", "103"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " " << c.option);
    std::vector<std::uint16_t> samples(std::size_t{c.width} * c.height, 0x123);
    std::vector<std::uint8_t> packed = test::pack_12bit(samples);
    // The 1 x 1 case shows the need: one 12-bit sample rounded up to whole bytes takes two, just
    // like one 16-bit word. With the extra byte there are three.
    packed.push_back(0);  // never exactly two bytes a sample, which would make them 16-bit words
    test::write_file(dir_.file("thin.NEF"), one_directory_file(big_endian, c.width, c.height, 1, 12, 1, packed));
    test::write_file(dir_.file("thin.PEF"), one_directory_file(big_endian, c.width, c.height, 1, 12, 1, packed));
    const test::program_result nef = test::run_kelvane({c.option, "thin.NEF"}, dir_.path().string());
    EXPECT_EQ(nef.out, std::string("false No.") + c.nef_status + "\n") << nef;
    EXPECT_EQ(nef.exit_code, 1);
    const test::program_result pef = test::run_kelvane({c.option, "thin.PEF"}, dir_.path().string());
    EXPECT_EQ(pef.out, std::string("false No.") + c.pef_status + "\n") << pef;
    // Holds in later rounds only because the output of the -a run is deleted at the end of each
    // round.
    EXPECT_EQ(test::folder_names(dir_.path()), (std::vector<std::string>{"thin.NEF", "thin.PEF"}));
    // The whole mosaic of such an image has pixels and converts.
    const test::program_result all = test::run_kelvane({"-a", "thin.NEF"}, dir_.path().string());
    EXPECT_EQ(all.exit_code, 0) << all;
    EXPECT_EQ(test::read_file(dir_.file("thin.NEF.TIF")),
              test::expected_output_bytes(test::select_nef_plane(samples, c.width, c.height, 10)));
    // The error_code form does not throw. It returns false both on an error and when there was no
    // file, so either one fails the test.
    std::error_code removed;
    EXPECT_TRUE(std::filesystem::remove(test::utf8_path(dir_.file("thin.NEF.TIF")), removed)) << removed.message();
  }
}

TEST_P(refusal_e2e, the_smallest_images_convert_from_the_bytes_the_file_has) {
  const bool big_endian = GetParam();
  // 2 x 1: three bytes of data, no whole four-byte item.
  const std::vector<std::uint16_t> samples = {0xABC, 0x123};
  const std::vector<std::uint8_t> packed = test::pack_12bit(samples);
  // Two 12-bit samples are 24 bits. The test rests on this size, so it stops here if the packing
  // ever adds padding.
  ASSERT_EQ(packed.size(), 3u);
  test::write_file(dir_.file("two.NEF"), one_directory_file(big_endian, 2, 1, 1, 12, 1, packed));
  const test::program_result r = test::run_kelvane({"-a", "two.NEF"}, dir_.path().string());
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(test::read_file(dir_.file("two.NEF.TIF")), test::expected_output_tiff(2, 1, samples));

  // A compressed NEF whose stream is empty is too short for its pixels.
  test::write_file(dir_.file("empty.NEF"), one_directory_file(big_endian, 4, 2, 1, 12, 34713, {}));
  const test::program_result e = test::run_kelvane({"-a", "empty.NEF"}, dir_.path().string());
  EXPECT_EQ(e.out, "false No.207\n");
  EXPECT_FALSE(test::file_exists(dir_.file("empty.NEF.TIF")));
}

TEST_P(refusal_e2e, a_bad_stream_is_told_before_an_output_that_cannot_be_made) {
  const bool big_endian = GetParam();
  test::compressed_nef_plan plan;
  plan.big_endian = big_endian;
  plan.width = 64;
  plan.height = 16;
  plan.samples = test::make_camera_scene(64, 16, 9, 8);
  plan.start_value = plan.samples[0];
  test::nef_file f = test::build_compressed_nef(plan);
  // Stops before the cut below, whose size arithmetic needs a file that reaches past data_offset.
  ASSERT_FALSE(f.bytes.empty());
  test::write_file(dir_.file("good.NEF"), f.bytes);
  std::vector<std::uint8_t> cut = f.bytes;
  // Keeps everything before the stream and the first half of it; a stream of 1000 bytes would keep
  // 500.
  cut.resize(f.data_offset + (cut.size() - f.data_offset) / 2);  // the stream ends halfway
  // The byte count still says the whole stream: the rest of it is 1-bits,
  // where ten in a row begin no code.
  cut.resize(f.bytes.size(), 0xFF);
  test::write_file(dir_.file("cut.NEF"), cut);
  // The same impossible output serves both runs. The good file's 301 proves that the output really
  // cannot be made, so the 206 for the cut file shows that the stream is decoded first.
  const std::string nowhere = dir_.file("no such folder") + "/out.TIF";
  const test::program_result bad = test::run_kelvane({"-o", nowhere, "-a", "cut.NEF"}, dir_.path().string());
  EXPECT_EQ(bad.out, "false No.206\n");
  const test::program_result good = test::run_kelvane({"-o", nowhere, "-a", "good.NEF"}, dir_.path().string());
  EXPECT_EQ(good.out, "false No.301\n");
  EXPECT_EQ(test::folder_names(dir_.path()), (std::vector<std::string>{"cut.NEF", "good.NEF"}));
}

// Bool() gives false and true, so each test runs once per byte order, and its name ends in the
// mark that begins such a TIFF file.
INSTANTIATE_TEST_SUITE_P(both, refusal_e2e, ::testing::Bool(), [](const auto& c) {
  return c.param ? std::string("MM") : std::string("II");
});

}  // namespace
}  // namespace kelvane
