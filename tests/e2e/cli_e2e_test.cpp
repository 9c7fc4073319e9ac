// The built program run as a user runs it: arguments, working folder, what it
// prints, its exit code and the files it leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/path.h"
#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/long_paths.h"
#include "tests/support/run_program.h"
#include "tests/support/tiff_readback.h"

#ifndef _WIN32

namespace kelvane {
namespace {

using test::run_kelvane;

// Runs the built program on small NEF files made in memory and compares its report, exit code and
// output bytes with values the tests work out themselves. The fixture gives each test its own
// temporary folder. test_mosaic supplies the samples, write_uncompressed packs them into a file in
// that folder, and the nef_file it returns carries the data offset that the expected report needs.
// An input has to be written before the program starts. Tests that list the folder at the end also
// catch stray files.
std::string expected_report(const std::string& model, std::uint32_t w, std::uint32_t h, std::uint32_t offset) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "model=%s\nwidth=%d px ,height=%d px ,offset=0x%x\ncomplete.\n", model.c_str(),
                static_cast<int>(w), static_cast<int>(h), offset);
  return buf;
}

// Samples are stored row by row, width * height of them. The member order matters, because
// test_mosaic fills the struct by position.
struct mosaic {
  std::uint32_t width, height;
  std::vector<std::uint16_t> samples;
  std::vector<std::uint16_t> plane(unsigned ro, unsigned co) const {
    return test::mosaic_plane(samples, width, height, ro, co);
  }
};

mosaic test_mosaic(std::uint32_t w, std::uint32_t h) {
  mosaic m{w, h, std::vector<std::uint16_t>(std::size_t{w} * h)};
  // A fixed multiplicative pattern, the same on every run, cut to 12 bits so that pack_12bit loses
  // nothing. Bits 20 to 31 of the product are kept: i = 1 gives 2531, and i = 2 gives 5062, which
  // the mask reduces to 966.
  for (std::size_t i = 0; i < m.samples.size(); ++i) m.samples[i] = static_cast<std::uint16_t>(((i * 2654435761u) >> 20) & 0xFFF);
  return m;
}

// GoogleTest constructs a new fixture object for each test, so files left in dir_ by one test are
// never seen by another.
class cli_e2e : public ::testing::Test {
 protected:
  // Returns the file as built, not only its name: callers read data_offset for the report, and one
  // shortens the bytes to make a damaged copy.
  test::nef_file write_uncompressed(const std::string& name, const mosaic& m, bool big_endian = true,
                                    const std::string& model = "NIKON D70") {
    test::nef_layout layout;
    layout.big_endian = big_endian;
    layout.width = m.width;
    layout.height = m.height;
    // 1 is the TIFF value for uncompressed data, so the strip holds just the packed samples.
    layout.compression = 1;
    layout.model = model;
    layout.data = test::pack_12bit(m.samples);
    test::nef_file f = test::build_nef(layout);
    test::write_file(dir_.file(name), f.bytes);
    return f;
  }
  std::string cwd() const { return dir_.path().string(); }
  test::temp_dir dir_;
};

TEST_F(cli_e2e, uncompressed_nef_every_plane_both_byte_orders) {
  const mosaic m = test_mosaic(24, 10);
  const struct {
    // A null option stands for a run with no plane option, which must give the same plane as
    // "-gb". In the same way "-odd" must match "-r", and "-483" must match "-gr".
    const char* option;
    std::uint32_t ro, co;
    bool whole;
  } planes[] = {{nullptr, 1, 0, false}, {"-gb", 1, 0, false}, {"-r", 0, 0, false},  {"-odd", 0, 0, false},
                {"-b", 1, 1, false},    {"-gr", 0, 1, false}, {"-483", 0, 1, false}, {"-a", 0, 0, true}};
  // All sixteen runs share one folder. From the second run on the output name already exists, so
  // these runs also require an existing output to be replaced.
  for (bool big_endian : {true, false}) {
    const test::nef_file f = write_uncompressed("DSC_0001.NEF", m, big_endian);
    for (const auto& p : planes) {
      SCOPED_TRACE(std::string(big_endian ? "MM " : "II ") + (p.option ? p.option : "(none)"));
      std::vector<std::string> args;
      if (p.option) args.push_back(p.option);
      args.push_back("DSC_0001.NEF");
      const test::program_result r = run_kelvane(args, cwd());
      EXPECT_EQ(r.exit_code, 0);
      // The report gives the size of the raw image, 24 x 10, even when the plane written is only
      // 12 x 5.
      EXPECT_EQ(r.out, expected_report("NIKON D70", 24, 10, f.data_offset));
      EXPECT_EQ(r.err, "");
      const std::string out = dir_.file("DSC_0001.NEF.TIF");
      const std::vector<std::uint16_t> px = p.whole ? m.samples : m.plane(p.ro, p.co);
      const std::uint32_t w = p.whole ? 24 : 12, h = p.whole ? 10 : 5;
      EXPECT_EQ(test::read_file(out), test::expected_output_tiff(w, h, px));
#ifdef KELVANE_HAVE_LIBTIFF
      // A second check through libtiff: the output must also be readable by a common TIFF library
      // and give back the same pixels.
      test::gray16_image img;
      ASSERT_TRUE(test::read_gray16_tiff(out, &img));
      EXPECT_EQ(img.width, w);
      EXPECT_EQ(img.height, h);
      EXPECT_EQ(img.pixels, px);
#endif
    }
  }
  EXPECT_EQ(test::folder_names(dir_.path()), (std::vector<std::string>{"DSC_0001.NEF", "DSC_0001.NEF.TIF"}));
}

TEST_F(cli_e2e, output_names_and_gain) {
  const mosaic m = test_mosaic(8, 4);
  write_uncompressed("a.nef", m);
  // A relative "-o" name is resolved against the current folder and given ".TIF".
  test::program_result r = run_kelvane({"-a", "-gain", "17", "-o", "res", "a.nef"}, cwd());
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::uint16_t> scaled;
  // The product is computed as int, so it can pass 65535 before it is clipped. Sample 8 of this
  // mosaic is 3867; times 17 that is 65739, which must be written as 65535 and not wrap to 203.
  for (std::uint16_t v : m.samples) scaled.push_back(static_cast<std::uint16_t>(v * 17 > 65535 ? 65535 : v * 17));
  EXPECT_EQ(test::read_file(dir_.file("res.TIF")), test::expected_output_tiff(8, 4, scaled));
  // With "-o" the default name must not be written as well.
  EXPECT_FALSE(test::file_exists(dir_.file("a.nef.TIF")));

  // A full input path and a full "-o" name ending in "tif" are used unchanged.
  r = run_kelvane({"-o", dir_.file("full.tif"), "-r", dir_.file("a.nef")}, "/");
  EXPECT_EQ(r.exit_code, 0);
  // The run started in "/", so the result can reach this folder only through the full paths. "-r"
  // on 8 x 4 samples gives 4 x 2.
  EXPECT_EQ(test::read_file(dir_.file("full.tif")), test::expected_output_tiff(4, 2, m.plane(0, 0)));
}

TEST_F(cli_e2e, failures_print_their_number_and_leave_nothing) {
  const mosaic m = test_mosaic(16, 8);
  test::nef_file f = write_uncompressed("good.NEF", m);
  f.bytes.resize(f.bytes.size() - 1);  // the last 4-byte item is incomplete
  test::write_file(dir_.file("short.NEF"), f.bytes);
  test::write_file(dir_.file("text.NEF"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  test::write_file(dir_.file("tiny.NEF"), {'M', 'M'});

  // Paths one over the system's limit once resolved (of short names, so
  // that only the whole path is too long).
  const std::string long_name = test::relative_path_of_length(cwd(), max_path_length + 1, "x.NEF");
  // ".TIF" is added to this name, so it is made four characters shorter: max_path_length - 3 plus
  // 4 is one over the limit.
  const std::string long_output = test::relative_path_of_length(cwd(), max_path_length + 1 - 4, "o");
  // Each failure's number on standard output, and on standard error its
  // reason: the input as given, the words of the status, and the system's
  // own reason where the system refused.
  const std::string name_words = ": the name ends in none of NEF, nef, PEF, pef, CRW, crw\n";
  // Three kinds of missing input share these words but not their number: 101 for a .NEF, 1 for a
  // .PEF or a .CRW.
  const std::string cannot_open = ": the input cannot be opened, or is not a file: No such file or directory\n";
  const std::string too_long = ": a path is longer than the system takes\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"-a"}, "false No.16777201\n", "kelvane: -a" + name_words},
      {{"good.Nef"}, "false No.16777201\n", "kelvane: good.Nef" + name_words},
      {{"x.NEF", "-dir"}, "false No.16777201\n",
       "kelvane: -dir" + name_words +
           "kelvane: \"x.NEF\" names a raw file, but the input goes last: kelvane [options] INPUT\n"},
      {{"missing.NEF"}, "false No.101\n", "kelvane: missing.NEF" + cannot_open},
      {{"tiny.NEF"}, "false No.102\n", "kelvane: tiny.NEF: the file is shorter than its 8-byte TIFF header\n"},
      {{"text.NEF"}, "false No.110\n",
       "kelvane: text.NEF: the file is not a TIFF file: its byte-order mark is neither \"II\" nor \"MM\"\n"},
      {{"short.NEF"}, "false No.206\n", "kelvane: short.NEF: the file ends before its image data\n"},
      {{"-o", dir_.file("no/such/folder/x"), "good.NEF"}, "false No.301\n",
       "kelvane: good.NEF: the output cannot be created (" + dir_.file("no/such/folder/x.TIF") +
           "): No such file or directory\n"},
      {{long_name}, "false No.16777202\n", "kelvane: " + long_name + too_long},
      {{"-o", long_output, "good.NEF"}, "false No.16777202\n", "kelvane: good.NEF" + too_long},
      {{"missing.PEF"}, "false No.1\n", "kelvane: missing.PEF" + cannot_open},
      {{"missing.CRW"}, "false No.1\n", "kelvane: missing.CRW" + cannot_open},
      {{"."}, "false No.16777201\n", "kelvane: ." + name_words},
      {{"sub.NEF"}, "false No.101\n",
       "kelvane: sub.NEF: the input cannot be opened, or is not a file: Is a directory\n"},
  };
  // A folder whose name passes the check on the ending, so the refusal has to come from opening
  // it. "." fails earlier, by its name.
  std::filesystem::create_directory(dir_.file("sub.NEF"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const test::program_result r = run_kelvane(c.args, cwd());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // After all the failing runs only the four files and one folder made above remain: no output,
  // not even an empty one.
  EXPECT_EQ(test::folder_names(dir_.path()),
            (std::vector<std::string>{"good.NEF", "short.NEF", "sub.NEF", "text.NEF", "tiny.NEF"}));
}

TEST_F(cli_e2e, model_control_bytes_are_not_sent_to_the_terminal) {
  const mosaic m = test_mosaic(4, 2);
  // A hex escape runs on for as long as hex digits follow. Here "]" and the backslash end the two
  // escapes, so they stay single bytes.
  const test::nef_file f = write_uncompressed("m.NEF", m, false, "EVIL\x1b]0;pwned\x07\r\n");
  const test::program_result r = run_kelvane({"m.NEF"}, cwd());
  EXPECT_EQ(r.exit_code, 0);
  // Each control byte becomes one question mark, including the final carriage return and line
  // feed, which would otherwise break the model line. Printable bytes such as "]0;" stay.
  EXPECT_EQ(r.out, expected_report("EVIL?]0;pwned???", 4, 2, f.data_offset));
}

// The real D70 file keeps 18 bytes of its compressed data: far too few for
// 3040 x 2014 pixels, which the decoder refuses before decoding anything.
TEST_F(cli_e2e, real_d70_sample_is_refused_as_incomplete) {
  const std::filesystem::path sample = test::shared_sample("Nikon.nef");
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
  // The program runs on a copy, so an output written by mistake would land in the temporary
  // folder, where the listing below finds it.
  std::filesystem::copy_file(sample, dir_.file("Nikon.nef"));
  const test::program_result r = run_kelvane({"-gr", "Nikon.nef"}, cwd());
  EXPECT_EQ(r.out, "false No.207\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(test::folder_names(dir_.path()), (std::vector<std::string>{"Nikon.nef"}));
}

}  // namespace
}  // namespace kelvane

#endif
