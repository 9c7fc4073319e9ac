// PEF and CRW files through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "container/byte_order.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/pef_reference.h"
#include "tests/support/run_program.h"
#include "tests/support/tiff_readback.h"

namespace kelvane {
namespace {

using test::run_kelvane;

// Two rows of eight 12-bit samples, two samples in three bytes: 0x12 0x34 0x56 holds 0x123 and
// 0x456. The second row holds the numbers 1 to 8, so a pixel's value tells its column.
const std::vector<std::uint8_t> example_8x2 = {
    0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44,
    0x00, 0x10, 0x02, 0x00, 0x30, 0x04, 0x00, 0x50, 0x06, 0x00, 0x70, 0x08,
};

using test::success_report;

// Reads the output's pixels from byte 162 on, high byte first whichever byte order the input had.
// A file that ends sooner gives an empty list, and an odd last byte is left out.
std::vector<std::uint16_t> output_pixels(const std::string& path) {
  const std::vector<std::uint8_t> b = test::read_file(path);
  std::vector<std::uint16_t> v;
  for (std::size_t i = 162; i + 1 < b.size(); i += 2) v.push_back(load_u16(b.data() + i, true));
  return v;
}

// A PEF in the folder: the data is placed last, so its offset is the file's
// size less the data's.
struct pef_in_folder {
  test::temp_dir dir;
  std::string name;
  std::uint32_t data_offset = 0;
  // Builds the PEF and writes it at once, so the folder is ready for a run as soon as the object
  // exists. Passing fewer data bytes than the size needs makes a short file.
  pef_in_folder(bool big_endian, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& data,
                const std::string& file_name = "IMGP0001.PEF") : name(file_name) {
    const std::vector<std::uint8_t> bytes = test::build_pef(big_endian, width, height, data);
    data_offset = static_cast<std::uint32_t>(bytes.size() - data.size());
    test::write_file(dir.file(name), bytes);
  }
  std::string cwd() const { return dir.path().string(); }
  // ".TIF" is added to the full name and does not replace the ending: IMGP0001.PEF gives
  // IMGP0001.PEF.TIF.
  std::string output() const { return dir.file(name + ".TIF"); }
};

// The parameter is the input's byte order: true for MM, false for II.
class pef_e2e : public ::testing::TestWithParam<bool> {};

TEST_P(pef_e2e, every_plane_option) {
  const std::vector<std::uint16_t> even_row_even_columns = {0x123, 0x789, 0xDEF, 0x223};
  const std::vector<std::uint16_t> even_row_odd_columns = {0x456, 0xABC, 0x011, 0x344};
  const std::vector<std::uint16_t> odd_row_even_columns = {1, 3, 5, 7};
  const std::vector<std::uint16_t> odd_row_odd_columns = {2, 4, 6, 8};
  // No option at all acts as "-gb". The pair "-a", "-gb" shows that the last plane option wins.
  // The values are references to the lists above, which must outlive this table.
  const struct {
    std::vector<std::string> options;
    const std::vector<std::uint16_t>& values;
  } cases[] = {
      {{}, odd_row_even_columns},          {{"-gb"}, odd_row_even_columns},
      {{"-odd"}, even_row_even_columns},   {{"-r"}, even_row_even_columns},
      {{"-b"}, odd_row_odd_columns},       {{"-a"}, odd_row_odd_columns},
      {{"-gr"}, even_row_odd_columns},     {{"-483"}, even_row_odd_columns},
      {{"-pef", "-r"}, even_row_even_columns}, {{"-a", "-gb"}, odd_row_even_columns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    // Each case has its own folder and file, so an output found afterwards comes from this run.
    pef_in_folder pef(GetParam(), 8, 2, example_8x2);
    std::vector<std::string> args = c.options;
    args.push_back(pef.name);
    const test::program_result r = run_kelvane(args, pef.cwd());
    EXPECT_EQ(r.out, success_report("PENTAX *ist DS", 8, 2, pef.data_offset));
    // "-a" acting on a PEF file writes the -b plane, and says so.
    const bool whole = !c.options.empty() && c.options.back() == "-a";
    // The notice depends on the option in force: "-a" followed by "-gb" says nothing.
    EXPECT_EQ(r.err, whole ? "kelvane: -a on a PEF file writes its -b plane\n" : "");
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_TRUE(test::file_exists(pef.output()));
    // An 8 x 2 mosaic gives a 4 x 1 plane: 162 bytes before the pixels and four pixels of two
    // bytes.
    EXPECT_EQ(test::read_file(pef.output()).size(), 162u + 8u);
    EXPECT_EQ(output_pixels(pef.output()), c.values);
    test::gray16_image image;
    if (test::read_gray16_tiff(pef.output(), &image)) {
      EXPECT_EQ(image.width, 4u);
      EXPECT_EQ(image.height, 1u);
      EXPECT_EQ(image.pixels, c.values);
    }
  }
}

TEST_P(pef_e2e, all_option_gives_the_blue_plane) {
  // Two folders, because both runs would otherwise write the same output name and the second would
  // hide the first.
  pef_in_folder a(GetParam(), 8, 2, example_8x2);
  pef_in_folder b(GetParam(), 8, 2, example_8x2);
  ASSERT_EQ(run_kelvane({"-a", a.name}, a.cwd()).exit_code, 0);
  ASSERT_EQ(run_kelvane({"-b", b.name}, b.cwd()).exit_code, 0);
  EXPECT_EQ(test::read_file(a.output()), test::read_file(b.output()));
}

TEST_P(pef_e2e, output_option_has_no_effect) {
  pef_in_folder pef(GetParam(), 8, 2, example_8x2);
  const test::program_result r = run_kelvane({"-o", "other", "-b", pef.name}, pef.cwd());
  EXPECT_EQ(r.exit_code, 0);
  // The "-b" plane of the example's second row, found under the input's name and not under
  // "other".
  EXPECT_EQ(output_pixels(pef.output()), (std::vector<std::uint16_t>{2, 4, 6, 8}));
  EXPECT_EQ(test::folder_names(pef.dir.path()), (std::vector<std::string>{"IMGP0001.PEF", "IMGP0001.PEF.TIF"}));
}

TEST_P(pef_e2e, gain_at_the_limits) {
  // Every pixel 4095.
  const std::vector<std::uint8_t> data(24, 0xFF);
  const struct {
    const char* gain;
    std::uint8_t hi, lo;
  } cases[] = {{"16.0", 0xFF, 0xF0}, {"17.0", 0xFF, 0xFF}, {"-1", 0x00, 0x00}, {"2", 0x1F, 0xFE}, {"0", 0x0F, 0xFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain);
    pef_in_folder pef(GetParam(), 8, 2, data);
    const test::program_result r = run_kelvane({"-gain", c.gain, "-r", pef.name}, pef.cwd());
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::uint8_t> out = test::read_file(pef.output());
    // Four pixels after 162 bytes. The loop below steps by pairs and would check nothing on an
    // output without pixels.
    ASSERT_EQ(out.size(), 170u);
    for (std::size_t i = 162; i < out.size(); i += 2) {
      EXPECT_EQ(out[i], c.hi);
      EXPECT_EQ(out[i + 1], c.lo);
    }
  }
}

TEST_P(pef_e2e, odd_sizes_match_the_reference) {
  const struct {
    std::uint32_t width, height;
  } sizes[] = {{6, 4}, {7, 5}, {10, 3}, {12, 6}, {9, 9}};
  std::uint8_t seed = 1;
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
    // The division rounds down: 7 x 5 is 35 samples, or 52.5 bytes, and gets 52. The file must
    // still convert, its last half sample lying outside the plane.
    std::vector<std::uint8_t> data((3 * s.width * s.height) / 2);
    // Each byte is made from the one before, 1 giving 114 and then 171. The seed is kept between
    // sizes, so each size goes on with other data.
    for (auto& b : data) b = seed = static_cast<std::uint8_t>(seed * 73 + 41);
    pef_in_folder pef(GetParam(), s.width, s.height, data);
    const test::program_result r = run_kelvane({"-gr", "-gain", "3", pef.name}, pef.cwd());
    EXPECT_EQ(r.out, success_report("PENTAX *ist DS", s.width, s.height, pef.data_offset));
    const std::vector<std::uint8_t> out = test::read_file(pef.output());
    ASSERT_GE(out.size(), 162u);
    // Selector 3 is the reference's "-gr" plane, and 3.0 repeats the gain given on the command
    // line.
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 162, out.end()),
              test::reference_pef_pixel_bytes(data, s.width, s.height, 3, 3.0));
  }
}

TEST_P(pef_e2e, short_data_and_missing_file) {
  // Five of the six 4-byte items: status 4, and no output.
  pef_in_folder short_data(GetParam(), 8, 2, std::vector<std::uint8_t>(example_8x2.begin(), example_8x2.end() - 4),
                           "short.pef");
  const test::program_result s = run_kelvane({"-b", short_data.name}, short_data.cwd());
  EXPECT_EQ(s.out, "false No.4\n");
  EXPECT_EQ(s.exit_code, 1);
  // The input alone remains: a file refused for short data leaves no output behind.
  EXPECT_EQ(test::folder_names(short_data.dir.path()), (std::vector<std::string>{"short.pef"}));

  // No file at all: the walk cannot open it (1, no offset for PEF).
  test::temp_dir dir;
  const test::program_result m = run_kelvane({"gone.PEF"}, dir.path().string());
  EXPECT_EQ(m.out, "false No.1\n");
  EXPECT_EQ(m.exit_code, 1);
  EXPECT_TRUE(test::folder_names(dir.path()).empty());
}

// Runs each pef_e2e test for both byte orders, with II or MM at the end of the test's name.
INSTANTIATE_TEST_SUITE_P(both, pef_e2e, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "MM" : "II"; });

// The size record lies two heaps below the root, so the reader must go down through 0x300a and
// 0x300b to find it. Without "-crw" the file is measured and nothing is written, whatever "-b" and
// "-o" ask for.
TEST(crw_e2e, reports_the_size) {
  for (const bool be : {false, true}) {
    SCOPED_TRACE(be);
    // The heaps are built from the inside out, since each is filled before it is added to its
    // parent.
    test::crw_heap inner(be);
    inner.add_size_record(2048, 1360);
    test::crw_heap middle(be);
    middle.add_sub_heap(inner, 0x300b);
    test::crw_heap root(be);
    root.add_sub_heap(middle, 0x300a);
    test::temp_dir dir;
    test::write_file(dir.file("IMG_0001.CRW"), test::build_crw(root));
    const test::program_result r = run_kelvane({"-b", "-o", "x", "IMG_0001.CRW"}, dir.path().string());
    // For a CRW the report has an empty model and an offset of 0.
    EXPECT_EQ(r.out, "model=\nwidth=2048 px ,height=1360 px ,offset=0x0\ncomplete.\n");
    EXPECT_EQ(r.err, "kelvane: IMG_0001.CRW: measured only, nothing written: -crw converts a CRW file's image\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"IMG_0001.CRW"}));
  }
}

// Each broken file must give its own status: 13 for a heap that contains itself, which must not be
// followed for ever, 11 for a table past the end, 3 for a wrong signature and 2 for a wrong
// byte-order mark.
TEST(crw_e2e, failures_show_the_reader_status) {
  test::crw_heap looping(false);
  looping.add_self_record();
  test::crw_heap past_end(true);
  past_end.set_table_offset(0x10000);
  std::vector<std::uint8_t> unsigned_file = test::build_crw(test::crw_heap(false));
  // The signature starts at byte 6, after the two byte-order letters and a four-byte length.
  unsigned_file[6] = 'X';
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* out;
  } cases[] = {
      {"loop.crw", test::build_crw(looping), "false No.13\n"},
      {"past.CRW", test::build_crw(past_end), "false No.11\n"},
      {"sig.CRW", unsigned_file, "false No.3\n"},
      {"order.CRW", {'I', 'M', 0, 0}, "false No.2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    test::write_file(dir.file(c.name), c.bytes);
    const test::program_result r = run_kelvane({c.name}, dir.path().string());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, 1);
  }
  test::temp_dir dir;
  const test::program_result r = run_kelvane({"gone.CRW"}, dir.path().string());
  EXPECT_EQ(r.out, "false No.1\n");
  EXPECT_EQ(r.exit_code, 1);
}

// Heaps that give no sensor size fail with 14, measured or converted, and
// nothing is written: a script measuring a folder never takes such a file
// for one of 0 x 0 pixels.
TEST(crw_e2e, no_sensor_size_fails_with_and_without_the_option) {
  test::crw_heap no_size(false);
  // The heap is not empty: it holds a record, but not one that gives a size.
  no_size.add_record(0x2005, 0, 0);
  test::crw_heap zero_width(true);
  zero_width.add_size_record(0, 1360);
  test::crw_heap inner(false);
  inner.add_size_record(2048, 0);
  test::crw_heap zero_height_deeper(false);
  // This heap has a good size of its own, and the heap added after it has a height of 0. The last
  // size record read counts, so the good one does not save the file.
  zero_height_deeper.add_size_record(2048, 1360);
  zero_height_deeper.add_sub_heap(inner, 0x300b);
  test::crw_file_plan image;  // a whole image, its sensor record left out
  image.width = 64;
  image.height = 24;
  image.samples.assign(64 * 24, 300);
  // The image data is whole; the missing sensor record alone must make the conversion fail.
  image.sensor_record = false;
  const test::crw_file image_file = test::build_crw_file(image);
  // An empty result would mean the builder made no file, and the case below would then test
  // something else.
  ASSERT_FALSE(image_file.bytes.empty());
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } files[] = {
      {"no size record", test::build_crw(no_size)},
      {"width 0", test::build_crw(zero_width)},
      {"height 0 in the last size record", test::build_crw(zero_height_deeper)},
      {"an image without its sensor record", image_file.bytes},
  };
  // Measuring, converting, and converting with a plane option or an output name: the same status
  // must come before any of them matters.
  const std::vector<std::vector<std::string>> option_sets = {{}, {"-crw"}, {"-crw", "-a"}, {"-crw", "-o", "x.tif"}};
  for (const auto& f : files) {
    for (const auto& options : option_sets) {
      SCOPED_TRACE(testing::Message() << f.name << ", " << options.size() << " options");
      test::temp_dir dir;
      test::write_file(dir.file("IMG_0001.CRW"), f.bytes);
      std::vector<std::string> args = options;
      args.push_back("IMG_0001.CRW");
      const test::program_result r = run_kelvane(args, dir.path().string());
      EXPECT_EQ(r.out, "false No.14\n");
      EXPECT_EQ(r.err,
                "kelvane: IMG_0001.CRW: the heaps hold no sensor size (no size record, or a width or height of 0)\n");
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"IMG_0001.CRW"}));
    }
  }
}

TEST(crw_e2e, real_300d_sample) {
  const std::filesystem::path sample = test::shared_sample("CanonRaw.crw");
  // An absent sample fails the test; it is not skipped.
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
  test::temp_dir dir;
  // Works on a copy, so that the shared sample stays as it is and the folder listing below shows
  // just what this run leaves.
  std::filesystem::copy_file(sample, dir.file("CanonRaw.crw"));
  const test::program_result r = run_kelvane({"CanonRaw.crw"}, dir.path().string());
  EXPECT_EQ(r.out, "model=\nwidth=3152 px ,height=2068 px ,offset=0x0\ncomplete.\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"CanonRaw.crw"}));
}

}  // namespace
}  // namespace kelvane
