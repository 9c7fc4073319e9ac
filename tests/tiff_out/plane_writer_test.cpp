/*
 * Checks how an unpacked 16-bit mosaic is written as a TIFF, either as one half-size plane or
 * whole, depending on the selector. The fixture's write method passes the samples in memory under
 * an input name in its temporary folder and returns the bytes of the output, which the helpers
 * decode. Writes within one test share that folder, so an earlier output stays until it is
 * replaced or removed. Later tests cover naming, replacement of an existing file, failed writes, a
 * name already taken by a link, and the signal handling of the calling process.
 */
#include "tests/support/write_mosaic.h"
#include "tiff_out/plane_output.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>

#include "platform/files.h"
#include "platform/path.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/files.h"
#include "tests/support/long_paths.h"
#include "tests/support/tiff_readback.h"
#include "tiff_out/tiff_file.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif


namespace kelvane {
namespace {

// Joins the bytes by hand, high byte first, so the expected byte order is spelled out here and not
// left to the library's own loader.
std::vector<std::uint16_t> pixel_data(const std::vector<std::uint8_t>& file) {
  std::vector<std::uint16_t> px;
  for (std::size_t i = tiff_header_size; i + 1 < file.size(); i += 2)
    px.push_back(static_cast<std::uint16_t>(file[i] << 8 | file[i + 1]));
  return px;
}

// Value field of directory entry number entry, counted from 0: 10 bytes come before the entries,
// each entry is 12 bytes long, and its value starts 8 bytes in. The caller must pass a file that
// holds the entry.
std::uint32_t header_long(const std::vector<std::uint8_t>& file, int entry) {
  return load_u32(file.data() + 10 + 12 * entry + 8, true);
}

// GoogleTest builds a new fixture object for each test, so the tests do not see each other's
// files.
class plane_writer : public ::testing::Test {
 protected:
  // Writes the mosaic and returns the output file's bytes.
  std::vector<std::uint8_t> write(std::uint32_t width, std::uint32_t height, const std::vector<std::uint16_t>& s,
                                  std::uint32_t selector, double gain = 1.0, int* status = nullptr) {
    raw_image_info info;
    info.width = width;
    info.height = height;
    output_options opts;
    opts.plane_selector = selector;
    const std::string input = dir_.file("in.NEF");
    const int st = test::write_nef_mosaic(input, info, s, opts, gain);
    if (status != nullptr)
      *status = st;
    else
      EXPECT_EQ(st, 0);
    return test::file_exists(input + ".TIF") ? test::read_file(input + ".TIF") : std::vector<std::uint8_t>{};
  }
  test::temp_dir dir_;
};

// Each sample equals its own index, row * 4 + column, so the expected lists show directly which
// positions are taken. Selector 0 takes rows 1 and 3 and columns 0 and 2: 4, 6, 12, 14. From 2 to
// 9 the parity of the selector picks the row, and the cases from 10 up give the whole mosaic.
TEST_F(plane_writer, plane_table_on_a_4_by_4_mosaic) {
  std::vector<std::uint16_t> s(16);
  std::iota(s.begin(), s.end(), 0);
  struct plane_case {
    std::uint32_t selector;
    std::vector<std::uint16_t> pixels;
  } cases[] = {
      {0, {4, 6, 12, 14}}, {1, {0, 2, 8, 10}},  {2, {5, 7, 13, 15}}, {3, {1, 3, 9, 11}}, {5, {1, 3, 9, 11}},
      {4, {5, 7, 13, 15}}, {6, {5, 7, 13, 15}}, {7, {1, 3, 9, 11}},  {8, {5, 7, 13, 15}}, {9, {1, 3, 9, 11}},
      {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {0xFFFFFFFFu, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const plane_case& c : cases) {
    SCOPED_TRACE(c.selector);
    const std::vector<std::uint8_t> f = write(4, 4, s, c.selector);
    // A whole mosaic has 16 samples and a side of 4; a plane has 4 samples and a side of 2.
    const std::uint32_t side = c.pixels.size() == 16 ? 4 : 2;
    EXPECT_EQ(f.size(), tiff_header_size + 2 * c.pixels.size());
    EXPECT_EQ(header_long(f, 0), side);                                        // ImageWidth
    EXPECT_EQ(header_long(f, 1), side);                                        // ImageLength
    EXPECT_EQ(header_long(f, 6), side);                                        // RowsPerStrip
    EXPECT_EQ(header_long(f, 7), 2 * c.pixels.size());                         // StripByteCounts
    EXPECT_EQ(pixel_data(f), c.pixels);
  }
}

TEST_F(plane_writer, odd_sizes_stay_inside_the_mosaic) {
  // 5 x 3: planes are 2 x 1, the whole mosaic 5 x 3.
  std::vector<std::uint16_t> s(15);
  // A sample is 100 + row * 5 + column. Selector 0 reads row 1, columns 0 and 2, which gives 105
  // and 107; column 4 and row 2 have no partner and are left out of the planes.
  std::iota(s.begin(), s.end(), 100);
  EXPECT_EQ(pixel_data(write(5, 3, s, 0)), (std::vector<std::uint16_t>{105, 107}));
  EXPECT_EQ(pixel_data(write(5, 3, s, 1)), (std::vector<std::uint16_t>{100, 102}));
  EXPECT_EQ(pixel_data(write(5, 3, s, 2)), (std::vector<std::uint16_t>{106, 108}));
  std::vector<std::uint16_t> all(s);
  EXPECT_EQ(pixel_data(write(5, 3, s, 10)), all);
  // A plane without pixels (one row, or one column) is refused and nothing
  // is written; the whole mosaic of such an image is written.
  const struct {
    std::uint32_t width, height, selector;
  } empty[] = {{1, 1, 3}, {6, 1, 1}, {6, 1, 0}, {1, 6, 2}};
  for (const auto& c : empty) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " selector " << c.selector);
    int st = -1;
    const std::vector<std::uint16_t> mosaic(c.width * c.height, 9);
    // The whole-mosaic write at the end of the previous round left a file under this name, which
    // would make the check for an empty result fail.
    std::filesystem::remove(dir_.file("in.NEF.TIF"));
    EXPECT_TRUE(write(c.width, c.height, mosaic, c.selector, 1.0, &st).empty());
    EXPECT_EQ(st, write_empty_plane);
    EXPECT_EQ(pixel_data(write(c.width, c.height, mosaic, 10)), mosaic);
  }
}

// 4095 * 17 is 69615 and is held at 0xFFFF, while 4095 * 16 is 65520, or 0xFFF0, and just fits.
// The negative product is held at 0. Selector 10 shows the gain at work on the whole mosaic,
// selector 1 on a plane of a single pixel.
TEST_F(plane_writer, gain_scales_every_sample) {
  const std::vector<std::uint16_t> s = {4095, 4095, 4095, 4095};
  EXPECT_EQ(pixel_data(write(2, 2, s, 10, 17.0)), (std::vector<std::uint16_t>(4, 0xFFFF)));
  EXPECT_EQ(pixel_data(write(2, 2, s, 10, 16.0)), (std::vector<std::uint16_t>(4, 0xFFF0)));
  EXPECT_EQ(pixel_data(write(2, 2, {100, 100, 100, 100}, 1, -1.0)), (std::vector<std::uint16_t>{0}));
}

// A given output_name replaces the default name entirely, and an empty one brings back the input
// path with ".TIF" added.
TEST_F(plane_writer, names_and_creation_failures) {
  raw_image_info info;
  info.width = 2;
  info.height = 2;
  const std::vector<std::uint16_t> s = {1, 2, 3, 4};
  output_options opts;
  const std::string named = dir_.file("chosen.TIF");
  std::strcpy(opts.output_name, named.c_str());
  ASSERT_EQ(test::write_nef_mosaic(dir_.file("in.NEF"), info, s, opts, 1.0), 0);
  EXPECT_TRUE(test::file_exists(named));
  EXPECT_FALSE(test::file_exists(dir_.file("in.NEF.TIF")));

  // A folder that does not exist.
  std::strcpy(opts.output_name, dir_.file("no/such/x.TIF").c_str());
  EXPECT_EQ(test::write_nef_mosaic(std::string("in.NEF"), info, s, opts, 1.0), write_cannot_create);

  // A default name one over the path limit.
  opts.output_name[0] = '\0';
  const std::string dir = dir_.path().string();
  const std::string long_input =
      dir + path_separator(host_path_style()) + test::relative_path_of_length(dir, max_path_length - 3, "n.NEF");
  // Four more characters for ".TIF" make max_path_length + 1, the shortest name that is too long.
  ASSERT_EQ(long_input.size(), max_path_length - 3);
  EXPECT_EQ(test::write_nef_mosaic(long_input, info, s, opts, 1.0), write_cannot_create);

  // Only the output file is left in the folder: no temporary files.
  EXPECT_EQ(test::folder_names(dir_.path()), (std::vector<std::string>{"chosen.TIF"}));
}

// The old file is 1000 bytes long. A result of just the header and four 2-byte samples shows that
// no tail of the old contents is left behind the new.
TEST_F(plane_writer, existing_file_is_replaced) {
  const std::string input = dir_.file("in.NEF");
  test::write_file(input + ".TIF", std::vector<std::uint8_t>(1000, 0x55));
  const std::vector<std::uint8_t> f = write(2, 2, {1, 2, 3, 4}, 10);
  EXPECT_EQ(f.size(), tiff_header_size + 8);
}

#ifdef KELVANE_HAVE_LIBTIFF
TEST_F(plane_writer, libtiff_reads_what_was_written) {
  std::vector<std::uint16_t> s(6 * 4);
  // The largest value is 23 * 2731 = 62813, so nothing wraps at 16 bits and all 24 samples differ;
  // any misplaced pixel is noticed.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>(i * 2731);
  for (std::uint32_t selector : {0u, 3u, 10u}) {
    write(6, 4, s, selector);
    test::gray16_image img;
    ASSERT_TRUE(test::read_gray16_tiff(dir_.file("in.NEF.TIF"), &img));
    const plane_geometry p = nef_plane_geometry(6, 4, selector);
    const std::uint32_t w = p.out_width, h = p.out_height;
    // The size must match before the loop uses w and h to index the pixels.
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        // Maps an output pixel back to its sample. For selector 3, with row offset 0 and column
        // offset 1, the pixel at x = 1, y = 1 comes from 2 * 6 + 2 + 1 = 15.
        const std::size_t src = p.whole_mosaic ? y * 6 + x : (2 * y + p.row_offset) * 6 + 2 * x + p.column_offset;
        EXPECT_EQ(img.pixels[y * w + x], s[src]);
      }
  }
}
#endif

#ifndef _WIN32
TEST_F(plane_writer, never_writes_through_a_planted_temporary_name) {
  // Someone who can write to the folder plants a link where the first
  // temporary name would go, pointing at a file of theirs to spoil.
  const std::string victim = dir_.file("victim");
  test::write_file(victim, {1, 2, 3});
  // The first name is known: the names are made from numbers of the test's own.
  set_temporary_name_source([]() -> std::uint64_t {
    static std::uint64_t next = 12345;
    return next++;
  });
  const std::string planted = dir_.file(temporary_name(12345, temporary_name_length));
  std::filesystem::create_symlink(victim, planted);
  const std::vector<std::uint8_t> f = write(2, 2, {1, 2, 3, 4}, 10);
  // The source is set for the whole process, not for this fixture, so it is reset before the
  // checks and does not reach later tests.
  set_temporary_name_source(nullptr);
  EXPECT_EQ(pixel_data(f), (std::vector<std::uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(test::read_file(victim), (std::vector<std::uint8_t>{1, 2, 3}));
  // The link must be neither followed nor replaced: its target keeps its three bytes and the
  // output is a regular file of its own.
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_.file("in.NEF.TIF")));
  EXPECT_EQ(test::folder_names(dir_.path()).size(), 3u);  // victim, the link, the output
}

TEST_F(plane_writer, failed_write_leaves_no_file_and_keeps_the_old_one) {
  const std::string input = dir_.file("in.NEF");
  const std::vector<std::uint8_t> earlier(300, 0x42);
  test::write_file(input + ".TIF", earlier);
  // Even a single 128 x 128 plane of this mosaic would take 32768 bytes, far above the limit.
  std::vector<std::uint16_t> s(256 * 256, 9);
  // Files may not grow past 4 KiB: the writes fail. The signal such a write
  // raises ends the process unless the writer itself sees to it.
  raw_image_info info;
  info.width = 256;
  info.height = 256;
  output_options opts;
  opts.plane_selector = plane_all;
  EXPECT_EQ(test::exit_code_with_file_size_limit(
                4096, [&] { return test::write_nef_mosaic(input, info, s, opts, 1.0); }),
            write_failed);
  // The earlier output survives because the new contents take its name only after a complete
  // write. Writing straight into the existing file would damage it here.
  EXPECT_EQ(test::read_file(input + ".TIF"), earlier);
  EXPECT_EQ(test::folder_names(dir_.path()), (std::vector<std::string>{"in.NEF.TIF"}));
}

// Does nothing when called; its address is what matters, as a disposition the test can recognise
// afterwards.
void host_handler(int) {}

// A program that links the library keeps its own signal handling: writing
// and committing an output changes no disposition (in a child process, whose
// signals are its own).
TEST_F(plane_writer, writing_leaves_the_process_signals_alone) {
  const std::string input = dir_.file("in.NEF");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on each path, so it neither returns into the test runner nor
  // runs destructors or exit handlers that belong to the parent. Code 2 means the write failed,
  // and 3 + i names the signal whose handler changed: 3 is SIGINT and 7 is SIGXFSZ.
  if (pid == 0) {
    constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
    struct sigaction mine;
    std::memset(&mine, 0, sizeof mine);
    mine.sa_handler = host_handler;
    sigemptyset(&mine.sa_mask);
    // Two signals get the program's own handler and the other three keep what the process
    // inherited, so both situations are covered.
    for (const int sig : {SIGINT, SIGTERM}) sigaction(sig, &mine, nullptr);
    struct sigaction before[5];
    // Taken after the handlers are installed and before the write, as the state to compare with.
    // The count 5 here and below has to match the length of signals.
    for (int i = 0; i < 5; ++i) sigaction(signals[i], nullptr, &before[i]);
    raw_image_info info;
    info.width = 16;
    info.height = 16;
    output_options opts;
    opts.plane_selector = plane_all;
    const std::vector<std::uint16_t> s(256, 7);
    if (test::write_nef_mosaic(input, info, s, opts, 1.0) != write_ok) _exit(2);
    for (int i = 0; i < 5; ++i) {
      struct sigaction after;
      sigaction(signals[i], nullptr, &after);
      if (after.sa_handler != before[i].sa_handler) _exit(3 + i);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit code to read, so this must hold before WEXITSTATUS is
  // used.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child wrote into the same folder on disk, so its output can be checked from the parent.
  EXPECT_EQ(test::folder_names(dir_.path()), (std::vector<std::string>{"in.NEF.TIF"}));
}
#endif

}  // namespace
}  // namespace kelvane
