// CRW images through the built program: with -crw converted like a NEF
// (every plane, the whole raw area, gain, -o, folder runs and several
// inputs), the report and the statuses; without it the size alone, as
// always. And agreement with LibRaw's unprocessed_raw where it is installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/crw_builder.h"
#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/tiff_readback.h"

namespace kelvane {
namespace {

using test::run_kelvane;

using test::success_report;

// Samples in which every position of the mosaic differs, so a plane taken
// from the wrong rows or columns shows.
std::vector<std::uint16_t> scene(std::uint32_t w, std::uint32_t h, bool twelve_bit, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, and no library distribution is
  // used, so the samples are the same on every platform.
  std::mt19937 rng(seed);
  std::vector<std::uint16_t> v(std::size_t{w} * h);
  const unsigned top = twelve_bit ? 4095 : 1023;
  for (std::size_t at = 0; at < v.size(); ++at) {
    const std::size_t x = at % w;
    const std::size_t y = at / w;
    // The parity terms set the four mosaic positions apart by 0, 200, 400 and 600. At x = 3, y = 1
    // the sum is 15 + 11 + 200 + 400 = 626, plus 0 to 6 from the generator. The remainder keeps it
    // in range: at x = 135, y = 47 the sum 1792 becomes 768 for 10-bit samples.
    v[at] = static_cast<std::uint16_t>((x * 5 + y * 11 + (x % 2) * 200 + (y % 2) * 400 + rng() % 7) % (top + 1));
  }
  return v;
}

// low_bits decides both the layout of the file and the range of the samples, 12 bits with it and
// 10 without. The two must agree, or the samples could not be stored whole.
test::crw_file_plan image_plan(std::uint32_t w, std::uint32_t h, bool low_bits, bool big_endian, unsigned seed) {
  test::crw_file_plan plan;
  plan.width = w;
  plan.height = h;
  plan.low_bits = low_bits;
  plan.big_endian = big_endian;
  // Successive seeds go through table sets 0, 1 and 2, so tests with different seeds also vary the
  // coding tables.
  plan.coding.table_set = seed % 3;
  plan.samples = scene(w, h, low_bits, seed);
  return plan;
}

// Owns a temporary folder with one CRW file in it. Keep the object alive until the run and the
// checks on its output are done.
struct crw_in_folder {
  test::temp_dir dir;
  std::string name;
  crw_in_folder(const test::crw_file_plan& plan, const std::string& file_name = "IMG_0001.CRW") : name(file_name) {
    const test::crw_file f = test::build_crw_file(plan);
    // Throws because the fatal GoogleTest assertions cannot be used in a constructor. The
    // exception fails the test before the program is run on an empty file.
    if (f.bytes.empty()) throw std::runtime_error("the samples cannot be coded");
    test::write_file(dir.file(name), f.bytes);
  }
  std::string cwd() const { return dir.path().string(); }
};

TEST(crw_image_e2e, converts_every_plane_and_the_whole_raw_area) {
  const struct {
    const char* option;
    std::uint32_t selector;
  } planes[] = {{"-gb", 0}, {"-r", 1}, {"-odd", 1}, {"-b", 2}, {"-gr", 3}, {"-483", 5}, {"-a", 10}};
  unsigned seed = 1;
  for (const bool big_endian : {false, true}) {
    for (const bool low_bits : {false, true}) {
      // The four plans use seeds 1 to 4, and so table sets 1, 2, 0 and 1.
      const test::crw_file_plan plan = image_plan(136, 48, low_bits, big_endian, seed++);
      for (const auto& p : planes) {
        SCOPED_TRACE(testing::Message() << p.option << " MM " << big_endian << " low bits " << low_bits);
        crw_in_folder in(plan);
        const test::program_result r = run_kelvane({"-crw", p.option, in.name}, in.cwd());
        // The report shows the size of the raw area whichever plane is written. The offset is 26
        // in every successful conversion here.
        EXPECT_EQ(r.out, success_report("Canon EOS 300D DIGITAL", 136, 48, 26)) << r;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0);
        // Unlike the compressed NEF tests, no curve comes in between: the expected plane is taken
        // directly from the coded samples.
        const test::expected_plane want = test::select_nef_plane(plan.samples, 136, 48, p.selector);
        EXPECT_EQ(test::read_file(in.dir.file(in.name + ".TIF")), test::expected_output_bytes(want));
        EXPECT_EQ(test::folder_names(in.dir.path()), (std::vector<std::string>{in.name, in.name + ".TIF"}));
      }
    }
  }
}

TEST(crw_image_e2e, gain_and_output_name) {
  const test::crw_file_plan plan = image_plan(64, 32, true, false, 4);
  crw_in_folder in(plan, "img.crw");
  const test::program_result r = run_kelvane({"-crw", "-gain", "3.5", "-gr", "-o", "out.tif", "img.crw"}, in.cwd());
  EXPECT_EQ(r.out, success_report("Canon EOS 300D DIGITAL", 64, 32, 26)) << r;
  const test::expected_plane want = test::select_nef_plane(plan.samples, 64, 32, 3);
  // The gain is a fraction here, so the expected file is built with the same 3.5, and the rounding
  // rule stays in the test support code.
  EXPECT_EQ(test::read_file(in.dir.file("out.tif")), test::expected_output_tiff(want.width, want.height, want.pixels, 3.5));
  EXPECT_EQ(test::folder_names(in.dir.path()), (std::vector<std::string>{"img.crw", "out.tif"}));
#ifdef KELVANE_HAVE_LIBTIFF
  test::gray16_image back;
  ASSERT_TRUE(test::read_gray16_tiff(in.dir.file("out.tif"), &back));
  EXPECT_EQ(back.width, 32u);
  EXPECT_EQ(back.height, 16u);
  ASSERT_EQ(back.pixels.size(), want.pixels.size());
  // One pixel is enough here, since the byte comparison above covers the rest. It ties what
  // libtiff reads back to the scaling rule.
  EXPECT_EQ(back.pixels[0], test::scaled_sample(want.pixels[0], 3.5));
#endif
}

TEST(crw_image_e2e, the_report_shows_the_model_with_control_characters_as_question_marks) {
  test::crw_file_plan plan = image_plan(64, 24, false, true, 5);
  // "[" and "X" are not hex digits, so each escape ends after its single byte.
  plan.model = "EOS\x1b[2J\x07X";
  crw_in_folder in(plan);
  const test::program_result r = run_kelvane({"-crw", in.name}, in.cwd());
  EXPECT_EQ(r.out, success_report("EOS?[2J?X", 64, 24, 26)) << r;
  // Without a model record the conversion still succeeds, and the report's model is empty.
  plan.make_model_record = false;
  crw_in_folder bare(plan);
  EXPECT_EQ(run_kelvane({"-crw", bare.name}, bare.cwd()).out, success_report("", 64, 24, 26));
}

// Without "-crw" a CRW file is only measured: the model is empty, the offset is 0 and the exit
// code is 0. The "-o" name is ignored, and a note on standard error tells the user that nothing
// was written.
TEST(crw_image_e2e, without_the_option_only_the_size_as_always) {
  const test::crw_file_plan plan = image_plan(136, 48, true, false, 6);
  for (const char* option : {"-gr", "-a", "-b"}) {
    crw_in_folder in(plan);
    const test::program_result r = run_kelvane({option, "-o", "x.tif", in.name}, in.cwd());
    EXPECT_EQ(r.out, success_report("", 136, 48, 0)) << r;
    EXPECT_EQ(r.err, "kelvane: " + in.name + ": measured only, nothing written: -crw converts a CRW file's image\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(test::folder_names(in.dir.path()), (std::vector<std::string>{in.name}));
  }
}

TEST(crw_image_e2e, failures_write_nothing) {
  // Takes the plan by value, so every case starts from an unchanged good one and alters only what
  // it names.
  const auto damaged = [](test::crw_file_plan plan, auto change) {
    change(plan);
    return plan;
  };
  const test::crw_file_plan good = image_plan(136, 48, false, false, 7);
  // The writes below need a stream of at least 20002 bytes. 512 x 256 gives 131072 samples to
  // code.
  std::vector<std::uint8_t> marker_stream = test::encode_crw_stream(scene(512, 256, false, 8), 512, 256, {});
  // In JPEG-style coding FF followed by 00 is a plain data byte, while FF followed by another
  // value is a marker. Clearing the byte before makes sure that the FF here begins the pair and
  // does not end one.
  marker_stream[19999] = 0x00;
  marker_stream[20000] = 0xFF;
  marker_stream[20001] = 0x07;
  const struct {
    const char* name;
    test::crw_file_plan plan;
    std::vector<std::string> options;
    // The numbers differ from those of a NEF: a missing output folder is 101 here, where the NEF
    // path reports 301.
    const char* out;
  } cases[] = {
      {"no sensor record", damaged(good, [](auto& p) { p.sensor_record = false; }), {}, "false No.14\n"},
      {"raw data moved", damaged(good, [](auto& p) { p.raw_shift = 8; }), {}, "false No.20\n"},
      {"width 68", damaged(good, [](auto& p) {
         // The plan's samples still belong to 136 x 48, so a ready-made stream is set in their
         // place.
         p.width = 68;
         p.height = 32;
         p.stream = std::vector<std::uint8_t>(100, 0);
       }), {}, "false No.20\n"},
      {"stream cut", damaged(good, [](auto& p) { p.stream_cut = 40; }), {}, "false No.22\n"},
      {"stream cut, -a", damaged(good, [](auto& p) { p.stream_cut = 40; }), {"-a"}, "false No.22\n"},
      {"a marker", damaged(good, [&](auto& p) {
         // The size must be the one marker_stream was coded for, so that the marker is the only
         // fault.
         p.width = 512;
         p.height = 256;
         p.stream = marker_stream;
       }), {}, "false No.23\n"},
      {"output folder missing", good, {"-o", "no/such/x.tif"}, "false No.101\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crw_in_folder in(c.plan);
    std::vector<std::string> args = {"-crw"};
    // The case's own options stand between "-crw" and the input, which has to be the last
    // argument.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in.name);
    const test::program_result r = run_kelvane(args, in.cwd());
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(test::folder_names(in.dir.path()), (std::vector<std::string>{in.name}));
  }
}

TEST(crw_image_e2e, folder_runs_and_several_inputs_convert_crw_only_with_the_option) {
  test::temp_dir dir;
  const test::crw_file_plan a = image_plan(64, 24, false, false, 9);
  const test::crw_file_plan b = image_plan(64, 32, true, true, 10);
  test::write_file(dir.file("a.CRW"), test::build_crw_file(a).bytes);
  test::write_file(dir.file("b.crw"), test::build_crw_file(b).bytes);
  // A file that is neither NEF nor CRW. It must be passed over in silence, with or without "-crw".
  test::write_file(dir.file("c.txt"), {1, 2, 3});
  const std::string folder = dir.path().string();
  const std::vector<std::string> inputs = {"a.CRW", "b.crw", "c.txt"};

  // Without -crw: passed over.
  const test::program_result skipped = run_kelvane({"-gr", "-dir", folder}, folder);
  // Skipping is not a failure: nothing is printed and the exit code is 0.
  EXPECT_EQ(skipped.out, "") << skipped;
  EXPECT_EQ(skipped.exit_code, 0);
  EXPECT_EQ(test::folder_names(dir.path()), inputs);
  const test::program_result skipped2 = run_kelvane({"-gr", "a.CRW", "b.crw"}, folder);
  EXPECT_EQ(skipped2.out, "") << skipped2;
  EXPECT_EQ(test::folder_names(dir.path()), inputs);

  // With it: converted, in name order.
  const test::program_result run = run_kelvane({"-crw", "-gr", "-j", "2", "-dir", folder}, folder);
  // A folder run prints one full path per file in place of the report. The order is by name even
  // though "-j 2" is given.
  EXPECT_EQ(run.out, dir.file("a.CRW") + "\n" + dir.file("b.crw") + "\n") << run;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test::read_file(dir.file("a.CRW.TIF")),
            test::expected_output_bytes(test::select_nef_plane(a.samples, 64, 24, 3)));
  EXPECT_EQ(test::read_file(dir.file("b.crw.TIF")),
            test::expected_output_bytes(test::select_nef_plane(b.samples, 64, 32, 3)));
  // The outputs are removed so that those checked after the next run must come from that run.
  std::filesystem::remove(dir.file("a.CRW.TIF"));
  std::filesystem::remove(dir.file("b.crw.TIF"));

  const test::program_result several = run_kelvane({"-crw", "-b", "b.crw", "a.CRW"}, folder);
  // With several inputs the lines follow the order of the arguments, b before a, and not the
  // names. Names given as relative are printed with the full folder.
  EXPECT_EQ(several.out, dir.file("b.crw") + "\n" + dir.file("a.CRW") + "\n") << several;
  EXPECT_EQ(several.exit_code, 0);
  EXPECT_EQ(test::read_file(dir.file("a.CRW.TIF")),
            test::expected_output_bytes(test::select_nef_plane(a.samples, 64, 24, 2)));
  EXPECT_EQ(test::read_file(dir.file("b.crw.TIF")),
            test::expected_output_bytes(test::select_nef_plane(b.samples, 64, 32, 2)));
}

TEST(crw_image_e2e, a_failing_entry_of_a_folder_run) {
  test::temp_dir dir;
  test::crw_file_plan bad = image_plan(64, 24, false, false, 11);
  bad.stream_cut = 20;
  test::write_file(dir.file("bad.CRW"), test::build_crw_file(bad).bytes);
  const std::string folder = dir.path().string();
  const test::program_result r = run_kelvane({"-crw", "-dir", folder}, folder);
  EXPECT_EQ(r.out, dir.file("bad.CRW") + "\n") << r;
  // In a folder run the status goes to standard error behind the path, followed by the reason. The
  // path itself still appears on standard output. A single input would print its status on
  // standard output.
  EXPECT_EQ(r.err, dir.file("bad.CRW") + ": false No.22\nkelvane: " + dir.file("bad.CRW") +
                       ": the file ends before its image data\n");
  // The one failing file is enough for the whole run to end with 1.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"bad.CRW"}));
}

#if !defined(_WIN32) && defined(KELVANE_HAVE_LIBTIFF)

TEST(crw_libraw_agreement, whole_raw_area_of_generated_files) {
  const std::string peer = test::find_unprocessed_raw();
  // The peer program is optional, so its absence skips this test and does not fail it.
  if (peer.empty()) GTEST_SKIP() << "unprocessed_raw (Debian libraw-bin) is not installed";
  const struct {
    std::uint32_t width, height;
    bool low_bits, big_endian;
    unsigned set;
  } cases[] = {
      {136, 48, false, false, 0}, {136, 48, true, true, 1},   {256, 64, true, false, 2},
      {1000, 64, false, true, 2}, {2672, 24, true, false, 0}, {3152, 40, true, true, 1},
  };
  unsigned seed = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " low bits " << c.low_bits << " set " << c.set);
    test::crw_file_plan plan = image_plan(c.width, c.height, c.low_bits, c.big_endian, seed++);
    // Replaces the table set that image_plan took from the seed, so the table above alone decides
    // it. The samples do not depend on the set.
    plan.coding.table_set = c.set;
    crw_in_folder in(plan);
    // "-a" writes the whole raw area without picking a plane, the form that can be compared pixel
    // by pixel with LibRaw's output.
    const test::program_result ours = run_kelvane({"-crw", "-a", in.name}, in.cwd());
    ASSERT_EQ(ours.exit_code, 0) << ours;
    const test::program_result theirs = test::run_program(peer, {"-q", "-T", in.name}, in.cwd());
    ASSERT_EQ(theirs.exit_code, 0) << theirs;
    test::gray16_image a;
    test::gray16_image b;
    ASSERT_TRUE(test::read_gray16_tiff(in.dir.file(in.name + ".TIF"), &a));
    // Both programs write beside the input. The endings ".TIF" and ".tiff" keep the two results
    // apart.
    ASSERT_TRUE(test::read_gray16_tiff(in.dir.file(in.name + ".tiff"), &b));
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(b.width, c.width);
    EXPECT_EQ(a.height, b.height);
    // Comparing inside EXPECT_TRUE keeps the pixel values out of a failure message; the trace
    // above names the case.
    EXPECT_TRUE(a.pixels == b.pixels);
  }
}

#endif

}  // namespace
}  // namespace kelvane
