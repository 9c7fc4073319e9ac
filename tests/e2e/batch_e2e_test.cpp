// The folder batch run ("-dir") through the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "container/byte_order.h"
#include "platform/path.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/long_paths.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_reference.h"
#include "tests/support/run_program.h"
#include "tests/support/tiff_readback.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::run_kelvane;

constexpr std::uint32_t nef_width = 16;
constexpr std::uint32_t nef_height = 8;

std::vector<std::uint16_t> nef_samples(unsigned seed) {
  std::vector<std::uint16_t> s(nef_width * nef_height);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>((i * 37 + seed * 1000) % 4096);
  return s;
}

// An uncompressed NEF of nef_width x nef_height holding nef_samples(seed);
// data_bytes, when given, cuts the raw data short.
std::vector<std::uint8_t> nef_bytes(bool big_endian, unsigned seed, std::size_t data_bytes = SIZE_MAX) {
  test::nef_layout layout;
  layout.big_endian = big_endian;
  layout.width = nef_width;
  layout.height = nef_height;
  layout.compression = 1;
  layout.data = test::pack_12bit(nef_samples(seed));
  if (data_bytes < layout.data.size()) layout.data.resize(data_bytes);
  return test::build_nef(layout).bytes;
}

std::vector<std::uint8_t> pef_data(unsigned seed) {
  std::vector<std::uint8_t> d(72);  // 8 x 6 pixels
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 29 + seed * 7);
  return d;
}

// The NEF plane a selector takes from nef_samples(seed).
std::vector<std::uint16_t> nef_plane(unsigned seed, std::uint32_t selector) {
  const std::vector<std::uint16_t> s = nef_samples(seed);
  const std::uint32_t ro = selector % 2 == 0 ? 1 : 0;
  const std::uint32_t co = selector < 2 ? 0 : 1;
  std::vector<std::uint16_t> out;
  for (std::uint32_t r = 0; r < nef_height / 2; ++r)
    for (std::uint32_t k = 0; k < nef_width / 2; ++k) out.push_back(s[(2 * r + ro) * nef_width + 2 * k + co]);
  return out;
}

std::vector<std::uint16_t> pixels_of(const std::string& path) {
  const std::vector<std::uint8_t> b = test::read_file(path);
  std::vector<std::uint16_t> v;
  for (std::size_t i = 162; i + 1 < b.size(); i += 2) v.push_back(load_u16(b.data() + i, true));
  return v;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A working folder (the program's current directory) with a folder "shots" in it.
// The host's separator, which the program puts between folder and entry.
const std::string sep(1, path_separator(host_path_style()));

struct batch_folder {
  test::temp_dir dir;
  std::string cwd;   // as the program sees it
  std::string shots;
  batch_folder() : cwd(test::utf8_string(fs::canonical(dir.path()))), shots(cwd + sep + "shots") {
    fs::create_directory(test::utf8_path(shots));
  }
  std::string in(const std::string& name) const { return shots + sep + name; }
  void put(const std::string& name, const std::vector<std::uint8_t>& bytes) const { test::write_file(in(name), bytes); }
};

const std::string e_acute_nef = "\xC3\xA9.nef";  // sorts after every ASCII name

void fill_mixed_folder(const batch_folder& f) {
  f.put("A.NEF", nef_bytes(true, 1));
  f.put("NE", nef_bytes(true, 2));       // too short a name to end in NEF
  f.put("Z.pef", test::build_pef(true, 8, 6, pef_data(3)));
  f.put("ab", {1, 2, 3});
  f.put("b.nef", nef_bytes(false, 4));
  f.put("c.Nef", nef_bytes(true, 5));    // mixed case: passed over
  f.put("d.PEF", test::build_pef(false, 8, 6, pef_data(6)));
  f.put("e.pef", test::build_pef(false, 8, 6, std::vector<std::uint8_t>(20, 0)));  // data cut short
  f.put("f.TIF", {'M', 'M', 0, 42});
  f.put("fileNEF", nef_bytes(false, 7));  // no dot: still a NEF
  f.put("g.NEF", {'h', 'e', 'l', 'l', 'o'});  // too short for a TIFF header
  f.put("h.NEF", nef_bytes(true, 8, 100));   // raw data cut short
  f.put(e_acute_nef, nef_bytes(true, 9));
}

TEST(batch_e2e, mixed_folder) {
  batch_folder f;
  fill_mixed_folder(f);
  const test::program_result r = run_kelvane({"-gr", "-dir", "shots"}, f.cwd);

  // One line per NEF and PEF entry, in byte order of the names, failures included.
  EXPECT_EQ(r.out, join_lines({f.in("A.NEF"), f.in("Z.pef"), f.in("b.nef"), f.in("d.PEF"), f.in("e.pef"),
                               f.in("fileNEF"), f.in("g.NEF"), f.in("h.NEF"), f.in(e_acute_nef)}));
  EXPECT_EQ(test::without_failure_reasons(r.err), join_lines({f.in("e.pef") + ": false No.4", f.in("g.NEF") + ": false No.102",
                               f.in("h.NEF") + ": false No.206"}));
  EXPECT_EQ(r.exit_code, 1);

  EXPECT_EQ(test::folder_names(f.shots),
            (std::vector<std::string>{"A.NEF", "A.NEF.TIF", "NE", "Z.pef", "Z.pef.TIF", "ab", "b.nef", "b.nef.TIF",
                                      "c.Nef", "d.PEF", "d.PEF.TIF", "e.pef", "f.TIF", "fileNEF", "fileNEF.TIF",
                                      "g.NEF", "h.NEF", e_acute_nef, e_acute_nef + ".TIF"}));

  // The outputs hold the "-gr" plane of their own input.
  EXPECT_EQ(pixels_of(f.in("A.NEF.TIF")), nef_plane(1, 3));
  EXPECT_EQ(pixels_of(f.in("b.nef.TIF")), nef_plane(4, 3));
  EXPECT_EQ(pixels_of(f.in("fileNEF.TIF")), nef_plane(7, 3));
  EXPECT_EQ(pixels_of(f.in(e_acute_nef + ".TIF")), nef_plane(9, 3));
  const std::vector<std::uint8_t> d_pixels = test::read_file(f.in("d.PEF.TIF"));
  ASSERT_GE(d_pixels.size(), 162u);
  EXPECT_EQ(std::vector<std::uint8_t>(d_pixels.begin() + 162, d_pixels.end()),
            test::reference_pef_pixel_bytes(pef_data(6), 8, 6, 3, 1.0));
  test::gray16_image image;
  if (test::read_gray16_tiff(f.in("Z.pef.TIF"), &image)) {
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.pixels, test::reference_pef_plane(pef_data(3), 8, 6, 3));
  }

  // A second run over the same folder passes over the outputs and prints the same lines.
  const test::program_result again = run_kelvane({"-gr", "-dir", "shots"}, f.cwd);
  EXPECT_EQ(again.out, r.out);
  EXPECT_EQ(again.err, r.err);
  EXPECT_EQ(again.exit_code, 1);
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> folder_contents(const std::string& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const std::string& name : test::folder_names(folder)) {
    const std::string path = folder + sep + name;
    files[name] = fs::is_regular_file(path) ? test::read_file(path) : std::vector<std::uint8_t>{};
  }
  return files;
}

// A folder of forty raw entries and some others: compressed and
// uncompressed NEFs, PEFs, broken files of each kind spread among them, and
// entries that are not raw files at all.
void fill_large_mixed_folder(const batch_folder& f) {
  for (unsigned i = 0; i < 40; ++i) {
    char name[32];
    const char* ending = i % 7 == 3 ? "pef" : "NEF";
    std::snprintf(name, sizeof name, "img_%02u.%s", i, ending);
    std::vector<std::uint8_t> bytes;
    if (i % 7 == 3) {
      bytes = test::build_pef(i % 2 == 0, 8, 6, pef_data(i));
      if (i == 17) bytes.resize(bytes.size() - 10);  // packed data cut short
    } else if (i % 3 == 0) {
      bytes = nef_bytes(i % 2 == 0, i, i == 9 ? 50 : SIZE_MAX);  // 9: raw data cut short
    } else {
      test::compressed_nef_plan plan;
      plan.big_endian = i % 2 == 1;
      plan.width = 96 + 2 * (i % 5);
      plan.height = 40 + i;
      plan.samples = test::make_camera_scene(plan.width, plan.height, i, 20);
      bytes = test::build_compressed_nef(plan).bytes;
      if (i == 22 || i == 23) bytes.resize(bytes.size() * 3 / 4);  // the stream ends early
    }
    if (i == 1 || i == 38) bytes = {'I', 'I', 42};  // too short for a header
    f.put(name, bytes);
  }
  f.put("img_05.txt", {'x'});
  f.put("img_20.Nef", nef_bytes(true, 3));
  f.put("img_30.TIF", {'M', 'M', 0, 42});
  fs::create_directory(f.in("img_31.NEF.d"));
}

// However many files are converted at once, the run prints the same bytes,
// in the same order, ends with the same code and writes the same files as
// the one-at-a-time run: failures in the middle included.
TEST(batch_e2e, files_at_once_change_nothing_printed_or_written) {
  batch_folder f;
  fill_large_mixed_folder(f);
  const std::vector<std::string> before = test::folder_names(f.shots);

  const test::program_result one = run_kelvane({"-gb", "-j", "1", "-dir", "shots"}, f.cwd);
  const auto written = folder_contents(f.shots);
  ASSERT_EQ(written.size(), before.size() + 34);  // 40 raw entries, 6 of them failing
  EXPECT_EQ(one.exit_code, 1);
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 40);
  EXPECT_EQ(test::without_failure_reasons(one.err), join_lines({f.in("img_01.NEF") + ": false No.102", f.in("img_09.NEF") + ": false No.206",
                                 f.in("img_17.pef") + ": false No.4", f.in("img_22.NEF") + ": false No.204",
                                 f.in("img_23.NEF") + ": false No.204", f.in("img_38.pef") + ": false No.2"}));

  const std::vector<std::vector<std::string>> runs = {
      {"-gb", "-j", "8", "-dir", "shots"}, {"-gb", "-j", "3", "-dir", "shots"}, {"-gb", "-dir", "shots"},
      {"-gb", "-j", "64", "-dir", "shots"}, {"-gb", "-j", "0", "-dir", "shots"}, {"-gb", "-j", "-4", "-dir", "shots"},
      {"-gb", "-j", "many", "-dir", "shots"}, {"-gb", "-j", "100000", "-dir", "shots"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[2]);
    test::remove_entries_not_in(test::utf8_path(f.shots), before);
    const test::program_result r = run_kelvane(args, f.cwd);
    EXPECT_EQ(r.out, one.out);
    // A value that is not a whole number is said to be read as the default.
    const bool digits = args[1] != "-j" || args[2].find_first_not_of("0123456789") == std::string::npos;
    EXPECT_EQ(r.err, (digits ? "" : "kelvane: -j \"" + args[2] +
                                        "\" is not a whole number, read as the default (one file per processor)\n") +
                         one.err);
    EXPECT_EQ(r.exit_code, one.exit_code);
    EXPECT_TRUE(folder_contents(f.shots) == written);
  }
}

#ifndef _WIN32
// A name holding a newline or another control character is shown with '?'
// for it, so each entry is one line on standard output and one on standard
// error; the file itself is read and written under its real name.
TEST(batch_e2e, control_characters_in_names_are_shown_as_question_marks) {
  batch_folder f;
  const std::string line_break = "new\nline.NEF";
  const std::string escape = "esc\x1b[2J\x7f.pef";
  const std::string broken = "cut\r\tshort.NEF";
  f.put(line_break, nef_bytes(true, 1));
  f.put(escape, test::build_pef(true, 8, 6, pef_data(2)));
  f.put(broken, nef_bytes(false, 3, 100));
  f.put("plain.NEF", nef_bytes(false, 4));
  const std::vector<std::string> before = test::folder_names(f.shots);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    test::remove_entries_not_in(f.shots, before);  // each pass writes its own outputs
    const test::program_result r = run_kelvane({"-r", "-j", jobs, "-dir", "shots"}, f.cwd);
    EXPECT_EQ(r.out, join_lines({f.in("cut??short.NEF"), f.in("esc?[2J?.pef"), f.in("new?line.NEF"), f.in("plain.NEF")}));
    EXPECT_EQ(r.err, f.in("cut??short.NEF") + ": false No.206\n" + "kelvane: " + f.in("cut??short.NEF") +
                         ": the file ends before its image data\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(test::folder_names(f.shots), (std::vector<std::string>{broken, escape, escape + ".TIF", line_break,
                                                                     line_break + ".TIF", "plain.NEF", "plain.NEF.TIF"}));
    EXPECT_EQ(pixels_of(f.in(line_break + ".TIF")), nef_plane(1, 1));
  }
}

// The folder's own path is shown the same way.
TEST(batch_e2e, control_characters_in_the_folder_path) {
  batch_folder f;
  const std::string folder = f.cwd + sep + "two\nlines";
  fs::create_directory(folder);
  test::write_file(folder + sep + "a.NEF", nef_bytes(true, 1));
  const test::program_result r = run_kelvane({"-dir", "two\nlines"}, f.cwd);
  EXPECT_EQ(r.out, f.cwd + sep + "two?lines" + sep + "a.NEF\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(test::file_exists(folder + sep + "a.NEF.TIF"));
}
#endif

TEST(batch_e2e, all_converted_gives_exit_0) {
  batch_folder f;
  f.put("one.NEF", nef_bytes(true, 1));
  f.put("two.pef", test::build_pef(true, 8, 6, pef_data(2)));
  f.put("notes.txt", {'x'});
  const test::program_result r = run_kelvane({"-gain", "2", "-dir", "shots"}, f.cwd);
  EXPECT_EQ(r.out, join_lines({f.in("one.NEF"), f.in("two.pef")}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::uint16_t> doubled = nef_plane(1, 0);
  for (auto& v : doubled) v = static_cast<std::uint16_t>(2 * v);
  EXPECT_EQ(pixels_of(f.in("one.NEF.TIF")), doubled);
}

TEST(batch_e2e, folder_without_raw_entries_prints_nothing) {
  batch_folder f;
  f.put("c.Nef", nef_bytes(true, 1));
  f.put("x.nEF", nef_bytes(true, 1));
  f.put("p.Pef", {1});
  f.put("i.CRW", {1});  // CRW files are not part of a batch run
  f.put("f.TIF", {1});
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty);
    const std::string folder = empty ? "empty" : "shots";
    if (empty) fs::create_directory(f.cwd + "/empty");
    const test::program_result r = run_kelvane({"-dir", folder}, f.cwd);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
  }
  EXPECT_EQ(test::folder_names(f.shots), (std::vector<std::string>{"c.Nef", "f.TIF", "i.CRW", "p.Pef", "x.nEF"}));
}

TEST(batch_e2e, folder_that_cannot_be_opened) {
  batch_folder f;
  f.put("plain.NEF", nef_bytes(true, 1));
  const struct {
    std::string arg;
    int error;
  } cases[] = {{"missing", ENOENT}, {"shots/plain.NEF", ENOTDIR}, {f.cwd + "/missing/deeper", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const test::program_result r = run_kelvane({"-dir", c.arg}, f.cwd);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("open directry error.: ") + std::strerror(c.error) + "\nkelvane: -dir \"" + c.arg +
                         "\": the folder cannot be opened: " + std::strerror(c.error) + "\n");
    EXPECT_EQ(r.exit_code, 1);
  }
  EXPECT_EQ(test::folder_names(f.shots), (std::vector<std::string>{"plain.NEF"}));
}

TEST(batch_e2e, options_after_the_folder_are_ignored) {
  batch_folder f;
  f.put("a.NEF", nef_bytes(true, 1));
  f.put("last.NEF", nef_bytes(true, 2));
  fs::copy_file(f.in("last.NEF"), f.cwd + "/last.NEF");
  const test::program_result r = run_kelvane({"-r", "-dir", "shots", "-b", "-gain", "3", "-a", "last.NEF"}, f.cwd);
  EXPECT_EQ(r.out, join_lines({f.in("a.NEF"), f.in("last.NEF")}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(pixels_of(f.in("a.NEF.TIF")), nef_plane(1, 1));  // "-r" plane, gain 1, not the whole mosaic
  EXPECT_EQ(pixels_of(f.in("last.NEF.TIF")), nef_plane(2, 1));
  EXPECT_FALSE(test::file_exists(f.cwd + "/last.NEF.TIF"));  // the last argument is not a single file here
}

TEST(batch_e2e, output_name_before_the_folder_is_discarded) {
  batch_folder f;
  f.put("a.NEF", nef_bytes(true, 1));
  f.put("b.PEF", test::build_pef(true, 8, 6, pef_data(1)));
  const test::program_result r = run_kelvane({"-o", "out", "-b", "-dir", "shots"}, f.cwd);
  EXPECT_EQ(r.out, join_lines({f.in("a.NEF"), f.in("b.PEF")}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(test::folder_names(f.cwd), (std::vector<std::string>{"shots"}));
  EXPECT_EQ(test::folder_names(f.shots), (std::vector<std::string>{"a.NEF", "a.NEF.TIF", "b.PEF", "b.PEF.TIF"}));
  EXPECT_EQ(pixels_of(f.in("a.NEF.TIF")), nef_plane(1, 2));
}

TEST(batch_e2e, folder_argument_starting_with_dash_is_passed_over) {
  batch_folder f;
  const test::program_result r = run_kelvane({"-dir", "-shots", "x.NEF"}, f.cwd);
  EXPECT_EQ(r.out, "false No.101\n");  // the single-file run of x.NEF, which is not there
  EXPECT_EQ(r.err, "kelvane: -dir without a folder, passed over\n"
                   "kelvane: x.NEF: the input cannot be opened, or is not a file: No such file or directory\n");
  EXPECT_EQ(r.exit_code, 1);
}

// The folder path holds the host's folder limit at most.
TEST(batch_e2e, folder_path_longer_than_the_folder_limit) {
  batch_folder f;
  for (const std::size_t total : {max_folder_length, max_folder_length + 1}) {
    SCOPED_TRACE(total);
    // A relative argument of short path elements, so that the system sees no over-long name.
    std::string arg;
    const std::size_t arg_length = total - f.cwd.size() - 1;
    while (arg.size() + 10 < arg_length) arg += "aaaaaaaaa/";
    arg += std::string(arg_length - arg.size(), 'b');
    ASSERT_EQ(f.cwd.size() + 1 + arg.size(), total);
    const test::program_result r = run_kelvane({"-dir", arg}, f.cwd);
    if (total == max_folder_length) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("open directry error.: ") + std::strerror(ENOENT) + "\nkelvane: -dir \"" + arg +
                           "\": the folder cannot be opened: " + std::strerror(ENOENT) + "\n");
    } else {
      EXPECT_EQ(r.out, "false No.16777202\n");
      EXPECT_EQ(r.err, "kelvane: " + arg + ": a path is longer than the system takes\n");
    }
    EXPECT_EQ(r.exit_code, 1);
  }
}

// An entry path holds the host's path limit at most: one over it fails with
// 16777202; one 3 short of it is read, but its output name (one over) does
// not fit, which the writer refuses (301); one 4 short converts, its output
// name exactly at the limit (and its temporary name no longer).
TEST(batch_e2e, entry_paths_longer_than_the_path_limit) {
  batch_folder f;
  const std::string deep = test::make_folder_of_length(f.shots, max_path_length - 100);
  auto name_for = [&](std::size_t path_length, char fill) {
    return std::string(path_length - deep.size() - 1 - 4, fill) + ".NEF";
  };
  const std::string ok = name_for(max_path_length - 4, 'a');
  const std::string no_room_for_output = name_for(max_path_length - 3, 'b');
  const std::string too_long = name_for(max_path_length + 1, 'c');
  for (const std::string& n : {ok, no_room_for_output, too_long}) test::write_file_in(deep, n, nef_bytes(true, 1));

  const std::string arg = deep.substr(f.cwd.size() + 1);
  const test::program_result r = run_kelvane({"-dir", arg}, f.cwd);
  EXPECT_EQ(r.out, join_lines({deep + sep + ok, deep + sep + no_room_for_output, deep + sep + too_long}));
  EXPECT_EQ(test::without_failure_reasons(r.err), join_lines({deep + sep + no_room_for_output + ": false No.301",
                               deep + sep + too_long + ": false No.16777202"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(test::folder_names(deep), (std::vector<std::string>{ok, ok + ".TIF", no_room_for_output, too_long}));
  EXPECT_EQ(pixels_of(deep + sep + ok + ".TIF"), nef_plane(1, 0));
  test::remove_file_in(deep, too_long);  // a path the system does not take whole
}

}  // namespace
}  // namespace kelvane
