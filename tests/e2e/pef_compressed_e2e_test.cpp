// Every kind of Pentax PEF through the built program: packed data under both
// of its labels, and Pentax's compression at 12 and 14 bits, in both byte
// orders and both maker note forms; what damaged or unreadable files give;
// folder runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "container/byte_order.h"
#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/pef_huffman_encoder.h"
#include "tests/support/pef_huffman_reference.h"
#include "tests/support/pef_reference.h"
#include "tests/support/run_program.h"
#include "tests/support/tiff_readback.h"

namespace kelvane {
namespace {

using test::run_kelvane;

using test::success_report;

// The plane options and the mosaic positions they name on a PEF: rows
// 2r + row_offset, columns 2k + column_offset.
struct plane_option {
  // The switch as typed on the command line. It is also compared as text further down, since "-a"
  // brings a notice of its own.
  const char* option;
  // Each offset is 0 or 1 and picks one corner of the 2 x 2 cell: {1, 0} takes rows 1, 3, 5 and
  // columns 0, 2, 4.
  unsigned row_offset, column_offset;
};
// Seven switches for four planes: "-odd" gives the same positions as "-r", "-483" the same as
// "-gr", and "-a" the same as "-b", because a PEF has no whole-mosaic output.
const plane_option plane_options[] = {
    {"-gb", 1, 0}, {"-r", 0, 0}, {"-odd", 0, 0}, {"-b", 1, 1}, {"-a", 1, 1}, {"-gr", 0, 1}, {"-483", 0, 1},
};

// One file of the kind under test.
struct pef_case {
  const char* name;
  unsigned bits;
  // Sets the byte order of the file and of its maker note together; make_pef copies it to both.
  bool big_endian;
  test::pef_maker_note_kind maker_note;
  std::uint32_t width, height;
};

// Labels a failure in the trace, for example "odd size, 12-bit MM 7 x 5".
std::string case_name(const pef_case& c) {
  return std::string(c.name) + ", " + std::to_string(c.bits) + "-bit " + (c.big_endian ? "MM" : "II") + " " +
         std::to_string(c.width) + " x " + std::to_string(c.height);
}

// Keeps the source samples beside the file built from them, so that expected planes come from the
// samples themselves and no decoder has a part in them.
struct made_pef {
  std::vector<std::uint16_t> samples;
  test::pef_huffman_file file;
};

// Makes a scene from the seed and encodes it. A null codes pointer picks the camera's code table
// for the case's bit depth; the table must suit that depth, as a 12-bit table on 14-bit data is
// refused with status 5.
made_pef make_pef(const pef_case& c, unsigned seed, const pef_codes* codes = nullptr) {
  made_pef m;
  m.samples = test::pef_scene(c.width, c.height, c.bits, seed);
  test::pef_huffman_plan plan;
  plan.big_endian = c.big_endian;
  plan.maker_note_big_endian = c.big_endian;
  plan.maker_note = c.maker_note;
  m.file = test::build_pef_huffman(plan, m.samples, c.width, c.height, c.bits,
                                   codes != nullptr ? *codes : test::camera_pef_codes(c.bits));
  return m;
}

// Each depth appears in both byte orders. The odd sizes check that a last row or column without a
// partner is dropped: 7 x 5 gives a 3 x 2 plane and 33 x 3 gives 16 x 1.
const pef_case compressed_cases[] = {
    {"AOC maker note", 12, false, test::pef_maker_note_kind::aoc, 64, 40},
    {"AOC maker note", 12, true, test::pef_maker_note_kind::aoc, 64, 40},
    {"PENTAX maker note", 14, false, test::pef_maker_note_kind::pentax, 64, 40},
    {"PENTAX maker note", 14, true, test::pef_maker_note_kind::pentax, 64, 40},
    {"odd size", 12, true, test::pef_maker_note_kind::pentax, 7, 5},
    {"odd size", 14, false, test::pef_maker_note_kind::aoc, 33, 3},
};

TEST(pef_compressed_e2e, every_plane_option_gives_its_positions_of_the_decoded_mosaic) {
  unsigned seed = 1;
  for (const pef_case& c : compressed_cases) {
    // The file is built once per case and shared by the seven options, so their planes come from
    // the same mosaic. The rising seed gives each case a scene of its own.
    const made_pef pef = make_pef(c, seed++);
    for (const plane_option& p : plane_options) {
      SCOPED_TRACE(case_name(c) + " " + p.option);
      // A new folder for each option: the listing checked below must show this run's output and
      // nothing left by the option before.
      test::temp_dir dir;
      test::write_file(dir.file("IMGP0001.PEF"), pef.file.bytes);
      const test::program_result r = run_kelvane({p.option, "-o", "other", "IMGP0001.PEF"}, dir.path().string());
      EXPECT_EQ(r.out, success_report("PENTAX K10D", c.width, c.height, pef.file.data_offset));
      // The whole text is compared, so the order counts: the notice about "-o" comes first, then
      // the one about "-a" when that is the option.
      EXPECT_EQ(r.err, std::string("kelvane: -o is ignored for a PEF file\n") +
                           (std::string(p.option) == "-a" ? "kelvane: -a on a PEF file writes its -b plane\n" : ""));
      EXPECT_EQ(r.exit_code, 0);
      // Named after the input whatever -o says.
      EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"IMGP0001.PEF", "IMGP0001.PEF.TIF"}));
      const std::vector<std::uint16_t> plane =
          test::mosaic_plane(pef.samples, c.width, c.height, p.row_offset, p.column_offset);
      // Compares the complete file, header and pixels. The integer halves round down, which is how
      // odd sizes lose their last row or column.
      EXPECT_EQ(test::read_file(dir.file("IMGP0001.PEF.TIF")),
                test::expected_output_tiff(c.width / 2, c.height / 2, plane));
#ifdef KELVANE_HAVE_LIBTIFF
      // Reads the same output through a TIFF reader as well, so that the check does not rest on
      // the expected bytes alone. It needs libtiff in the build.
      test::gray16_image image;
      ASSERT_TRUE(test::read_gray16_tiff(dir.file("IMGP0001.PEF.TIF"), &image));
      EXPECT_EQ(image.width, c.width / 2);
      EXPECT_EQ(image.height, c.height / 2);
      EXPECT_EQ(image.pixels, plane);
#endif
    }
  }
}

TEST(pef_compressed_e2e, samples_go_out_as_they_are_and_the_gain_applies) {
  // 14-bit samples up to 16383, and 12-bit ones up to 4095: a gain of 4
  // takes 16383 past 65535 (held there) and 4095 to 16380.
  for (const unsigned bits : {12u, 14u}) {
    const pef_case c = {"gain", bits, true, test::pef_maker_note_kind::pentax, 16, 6};
    std::vector<std::uint16_t> samples(16 * 6);
    // The highest value the depth can hold: 4095 for 12 bits, 16383 for 14.
    const unsigned top = (1u << bits) - 1;
    // Every third sample is the top value, so the limit is met all over the mosaic; the others
    // spread over the range. At 12 bits, sample 5 is 4885 % 4096 = 789.
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::uint16_t>(i % 3 == 0 ? top : (i * 977) % (top + 1));
    test::pef_huffman_plan plan;
    plan.big_endian = c.big_endian;
    plan.maker_note_big_endian = c.big_endian;
    plan.maker_note = c.maker_note;
    const test::pef_huffman_file file = test::build_pef_huffman(plan, samples, 16, 6, bits, test::camera_pef_codes(bits));
    // The text goes to the program as it stands and through atof to the expected output, so both
    // sides start from the same number. "-2" covers a negative gain, "0.5" one that makes pixels
    // darker.
    for (const char* gain : {"1", "4", "0.5", "-2"}) {
      SCOPED_TRACE(testing::Message() << bits << "-bit, gain " << gain);
      test::temp_dir dir;
      test::write_file(dir.file("g.pef"), file.bytes);
      const test::program_result r = run_kelvane({"-gain", gain, "-gr", "g.pef"}, dir.path().string());
      ASSERT_EQ(r.exit_code, 0) << r;
      // Row offset 0 and column offset 1 are the "-gr" positions, and 8 x 3 is half of 16 x 6. The
      // first pixel is therefore sample 1, which is 977 before the gain.
      EXPECT_EQ(test::read_file(dir.file("g.pef.TIF")),
                test::expected_output_tiff(8, 3, test::mosaic_plane(samples, 16, 6, 0, 1), std::atof(gain)));
    }
  }
}

TEST(pef_compressed_e2e, packed_data_under_either_label_converts_alike) {
  // Packed data holds two 12-bit samples in three bytes, so 96 samples take 144 bytes.
  std::vector<std::uint8_t> data(3 * 16 * 6 / 2);
  // 53 is odd, so the byte values do not repeat within 256 steps. A pixel read from the wrong
  // place in these 144 bytes thus meets different bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 53 + 7);
  for (const bool big_endian : {false, true}) {
    for (const char* option : {"-gb", "-r", "-b", "-gr", "-a"}) {
      SCOPED_TRACE(testing::Message() << (big_endian ? "MM " : "II ") << option);
      std::vector<std::vector<std::uint8_t>> outputs;
      // The same data bytes go out under both compression values; only the label in the file
      // differs, and it must not change the result.
      for (const std::uint16_t compression : {1, 32773}) {
        test::temp_dir dir;
        const std::vector<std::uint8_t> bytes = test::build_pef(big_endian, 16, 6, data, "PENTAX *ist DS", compression);
        test::write_file(dir.file("IMGP0002.PEF"), bytes);
        const test::program_result r = run_kelvane({option, "IMGP0002.PEF"}, dir.path().string());
        // The data stands at the end of the built file, so its offset is the file's size less the
        // data's.
        EXPECT_EQ(r.out, success_report("PENTAX *ist DS", 16, 6, static_cast<std::uint32_t>(bytes.size() - data.size())));
        EXPECT_EQ(r.exit_code, 0);
        outputs.push_back(test::read_file(dir.file("IMGP0002.PEF.TIF")));
      }
      EXPECT_EQ(outputs[0], outputs[1]);
      // The reference numbers the planes its own way: 0 for "-gb", 1 for "-r", 3 for "-gr", and 2
      // for what remains, "-b" and "-a".
      const std::uint32_t selector = std::string(option) == "-gb" ? 0 : std::string(option) == "-r" ? 1
                                     : std::string(option) == "-gr"                               ? 3
                                                                                                  : 2;
      // Equal outputs could still be equally wrong, so the pixels are also held against the
      // reference. They start at byte 162 of the output, after the header.
      EXPECT_EQ(std::vector<std::uint8_t>(outputs[1].begin() + 162, outputs[1].end()),
                test::reference_pef_pixel_bytes(data, 16, 6, selector, 1.0));
    }
  }
}

// ---- Files that cannot be converted -------------------------------------

struct refusal_case {
  std::string what;
  std::vector<std::uint8_t> bytes;
  // The number the program prints after "false No.", not its exit code, which is 1 for each of
  // these cases.
  int status;
};

// A good compressed file's plan and pieces, to be broken one way each.
struct good_pef {
  // The order of these members matters: they are initialised from top to bottom, the table from
  // the codes and the stream from the samples and the codes. Moving codes below either would read
  // it before it is made.
  std::vector<std::uint16_t> samples = test::pef_scene(24, 10, 12, 4);
  pef_codes codes = test::camera_pef_codes(12);
  std::vector<std::uint8_t> table = test::pef_code_table_bytes(codes, true);
  std::vector<std::uint8_t> stream = test::encode_pef_huffman(samples, 24, 10, codes);
  // Returns a new plan on each call, so a case can break its copy without touching the next one.
  // The table and stream are given as finished bytes, which lets a case damage them directly.
  test::pef_huffman_plan plan() const {
    test::pef_huffman_plan p;
    p.big_endian = true;
    p.maker_note_big_endian = true;
    p.maker_note = test::pef_maker_note_kind::pentax;
    p.width = 24;
    p.height = 10;
    p.bits = 12;
    p.table = table;
    p.stream = stream;
    return p;
  }
};

// Builds the broken files with the status each must give. Most cases start from a fresh good plan
// and change one thing, so the status can be laid to that change.
std::vector<refusal_case> refusal_cases() {
  const good_pef g;
  std::vector<refusal_case> cases;
  auto add = [&](const std::string& what, const test::pef_huffman_plan& p, int status) {
    cases.push_back({what, test::build_pef_huffman(p).bytes, status});
  };
  // The walk's own numbers come first.
  {
    std::vector<std::uint8_t> b = test::build_pef_huffman(g.plan()).bytes;
    b[0] = 'X';
    cases.push_back({"no byte-order mark", b, 10});
    // The first byte is still 'X' here, yet the status is 2 and not 10: the length is checked
    // before the byte-order mark.
    b.resize(6);
    cases.push_back({"shorter than the header", b, 2});
  }
  // No code table to be had: not a kind this program reads.
  {
    test::pef_huffman_plan p = g.plan();
    p.exif = false;
    add("no Exif pointer", p, 5);
    p = g.plan();
    p.maker_note_entry = false;
    add("no MakerNote entry", p, 5);
    p = g.plan();
    p.table_entry = false;
    add("no table entry", p, 5);
    p = g.plan();
    // The lengths are the table's last part, so dropping one byte takes away the last code's
    // length.
    p.table.resize(p.table.size() - 1);
    add("a table one byte short of its lengths", p, 5);
    p = g.plan();
    // The table's codes start at byte 14 and take two bytes each. Thirteen of them fill 26 bytes,
    // so the lengths start at byte 40 and this is the length of entry 3.
    p.table[14 + 26 + 3] = 0;
    add("a code length of 0", p, 5);
    p = g.plan();
    p.table[14 + 26 + 12] = 13;
    add("a code length of 13", p, 5);
    p = g.plan();
    // Copies both bytes of the first code over the second, so that two entries share one code.
    p.table[14 + 2 * 1] = p.table[14];
    p.table[14 + 2 * 1 + 1] = p.table[15];
    add("two equal codes: not a prefix code", p, 5);
    p = g.plan();
    p.bits = 14;
    add("a 12-bit table for 14-bit data", p, 5);
    p = g.plan();
    p.bits = 16;
    add("16 bits per sample", p, 5);
    p = g.plan();
    p.compression = 7;
    add("another compression", p, 5);
  }
  {
    // The maker note's header is neither form.
    test::pef_huffman_file f = test::build_pef_huffman(g.plan());
    // The builder reports where the maker note landed; its first byte is changed in the finished
    // file, since the plan offers just the two known forms.
    f.bytes[f.maker_note_offset] = 'Q';
    cases.push_back({"a maker note of another kind", f.bytes, 5});
    // The table's offset points past the end of the file.
    f = test::build_pef_huffman(g.plan());
    std::vector<std::uint8_t> past = f.bytes;
    // The file ends 20 bytes into the table: three codes from byte 14 are still there, and the
    // remaining codes and the lengths are gone.
    past.resize(f.table_offset + 20);
    cases.push_back({"the table runs past the file's end", past, 5});
  }
  // The stream is damaged.
  {
    test::pef_huffman_plan p = g.plan();
    p.stream.resize(p.stream.size() - 3);
    add("the stream cut short", p, 17);
    p = g.plan();
    // The stream itself is whole, but the recorded count is three bytes less. The reader must stop
    // at the count and answer as it does for a stream really cut.
    p.byte_count = static_cast<std::uint32_t>(g.stream.size() - 3);
    add("a byte count short of the stream", p, 17);
    p = g.plan();
    // Five bytes are 40 bits for 240 samples. Even at one bit a sample the image would need 30
    // bytes.
    p.stream.resize(5);
    add("a stream far too short for the image", p, 17);
  }
  {
    // Flipped bits, a table of other codes and random bytes, each found
    // by the plain decoder to fail as the case says.
    std::mt19937 rng(5);
    // What kind of damage to make, and the status it must end in. A kind listed twice is searched
    // once for each status.
    const std::pair<const char*, int> wanted[] = {{"flipped bits", 16}, {"flipped bits", 17},
                                                  {"a table of other codes", 16}, {"a table of other codes", 17},
                                                  {"random bytes", 16}};
    for (const auto& [what, status] : wanted) {
      bool found = false;
      // Damage may decode without an error or fail in the other way, so attempts go on until one
      // gives the wanted status. The generator's seed is fixed, so each run of the test finds the
      // same files.
      for (int attempt = 0; attempt < 2000 && !found; ++attempt) {
        test::pef_huffman_plan p = g.plan();
        pef_codes codes = g.codes;
        if (std::string(what) == "flipped bits") {
          for (int f = 0; f < 3; ++f) p.stream[rng() % p.stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        } else if (std::string(what) == "random bytes") {
          for (std::uint8_t& b : p.stream) b = static_cast<std::uint8_t>(rng());
        } else {
          // Only the table is exchanged: the stream stays encoded with the camera's codes, so the
          // decoder reads it by the wrong ones.
          codes = test::random_pef_codes(rng, 12, rng() % 2 == 0);
          p.table = test::pef_code_table_bytes(codes, true);
        }
        // The reference gets the very codes that the plan's table holds. Passing g.codes for an
        // exchanged table would predict the wrong status.
        const test::pef_reference_result ref =
            test::reference_decode_pef_huffman(p.stream.data(), p.stream.size(), 24, 10, 12, codes);
        if (ref.status != status) continue;
        add(std::string(what) + " giving " + std::to_string(status), p, status);
        found = true;
      }
      // A case the search never made fails the test.
      if (!found) cases.push_back({std::string(what) + " giving " + std::to_string(status) + ": none made", {}, -1});
    }
  }
  return cases;
}

TEST(pef_compressed_e2e, unreadable_and_damaged_files_give_their_status_and_write_nothing) {
  const std::vector<refusal_case> cases = refusal_cases();
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    test::temp_dir dir;
    test::write_file(dir.file("bad.PEF"), c.bytes);
    const test::program_result r = run_kelvane({"-gr", "bad.PEF"}, dir.path().string());
    // Standard output carries the status alone; the reason goes to standard error.
    EXPECT_EQ(r.out, "false No." + std::to_string(c.status) + "\n");
    // One line on standard error: the input and what failed.
    EXPECT_EQ(r.err.rfind("kelvane: bad.PEF: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.exit_code, 1);
    // The input is the one entry left, so neither a partial output nor a temporary file stays
    // behind.
    EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"bad.PEF"});
  }
}

// Both inputs meet an output that cannot be made. The good one reports that with 101; the cut one
// must report 17, which shows that the stream is decoded before the output's failure is answered.
TEST(pef_compressed_e2e, a_damaged_stream_answers_before_an_output_that_cannot_be_made) {
  const good_pef g;
  test::pef_huffman_plan cut = g.plan();
  cut.stream.resize(cut.stream.size() / 2);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* printed;
  } cases[] = {
      {"a good file", test::build_pef_huffman(g.plan()).bytes, "false No.101\n"},
      {"a cut file", test::build_pef_huffman(cut).bytes, "false No.17\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::temp_dir dir;
    test::write_file(dir.file("x.PEF"), c.bytes);
    std::filesystem::create_directory(dir.path() / "x.PEF.TIF");  // a folder in the output's place
    const test::program_result r = run_kelvane({"x.PEF"}, dir.path().string());
    EXPECT_EQ(r.out, c.printed);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"x.PEF", "x.PEF.TIF"}));
    // The folder in the way must survive the run and not be replaced by a file.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "x.PEF.TIF"));
  }
}

TEST(pef_compressed_e2e, a_folder_run_converts_every_kind_of_pef) {
  test::temp_dir dir;
  const std::filesystem::path shots = dir.path() / "shots";
  std::filesystem::create_directory(shots);
  // The expected lines hold full paths, so links in the temporary folder's path are resolved
  // first; otherwise the text could differ from what the program prints.
  const std::string cwd = test::utf8_string(std::filesystem::canonical(dir.path()));
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  auto in = [&](const std::string& name) { return cwd + sep + "shots" + sep + name; };

  const pef_case twelve = {"folder", 12, false, test::pef_maker_note_kind::aoc, 20, 8};
  const pef_case fourteen = {"folder", 14, true, test::pef_maker_note_kind::pentax, 18, 6};
  const made_pef a = make_pef(twelve, 7);
  const made_pef b = make_pef(fourteen, 8);
  std::vector<std::uint8_t> packed(3 * 16 * 4 / 2);
  for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<std::uint8_t>(i * 11);
  good_pef g;
  test::pef_huffman_plan cut = g.plan();
  cut.stream.resize(10);
  test::pef_huffman_plan no_table = g.plan();
  no_table.table_entry = false;
  test::write_file(in("a.PEF"), a.file.bytes);
  // The lower-case ending checks that a folder run takes it too. The output keeps the name as it
  // is and adds ".TIF".
  test::write_file(in("b.pef"), b.file.bytes);
  test::write_file(in("c.PEF"), test::build_pef(true, 16, 4, packed, "PENTAX *ist DS", 32773));
  test::write_file(in("d.PEF"), test::build_pef_huffman(cut).bytes);
  test::write_file(in("e.PEF"), test::build_pef_huffman(no_table).bytes);

  // One worker and three must print the same lines in the same order, however the work is shared
  // out.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(testing::Message() << "-j " << jobs);
    // Takes away the first round's outputs, so the second cannot pass on files it did not write.
    test::remove_entries_not_in(shots, {"a.PEF", "b.pef", "c.PEF", "d.PEF", "e.PEF"});
    const test::program_result r = run_kelvane({"-r", "-j", jobs, "-dir", "shots"}, cwd);
    // Each input has its path line, the two failing ones included; their failures stand on
    // standard error.
    EXPECT_EQ(r.out, in("a.PEF") + "\n" + in("b.pef") + "\n" + in("c.PEF") + "\n" + in("d.PEF") + "\n" +
                         in("e.PEF") + "\n");
    EXPECT_EQ(test::without_failure_reasons(r.err), in("d.PEF") + ": false No.17\n" + in("e.PEF") + ": false No.5\n");
    // Two failures make the whole run answer 1, although three files were converted.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(test::folder_names(shots),
              (std::vector<std::string>{"a.PEF", "a.PEF.TIF", "b.pef", "b.pef.TIF", "c.PEF", "c.PEF.TIF", "d.PEF",
                                        "e.PEF"}));
    EXPECT_EQ(test::read_file(in("a.PEF.TIF")),
              test::expected_output_tiff(10, 4, test::mosaic_plane(a.samples, 20, 8, 0, 0)));
    EXPECT_EQ(test::read_file(in("b.pef.TIF")),
              test::expected_output_tiff(9, 3, test::mosaic_plane(b.samples, 18, 6, 0, 0)));
    const std::vector<std::uint8_t> c_out = test::read_file(in("c.PEF.TIF"));
    // Stops the test on a short output: begin() + 162 must not go past the end.
    ASSERT_GE(c_out.size(), 162u);
    EXPECT_EQ(std::vector<std::uint8_t>(c_out.begin() + 162, c_out.end()),
              test::reference_pef_pixel_bytes(packed, 16, 4, 1, 1.0));
  }
}

}  // namespace
}  // namespace kelvane
