// Rows of any width: the uncompressed decoders read and hand out a row in
// pieces, so what a conversion holds does not grow with the width. The
// inputs are sparse files (their data reads as zeros) of rows of 2^24
// samples: 32 MiB a row when held whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/convert.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/heap_meter.h"

namespace kelvane {
namespace {

constexpr std::uint32_t wide = std::uint32_t{1} << 24;
constexpr std::size_t mib = std::size_t{1} << 20;

struct wide_case {
  const char* name;
  raw_road road;
  std::uint32_t height;
  std::uint16_t bits;             // NEF BitsPerSample; 0 for packed 12-bit
  std::uint64_t data_bytes;       // the data's size: the file is extended to hold it
  std::uint32_t plane;
};

// A file whose directory says width x height and whose data lies past the
// directory as a hole of data_bytes.
std::vector<std::uint8_t> head_of(const wide_case& c, std::uint64_t* data_offset) {
  if (c.road == raw_road::pef) {
    const std::vector<std::uint8_t> bytes = test::build_pef(true, wide, c.height, {});
    *data_offset = bytes.size();
    return bytes;
  }
  test::nef_layout layout;
  layout.width = wide;
  layout.height = c.height;
  layout.bits_per_sample = c.bits;
  layout.byte_count = static_cast<std::uint32_t>(c.data_bytes);
  const test::nef_file nef = test::build_nef(layout);
  *data_offset = nef.data_offset;
  return nef.bytes;
}

TEST(wide_rows, memory_stays_flat_whatever_the_width) {
  const wide_case cases[] = {
      {"packed NEF, one plane", raw_road::nef, 2, 0, std::uint64_t{wide} * 2 * 3 / 2, plane_gb},
      {"packed NEF, whole mosaic of one row", raw_road::nef, 1, 0, std::uint64_t{wide} * 3 / 2, plane_all},
      {"16-bit words NEF", raw_road::nef, 2, 14, std::uint64_t{wide} * 2 * 2, plane_r},
      {"packed PEF", raw_road::pef, 2, 0, std::uint64_t{wide} * 2 * 3 / 2, plane_gr},
  };
  for (const wide_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    const std::string path = dir.file(c.road == raw_road::pef ? "wide.PEF" : "wide.NEF");
    std::uint64_t data_offset = 0;
    test::write_file(path, head_of(c, &data_offset));
    std::filesystem::resize_file(test::utf8_path(path), data_offset + c.data_bytes);

    output_options options;
    options.plane_selector = c.plane;
    raw_image_info info;
    int status = -1;
    std::size_t peak = 0;
    {
      test::heap_meter meter;
      status = convert_file(path.c_str(), c.road, &info, &options, 1.0);
      peak = meter.peak();
    }
    ASSERT_EQ(status, 0);
    EXPECT_LT(peak, 4 * mib) << "held " << peak << " bytes";

    // The output holds every sample, all of them zero.
    const std::vector<std::uint8_t> out = test::read_file(path + ".TIF");
    const std::uint64_t samples = c.plane == plane_all ? std::uint64_t{wide} * c.height
                                                       : std::uint64_t{wide / 2} * (c.height / 2);
    ASSERT_GE(out.size(), samples * 2);
    std::size_t nonzero = 0;
    for (std::size_t i = out.size() - samples * 2; i < out.size(); ++i) nonzero += out[i] != 0;
    EXPECT_EQ(nonzero, 0u);
  }
}

}  // namespace
}  // namespace kelvane
