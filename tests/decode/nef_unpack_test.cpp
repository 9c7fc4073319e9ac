#include "decode/nef_unpack.h"
#include "decode/packed_12.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/support/decode_record.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tiff_out/tiff_file.h"

namespace kelvane {
namespace {

// The plain rule: sample k is the 12 bits from bit 12k, most significant first.
std::uint16_t reference_sample(const std::vector<std::uint8_t>& packed, std::size_t k) {
  std::uint16_t v = 0;
  for (std::size_t bit = 12 * k; bit < 12 * k + 12; ++bit) {
    const std::uint8_t byte = bit / 8 < packed.size() ? packed[bit / 8] : 0;
    v = static_cast<std::uint16_t>(v << 1 | ((byte >> (7 - bit % 8)) & 1));
  }
  return v;
}

TEST(unpack_12bit, twelve_bytes_give_eight_samples) {
  const std::vector<std::uint8_t> p = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44};
  std::vector<std::uint16_t> s(8);
  unpack_12bit(p.data(), p.size(), s.data(), s.size());
  EXPECT_EQ(s, (std::vector<std::uint16_t>{0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x011, 0x223, 0x344}));

  const std::vector<std::uint8_t> ones(24, 0xFF);
  std::vector<std::uint16_t> t(16);
  unpack_12bit(ones.data(), ones.size(), t.data(), t.size());
  EXPECT_EQ(t, std::vector<std::uint16_t>(16, 4095));
}

TEST(unpack_12bit, matches_the_bit_rule_on_random_data) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 500; ++round) {
    const std::size_t count = round < 50 ? rng() % 20000 : rng() % 200;
    std::vector<std::uint8_t> packed(rng() % (count * 2 + 3));  // shorter or longer than needed
    for (auto& b : packed) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint16_t> s(count, 0xDEAD);
    unpack_12bit(packed.data(), packed.size(), s.data(), count);
    for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(s[k], reference_sample(packed, k)) << round << " " << k;
  }
}

class unpack_nef : public ::testing::Test {
 protected:
  // A file of `lead` bytes of header space, then data; info points at the data.
  int run(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& data, std::uint32_t offset_shift = 0) {
    std::vector<std::uint8_t> file(16 + data.size(), 0);
    std::copy(data.begin(), data.end(), file.begin() + 16);
    test::write_file(path_, file);
    info_.width = width;
    info_.height = height;
    info_.data_offset = 16 + offset_shift;
    info_.compression = 1;  // uncompressed, from an "II" file
    output_options opts;
    opts.plane_selector = plane_all;
    return test::decode_record(path_, raw_format::nef, &info_, opts, 1.0);
  }
  std::vector<std::uint16_t> written() {
    const std::vector<std::uint8_t> f = test::read_file(path_ + ".TIF");
    std::vector<std::uint16_t> px;
    for (std::size_t i = tiff_header_size; i + 1 < f.size(); i += 2) px.push_back(static_cast<std::uint16_t>(f[i] << 8 | f[i + 1]));
    return px;
  }
  test::temp_dir dir_;
  std::string path_ = dir_.file("a.NEF");
  raw_image_info info_;
};

TEST_F(unpack_nef, converts_and_ignores_extra_bytes) {
  std::vector<std::uint16_t> s(4 * 4);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>(i * 257 % 4096);
  std::vector<std::uint8_t> data = test::pack_12bit(s);
  data.resize(data.size() + 50, 0x77);
  ASSERT_EQ(run(4, 4, data), 0);
  EXPECT_EQ(written(), s);
}

TEST_F(unpack_nef, statuses) {
  const std::vector<std::uint8_t> data = test::pack_12bit(std::vector<std::uint16_t>(16, 5));  // 24 bytes
  EXPECT_EQ(run(0, 4, data), 1);  // no pixels
  EXPECT_EQ(run(4, 0, data), 1);
  EXPECT_EQ(run(4, 4, data, 100), unpack_short_data);  // data offset past the end
  EXPECT_EQ(run(4, 4, std::vector<std::uint8_t>(data.begin(), data.end() - 1)), unpack_short_data);
  EXPECT_EQ(run(65536, 32768, data), unpack_too_large);  // 2 * w * h does not fit in 32 bits
  EXPECT_EQ(run(0xFFFFFFFFu, 0x80000001u, data), unpack_too_large);  // nor does it when 2 * w * h wraps 64 bits
  EXPECT_FALSE(test::file_exists(path_ + ".TIF"));
  EXPECT_EQ(test::folder_names(dir_.path()), (std::vector<std::string>{"a.NEF"}));
}

TEST_F(unpack_nef, last_samples_past_the_whole_items) {
  // 3 x 3 = 9 samples: (3 * 9) / 8 = 3 items (12 bytes) must be there; the
  // ninth sample lies in bytes 12 and 13.
  const std::vector<std::uint16_t> s = {1, 2, 3, 4, 5, 6, 7, 8, 0xABC};
  const std::vector<std::uint8_t> data = test::pack_12bit(s);
  ASSERT_EQ(data.size(), 14u);
  ASSERT_EQ(run(3, 3, data), 0);
  EXPECT_EQ(written(), s);
  // Without the tail bytes the ninth sample is 0.
  ASSERT_EQ(run(3, 3, std::vector<std::uint8_t>(data.begin(), data.begin() + 12)), 0);
  std::vector<std::uint16_t> cut = s;
  cut[8] = 0;
  EXPECT_EQ(written(), cut);
  // Half the tail: the high byte only.
  ASSERT_EQ(run(3, 3, std::vector<std::uint8_t>(data.begin(), data.begin() + 13)), 0);
  cut[8] = 0xAB0;
  EXPECT_EQ(written(), cut);
}

}  // namespace
}  // namespace kelvane
