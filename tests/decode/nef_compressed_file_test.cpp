// The compressed decoder on whole files: what it writes, each way it fails,
// and what it leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decode/nef_compressed.h"
#include "tests/support/decode_record.h"
#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/expected_tiff.h"

namespace kelvane {
namespace {

// A compressed NEF in a fresh folder, and the record a directory walk
// would give for it.
struct compressed_file {
  // Declared before path because members are built in declaration order and path's initializer
  // calls dir.file.
  test::temp_dir dir;
  std::string path;
  std::vector<std::uint16_t> samples;
  raw_image_info info;

  // Builds the file from the plan, then fills the record to match it. The compressed data is taken
  // to run to the end of the file, so byte_count is the file size less data_offset, and one more
  // byte already reaches past the end.
  explicit compressed_file(const test::compressed_nef_plan& plan) : path(dir.file("DSC_0001.NEF")), samples(plan.samples) {
    const test::nef_file f = test::build_compressed_nef(plan);
    EXPECT_FALSE(f.bytes.empty());
    test::write_file(path, f.bytes);
    info.width = plan.width;
    info.height = plan.height;
    info.byte_count = static_cast<std::uint32_t>(f.bytes.size() - f.data_offset);
    info.data_offset = f.data_offset;
    // The plan's compression value sits in the upper 16 bits of the field; the lower 16 stay zero.
    info.compression = std::uint32_t{plan.compression} << 16;
    info.nef().curve_header[1] = plan.start_value;
    // The curve's length is kept apart from the curve itself, so it survives when a decode
    // releases the curve. A plan without a curve records 0 here.
    info.nef().curve_header[5] = static_cast<std::uint16_t>(plan.curve.size());
    info.nef().curve = plan.curve;
    std::strncpy(info.model, plan.model.c_str(), sizeof info.model - 1);
  }
  // The name the decoder writes to when options give none: the input path with .TIF appended, so
  // DSC_0001.NEF.TIF.
  std::string output() const { return path + ".TIF"; }
};

// A plan that starts the predictor at 2048, the middle of the 0 .. 4095 range. The curve stays as
// the plan sets it by default; a test that needs another one replaces or clears it.
test::compressed_nef_plan scene_plan(std::uint32_t w, std::uint32_t h) {
  test::compressed_nef_plan plan;
  plan.width = w;
  plan.height = h;
  plan.start_value = 2048;
  plan.samples = test::make_camera_scene(w, h, 3, 40);
  return plan;
}

// Capacity is checked as well as size because clear() would empty the vector and still hold its
// memory.
void expect_curve_released(const raw_image_info& info) {
  EXPECT_TRUE(info.nef().curve.empty());
  EXPECT_EQ(info.nef().curve.capacity(), 0u);
}

TEST(decode_nef_compressed, writes_curve_mapped_samples_for_each_plane) {
  test::compressed_nef_plan plan = scene_plan(20, 14);
  plan.curve.resize(4096);
  // A rising curve gives each input its own output, so a sample left unmapped or mapped twice
  // shows. The largest entry is 3 * 4095 + 7 = 12292, well within 16 bits.
  for (std::size_t i = 0; i < plan.curve.size(); ++i) plan.curve[i] = static_cast<std::uint16_t>(3 * i + 7);
  std::vector<std::uint16_t> mapped;
  for (std::uint16_t s : plan.samples) mapped.push_back(plan.curve[s]);

  for (std::uint32_t selector : {plane_gb, plane_r, plane_b, plane_gr, plane_483, plane_all}) {
    compressed_file f(plan);
    output_options options;
    // This run uses the default plane and checks the status and the record; the file's contents
    // are compared after the second run.
    ASSERT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 1.0), 0) << selector;
    expect_curve_released(f.info);
    // Only the record's curve goes; what the report needs stays.
    EXPECT_EQ(f.info.width, 20u);
    EXPECT_STREQ(f.info.model, "NIKON D70");
    options.plane_selector = selector;
    // The first run released the curve, so it is put back before the record is decoded again.
    f.info.nef().curve = plan.curve;
    ASSERT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 1.0), 0) << selector;
    EXPECT_EQ(test::read_file(f.output()),
              test::expected_output_bytes(test::select_nef_plane(mapped, plan.width, plan.height, selector)))
        << selector;
  }
}

TEST(decode_nef_compressed, passes_the_gain_and_name_to_the_writer) {
  test::compressed_nef_plan plan = scene_plan(8, 6);
  compressed_file f(plan);
  output_options options;
  options.plane_selector = plane_all;
  const std::string named = f.dir.file("out.tif");
  std::strncpy(options.output_name, named.c_str(), sizeof options.output_name - 1);
  ASSERT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 2.5), 0);
  std::vector<std::uint16_t> scaled;
  // The expected value is cut to a whole number, not rounded: 2049 * 2.5 = 5122.5 becomes 5122.
  // Anything that reaches 65535 is held there.
  for (std::uint16_t s : plan.samples) scaled.push_back(static_cast<std::uint16_t>(s * 2.5 >= 65535 ? 65535 : s * 2.5));
  EXPECT_EQ(test::read_file(named), test::expected_output_bytes({8, 6, scaled}));
  EXPECT_FALSE(test::file_exists(f.output()));
}

TEST(decode_nef_compressed, leaves_samples_as_decoded_without_a_curve) {
  test::compressed_nef_plan plan;
  plan.width = 4;
  plan.height = 2;
  // Sums are taken modulo 65536: the first sample, 3, is 65530 + 9 = 65539 less 65536. The range
  // check has to look at the wrapped value, or this image would be refused.
  plan.start_value = 65530;  // the first sums wrap through 0
  plan.samples = {3, 4, 10, 4000, 5, 2, 40, 100};
  plan.curve.clear();
  compressed_file f(plan);
  output_options options;
  options.plane_selector = plane_all;
  ASSERT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 1.0), 0);
  EXPECT_EQ(test::read_file(f.output()), test::expected_output_bytes({4, 2, plan.samples}));
}

TEST(decode_nef_compressed, takes_out_of_range_values_to_the_ends_of_a_short_curve) {
  test::compressed_nef_plan plan;
  plan.width = 4;
  plan.height = 2;
  plan.start_value = 0;
  plan.samples = {0, 1, 2, 3, 4095, 100, 5, 4};
  // Values 0, 1 and 2 have entries of their own; 3 and everything above, up to 4095, take the last
  // entry, 30.
  plan.curve = {10, 20, 30};
  compressed_file f(plan);
  output_options options;
  options.plane_selector = plane_all;
  ASSERT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 1.0), 0);
  EXPECT_EQ(test::read_file(f.output()), test::expected_output_bytes({4, 2, {10, 20, 30, 30, 30, 30, 30, 30}}));
}

// A value outside 0 .. 4095 before the curve (the predictor run below zero,
// or past 12 bits) is a damaged stream, whichever plane is asked for and
// however many threads decode it; nothing is written and the curve goes.
TEST(decode_nef_compressed, values_outside_the_depth_write_nothing) {
  // Positions are row * 64 + column. Negative values are written as 16-bit wraps: 65535 is -1,
  // 65000 is -536 and 64036 is -1500. 4096 is the first value past the top.
  const struct {
    const char* what;
    std::uint32_t at;      // the sample index that goes out of range
    std::uint16_t value;   // what it becomes
    bool with_curve;
  } cases[] = {
      {"below zero at the first sample", 0, 65535, true},
      {"below zero in a row a plane skips", 3 * 64 + 10, 65000, true},
      {"past 4095 in the other colour's column", 20 * 64 + 33, 4096, true},
      {"past 4095 at the last sample, no curve", 64 * 48 - 1, 4500, false},
      {"far below zero mid-image", 30 * 64 + 2, 64036, false},
  };
  // At no less than five bits a sample, 3072 samples fill at least 1920 bytes, so 64-byte chunks
  // split the stream into 30 or more.
  const decode_tuning tunings[] = {
      {1, 0, 64 << 10},  // one thread
      {4, 0, 64},        // four threads, chunks of 64 bytes
  };
  for (const auto& c : cases) {
    for (const decode_tuning& tuning : tunings) {
      for (std::uint32_t selector : {plane_gb, plane_r, plane_gr, plane_all}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << tuning.threads << " threads, plane " << selector);
        test::compressed_nef_plan plan = scene_plan(64, 48);
        // Just this sample leaves the range; the next one predicted from it comes back. A check of
        // row ends or of the kept plane alone would miss it.
        plan.samples[c.at] = c.value;
        if (!c.with_curve) plan.curve.clear();
        compressed_file f(plan);
        output_options options;
        options.plane_selector = selector;
        EXPECT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 1.0, &tuning), nef_out_of_range);
        expect_curve_released(f.info);
        // Listing the whole folder also catches a partial or temporary file left under another
        // name.
        EXPECT_EQ(test::folder_names(f.dir.path()), std::vector<std::string>{"DSC_0001.NEF"});
      }
    }
  }
  // The same image with the value at the ends of the range converts.
  for (const std::uint16_t edge : {std::uint16_t{0}, std::uint16_t{4095}}) {
    // Both ends of the range are inclusive, tried at a position that one of the failing cases also
    // uses.
    test::compressed_nef_plan plan = scene_plan(64, 48);
    plan.samples[3 * 64 + 10] = edge;
    compressed_file f(plan);
    output_options options;
    options.plane_selector = plane_all;
    EXPECT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 1.0), 0) << edge;
  }
}

// Each refusal: its status, no output file, the curve gone.
struct failure_case {
  const char* what;
  // Runs after the file is written and changes the record or the options, so the file itself stays
  // well formed.
  std::function<void(compressed_file&, output_options&)> spoil;
  int status;
};

TEST(decode_nef_compressed, fails_cleanly) {
  const failure_case cases[] = {
      {"zero width", [](compressed_file& f, output_options&) { f.info.width = 0; }, 1},
      {"zero height", [](compressed_file& f, output_options&) { f.info.height = 0; }, 1},
      {"one byte more than the file holds", [](compressed_file& f, output_options&) { ++f.info.byte_count; },
       nef_short_stream},
      {"a 4 GB stream from a small file", [](compressed_file& f, output_options&) { f.info.byte_count = 0xFFFFFFFF; },
       nef_short_stream},
      {"data offset past the end", [](compressed_file& f, output_options&) { f.info.data_offset = 1u << 30; },
       nef_short_stream},
      {"sample array beyond 32 bits",
       [](compressed_file& f, output_options&) {
         // 65536 * 32768 is 2^31 samples; at two bytes each that is 2^32 bytes, one more than 32
         // bits can count.
         f.info.width = 65536;
         f.info.height = 32768;
       },
       nef_too_large},
      {"sample count whose double wraps 64 bits",
       [](compressed_file& f, output_options&) {
         // The product is 2^63 + 2^31 - 1. Doubled in 64 bits it wraps to 2^32 - 2, which would
         // pass a 32-bit limit, so the size must be checked without relying on the wrapped
         // product.
         f.info.width = 0xFFFFFFFFu;
         f.info.height = 0x80000001u;
       },
       nef_too_large},
      {"far too few bytes for a large image",
       [](compressed_file& f, output_options&) {
         // 1.6 billion samples take 3.2 billion bytes, under the 32-bit limit, so this gets past
         // the size refusal. At five bits each they need a billion bytes of stream, far more than
         // the record has.
         f.info.width = 40000;
         f.info.height = 40000;
       },
       nef_incomplete},
      {"stream cut in half", [](compressed_file& f, output_options&) { f.info.byte_count /= 2; }, nef_incomplete},
      {"output folder missing",
       [](compressed_file& f, output_options& o) {
         const std::string name = f.dir.file("missing") + "/out.TIF";
         std::strncpy(o.output_name, name.c_str(), sizeof o.output_name - 1);
       },
       100 + 1},
  };
  for (const failure_case& c : cases) {
    // Each case gets a fresh file and record, since both spoil and the decode change the record.
    compressed_file f(scene_plan(16, 8));
    output_options options;
    c.spoil(f, options);
    EXPECT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 1.0), c.status) << c.what;
    expect_curve_released(f.info);
    EXPECT_EQ(test::folder_names(f.dir.path()), std::vector<std::string>{"DSC_0001.NEF"}) << c.what;
  }
}

TEST(decode_nef_compressed, refuses_a_ten_one_run_in_the_file) {
  test::compressed_nef_plan plan = scene_plan(16, 8);
  test::nef_file built = test::build_compressed_nef(plan);
  // Ten 1-bits at the start of the stream, where the first length code begins.
  built.bytes[built.data_offset] = 0xFF;
  // Sets the top two bits and keeps the rest: with the eight before them, ten ones in reading
  // order, high bit first.
  built.bytes[built.data_offset + 1] |= 0xC0;
  compressed_file f(plan);
  // Overwrites the good file with the spoiled bytes. The length is the same, so the record still
  // fits.
  test::write_file(f.path, built.bytes);
  output_options options;
  EXPECT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 1.0), nef_bad_length_code);
  expect_curve_released(f.info);
  EXPECT_FALSE(test::file_exists(f.output()));
}

TEST(decode_nef_compressed, accepts_exactly_five_bits_per_sample) {
  // Eight samples of five bits each fill five bytes: the least the size check lets through.
  test::compressed_nef_plan plan;
  plan.width = 4;
  plan.height = 2;
  plan.start_value = 500;
  // Each difference is against the sample two to the left, and the first two of both rows are
  // against 500: 504 is +2 from 502, not +5 from its neighbour 499.
  plan.samples = {502, 499, 504, 499, 500, 501, 500, 502};  // +2 -1 +2 0 | 0 +1 0 +1
  compressed_file f(plan);
  // The test means nothing unless the encoder hits the limit exactly: 8 * 5 = 40 bits, five bytes
  // with no padding.
  ASSERT_EQ(f.info.byte_count, 5u);
  output_options options;
  options.plane_selector = plane_all;
  ASSERT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 1.0), 0);
  EXPECT_EQ(test::read_file(f.output()), test::expected_output_bytes({4, 2, plan.samples}));
  // One byte fewer is refused before decoding starts.
  f.info.byte_count = 4;
  f.info.nef().curve = test::identity_curve(4096);
  // The first run's output has to go, or the check below would find it and not show whether the
  // refused run wrote anything.
  std::remove(f.output().c_str());
  EXPECT_EQ(test::decode_record(f.path, raw_format::nef, &f.info, options, 1.0), nef_incomplete);
  EXPECT_FALSE(test::file_exists(f.output()));
}

}  // namespace
}  // namespace kelvane
