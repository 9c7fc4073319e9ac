// Conversions whose output must be the same bytes on every host the program
// is built for (Linux natively, Windows under Wine): each case is checked
// against a file built here from the fixture's own samples, never against
// the program's writers, so both builds meet the same expectation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/run_program.h"

namespace kelvane::test {
namespace {

std::vector<std::uint16_t> test_mosaic(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::vector<std::uint16_t> m(std::size_t{width} * height);
  std::uint32_t x = seed;
  for (std::uint16_t& v : m) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint16_t>((x >> 16) & 0xFFF);
  }
  m[0] = 4095;  // the extremes of the 12-bit range
  m[1] = 0;
  return m;
}

struct same_output_case {
  const char* name;
  bool pef;
  bool big_endian;
  std::vector<std::string> options;
  unsigned row_offset, column_offset;
  bool whole_mosaic;
  double gain;
  bool compressed = false;  // a compressed NEF whose curve triples every value
};

TEST(same_output_on_every_host, conversions_match_the_layout_byte_for_byte) {
  const same_output_case cases[] = {
      {"NEF big-endian, -b, gain 1.5", false, true, {"-gain", "1.5", "-b"}, 1, 1, false, 1.5},
      {"NEF little-endian, whole mosaic", false, false, {"-a"}, 0, 0, true, 1.0},
      {"PEF, -gr, gain 0.7", true, true, {"-gain", "0.7", "-gr"}, 0, 1, false, 0.7},
      {"compressed NEF little-endian, -r, gain 2", false, false, {"-gain", "2", "-r"}, 0, 0, false, 2.0, true},
      {"compressed NEF big-endian, whole mosaic", false, true, {"-a"}, 0, 0, true, 1.0, true},
  };
  const std::uint32_t width = 24, height = 10;
  unsigned seed = 1;
  for (const same_output_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint16_t> mosaic = test_mosaic(width, height, seed++);
    temp_dir work;
    const std::string input = c.pef ? "shot.PEF" : "shot.NEF";
    std::vector<std::uint16_t> decoded = mosaic;  // what the decoder hands the writer
    if (c.pef) {
      write_file(work.file(input), build_pef(c.big_endian, width, height, pack_12bit(mosaic)));
    } else if (c.compressed) {
      compressed_nef_plan plan;
      plan.big_endian = c.big_endian;
      plan.width = width;
      plan.height = height;
      plan.samples = mosaic;
      plan.start_value = 2048;
      plan.curve.resize(4096);
      for (std::size_t i = 0; i < plan.curve.size(); ++i) plan.curve[i] = static_cast<std::uint16_t>(3 * i);
      for (std::uint16_t& v : decoded) v = plan.curve[v];
      const nef_file f = build_compressed_nef(plan);
      ASSERT_FALSE(f.bytes.empty());
      write_file(work.file(input), f.bytes);
    } else {
      nef_layout shape;
      shape.big_endian = c.big_endian;
      shape.width = width;
      shape.height = height;
      shape.data = pack_12bit(mosaic);
      write_file(work.file(input), build_nef(shape).bytes);
    }
    std::vector<std::string> args = c.options;
    args.push_back(input);
    const program_result r = run_kelvane(args, work.path().string());
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::string> lines = output_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r;
    EXPECT_EQ(lines[2], "complete.");

    const std::vector<std::uint8_t> expected =
        c.whole_mosaic ? expected_output_tiff(width, height, decoded, c.gain)
                       : expected_output_tiff(width / 2, height / 2,
                                              mosaic_plane(decoded, width, height, c.row_offset, c.column_offset),
                                              c.gain);
    EXPECT_EQ(read_file(work.file(input + ".TIF")), expected);
  }
}

TEST(expected_output_tiff, follows_the_documented_layout) {
  // Two samples, 1 x 2: the fixed header bytes, the entries that depend on
  // the size, and the samples big-endian.
  const std::vector<std::uint8_t> f = expected_output_tiff(1, 2, {0xABC, 3}, 1.5);
  ASSERT_EQ(f.size(), 162u + 4u);
  const std::vector<std::uint8_t> start(f.begin(), f.begin() + 18);
  EXPECT_EQ(start, (std::vector<std::uint8_t>{0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8, 0, 11, 1, 0, 0, 4, 0, 0, 0, 1}));
  const std::vector<std::uint8_t> resolutions(f.begin() + 146, f.begin() + 162);
  EXPECT_EQ(resolutions, (std::vector<std::uint8_t>{0, 0, 1, 0x2C, 0, 0, 0, 1, 0, 0, 1, 0x2C, 0, 0, 0, 1}));
  EXPECT_EQ(f[10 + 7 * 12 + 11], 4);  // StripByteCounts 2 * 1 * 2
  // 0xABC * 1.5 = 4122 = 0x101A; 3 * 1.5 = 4.5 truncates to 4.
  EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 162, f.end()), (std::vector<std::uint8_t>{0x10, 0x1A, 0, 4}));
  EXPECT_EQ(scaled_sample(4095, 20.0), 0xFFFF);  // held at the ends, not wrapped
  EXPECT_EQ(scaled_sample(100, -1.0), 0);
}

}  // namespace
}  // namespace kelvane::test
