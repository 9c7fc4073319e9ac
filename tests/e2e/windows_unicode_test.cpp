// Every name in full Unicode on Windows (under Wine in the cross build): the
// current folder, the input, full drive-letter paths, "-o", the batch folder
// and its entries, in Cyrillic, CJK, Greek, with accents and beyond the basic
// plane. Names Windows' ANSI code page would map to others (Ω to O) must each
// reach their own file. Limits count UTF-16 units, as Windows does.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "tests/support/console_text.h"
#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

const std::string cyrillic = "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE";                  // Фото
const std::string cjk = "\xE5\x86\x99\xE7\x9C\x9F";                               // 写真
const std::string greek = "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1";             // Ωμέγα
const std::string accents = "Caf\xC3\xA9 Cr\xC3\xA8me";                           // Café Crème
const std::string user = "\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9";  // Дмитрий
const std::string camera = "\xF0\x9F\x93\xB7";                                    // a surrogate pair
const std::string omega = "\xCE\xA9";                                             // Ω
const std::string omicron = "\xCE\x9F";                                           // Greek capital Ο

bool converted(const program_result& r) {
  const std::vector<std::string> lines = output_lines(r.out);
  return r.exit_code == 0 && lines.size() == 3 && lines[2] == "complete." && r.err.empty();
}

void make_folder(const std::string& path) { fs::create_directories(utf8_path(path)); }

const std::string unicode_names[] = {cyrillic, cjk, greek, accents, user, camera};

TEST(windows_unicode, names_as_current_folder_input_and_output) {
  for (const std::string& n : unicode_names) {
    SCOPED_TRACE(n);
    temp_dir work;
    const std::string base = utf8_string(work.path());
    const std::string folder = base + "\\" + n;  // the current folder
    make_folder(folder);
    write_file(folder + "\\" + n + ".NEF", build_small_nef(1).bytes);

    // Relative input in a Unicode current folder; the output beside it.
    program_result r = run_kelvane({n + ".NEF"}, folder);
    EXPECT_TRUE(converted(r)) << r;
    EXPECT_EQ(read_file(folder + "\\" + n + ".NEF.TIF"), small_nef_output(1));

    // Relative "-o" in that folder.
    r = run_kelvane({"-o", n + " out", n + ".NEF"}, folder);
    EXPECT_TRUE(converted(r)) << r;
    EXPECT_EQ(read_file(folder + "\\" + n + " out.TIF"), small_nef_output(1));

    // Full paths with a drive letter, on another drive than the current folder.
    drive_z_folder z;
    const std::string z_folder = z.text() + "\\" + n;
    make_folder(z_folder);
    write_file(z_folder + "\\" + n + ".nef", build_small_nef(2).bytes);
    r = run_kelvane({"-o", z_folder + "\\" + n + ".tif", z_folder + "\\" + n + ".nef"}, base);
    EXPECT_TRUE(converted(r)) << r;
    EXPECT_EQ(read_file(z_folder + "\\" + n + ".tif"), small_nef_output(2));
    r = run_kelvane({z_folder + "\\" + n + ".nef"}, folder);
    EXPECT_TRUE(converted(r)) << r;
    EXPECT_EQ(read_file(z_folder + "\\" + n + ".nef.TIF"), small_nef_output(2));

    EXPECT_EQ(folder_names(utf8_path(folder)),
              (std::vector<std::string>{n + " out.TIF", n + ".NEF", n + ".NEF.TIF"}));
    EXPECT_EQ(folder_names(utf8_path(z_folder)), (std::vector<std::string>{n + ".nef", n + ".nef.TIF", n + ".tif"}));
  }
}

TEST(windows_unicode, batch_folder_and_entries_print_as_utf8_bytes) {
  for (const std::string& n : unicode_names) {
    SCOPED_TRACE(n);
    temp_dir work;
    const std::string base = utf8_string(work.path());
    // The current folder is Unicode too, and the folder argument relative to it.
    const std::string cwd = base + "\\" + user;
    const std::string folder = cwd + "\\" + n;
    make_folder(folder);
    std::vector<std::string> entries = {n + ".NEF", cjk + n + ".nef", "a" + n + ".NEF"};
    for (std::size_t i = 0; i < entries.size(); ++i)
      write_file(folder + "\\" + entries[i], build_small_nef(static_cast<unsigned>(i + 3)).bytes);
    write_file(folder + "\\" + n + ".txt", {1, 2, 3});

    const program_result r = run_program_exact(kelvane_binary(), {"-dir", n}, cwd);
    std::vector<std::string> sorted = entries;
    std::sort(sorted.begin(), sorted.end());  // by bytes
    std::string expected;
    for (const std::string& e : sorted) expected += folder + "\\" + e + "\r\n";
    EXPECT_EQ(r.out, expected);  // exactly these UTF-8 bytes
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    for (std::size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(read_file(folder + "\\" + entries[i] + ".TIF"), small_nef_output(static_cast<unsigned>(i + 3)))
          << entries[i];

    // The same folder by its full path.
    const program_result full = run_program_exact(kelvane_binary(), {"-dir", folder}, base);
    EXPECT_EQ(full.out, expected);
  }
}

// Ω, and the Greek capital omicron, are "O" in the ANSI code page: each
// name must reach its own file, alone and in a batch.
TEST(windows_unicode, names_the_code_page_would_merge_stay_apart) {
  temp_dir work;
  const std::string folder = utf8_string(work.path()) + "\\shots";
  make_folder(folder);
  const std::vector<std::string> names = {"O.NEF", omicron + ".NEF", omega + ".NEF"};  // in byte order
  for (std::size_t i = 0; i < names.size(); ++i)
    write_file(folder + "\\" + names[i], build_small_nef(static_cast<unsigned>(10 + i)).bytes);

  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const program_result r = run_kelvane({names[i]}, folder);
    EXPECT_TRUE(converted(r)) << r;
    EXPECT_EQ(read_file(folder + "\\" + names[i] + ".TIF"), small_nef_output(static_cast<unsigned>(10 + i)));
  }
  for (const std::string& n : names) fs::remove(utf8_path(folder + "\\" + n + ".TIF"));
  ASSERT_EQ(folder_names(utf8_path(folder)), names);

  const program_result r = run_kelvane({"-gr", "-dir", "shots"}, utf8_string(work.path()));
  std::vector<std::string> lines;
  for (const std::string& n : names) lines.push_back(folder + "\\" + n);
  EXPECT_EQ(output_lines(r.out), lines);
  EXPECT_EQ(r.exit_code, 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::vector<std::uint16_t> m = small_mosaic(static_cast<unsigned>(10 + i));
    EXPECT_EQ(read_file(folder + "\\" + names[i] + ".TIF"), expected_output_tiff(8, 4, mosaic_plane(m, 16, 8, 0, 1)));
  }
}

// Path limits count UTF-16 units: 255 of them, whatever their UTF-8 length.
// A long Cyrillic folder (two bytes a letter) where the output's name ends
// exactly at the limit converts, though the usual temporary name there
// would pass the system's 259; one unit more is refused.
TEST(windows_unicode, limits_count_utf16_units) {
  temp_dir work;
  const std::string base = utf8_string(work.path());
  const std::string letter = "\xD0\x96";  // Ж
  std::string folder = base + "\\" + letter;
  while (path_length(folder, path_style::windows) + 1 + 60 + 1 + 9 + 2 <= 255) {
    std::string part;
    for (int i = 0; i < 60; ++i) part += letter;
    folder += "\\" + part;
  }
  while (path_length(folder, path_style::windows) + 1 + 9 < 255) folder += letter;
  make_folder(folder);
  const std::string input = folder + "\\x.NEF";
  ASSERT_EQ(path_length(input + ".TIF", path_style::windows), 255u);
  ASSERT_GT(input.size() + 4, 255u + 100u);  // far more bytes than units
  write_file(input, build_small_nef(20).bytes);

  program_result r = run_kelvane({input}, base);
  EXPECT_TRUE(converted(r)) << r;
  EXPECT_EQ(read_file(input + ".TIF"), small_nef_output(20));
  EXPECT_EQ(folder_names(utf8_path(folder)), (std::vector<std::string>{"x.NEF", "x.NEF.TIF"}));

  // "-o" at the limit and one unit over; an output name one over; an input one over.
  const std::string four = letter + letter + letter + letter;
  r = run_kelvane({"-o", "x" + four, input}, folder);  // x + 4 letters + ".TIF": 255 units
  EXPECT_TRUE(converted(r)) << r;
  EXPECT_EQ(read_file(folder + "\\x" + four + ".TIF"), small_nef_output(20));
  r = run_kelvane({"-o", "x" + four + letter, input}, folder);  // 256 units
  EXPECT_EQ(output_lines(r.out), std::vector<std::string>{"false No.16777202"});
  write_file(folder + "\\xy.NEF", build_small_nef(21).bytes);
  r = run_kelvane({"xy.NEF"}, folder);  // its output name 256 units: the writer's refusal
  EXPECT_EQ(output_lines(r.out), std::vector<std::string>{"false No.301"});
  r = run_kelvane({"xxxxxx.NEF"}, folder);  // 256 units
  EXPECT_EQ(output_lines(r.out), std::vector<std::string>{"false No.16777202"});
  EXPECT_EQ(folder_names(utf8_path(folder)),
            (std::vector<std::string>{"x.NEF", "x.NEF.TIF", "xy.NEF", "x" + four + ".TIF"}));

  // An output "tif" in a folder of 251 units: 255 in all, where the usual
  // temporary name would take 260 or more.
  const std::string folder_251 = folder + letter + letter + letter + letter + letter + letter;
  ASSERT_EQ(path_length(folder_251, path_style::windows), 251u);
  make_folder(folder_251);
  r = run_kelvane({"-o", "tif", input}, folder_251);
  EXPECT_TRUE(converted(r)) << r;
  EXPECT_EQ(read_file(folder_251 + "\\tif"), small_nef_output(20));
  EXPECT_EQ(folder_names(utf8_path(folder_251)), std::vector<std::string>{"tif"});
}

// Folders and devices are not files to read: 101, alone and in a batch,
// which goes on.
TEST(windows_unicode, folders_and_devices_cannot_be_opened) {
  temp_dir work;
  const std::string folder = utf8_string(work.path()) + "\\" + cyrillic;
  make_folder(folder + "\\c.NEF");
  make_folder(folder + "\\d.pef");
  write_file(folder + "\\b.NEF", build_small_nef(30).bytes);
  write_file(folder + "\\e.NEF", build_small_nef(31).bytes);
  const struct {
    std::string input;
    const char* out;
  } singles[] = {{"c.NEF", "false No.101"}, {"d.pef", "false No.1"}, {"NUL.NEF", "false No.101"}, {"CON.PEF", "false No.1"}};
  for (const auto& c : singles) {
    SCOPED_TRACE(c.input);
    const program_result r = run_kelvane({c.input}, folder);
    EXPECT_EQ(output_lines(r.out), std::vector<std::string>{c.out});
    EXPECT_EQ(r.exit_code, 1);
  }
  const program_result r = run_kelvane({"-dir", cyrillic}, utf8_string(work.path()));
  EXPECT_EQ(output_lines(r.out), (std::vector<std::string>{folder + "\\b.NEF", folder + "\\c.NEF", folder + "\\d.pef",
                                                           folder + "\\e.NEF"}));
  EXPECT_EQ(output_lines(without_failure_reasons(r.err)),
            (std::vector<std::string>{folder + "\\c.NEF: false No.101", folder + "\\d.pef: false No.1"}));
  EXPECT_EQ(read_file(folder + "\\b.NEF.TIF"), small_nef_output(30));
  EXPECT_EQ(read_file(folder + "\\e.NEF.TIF"), small_nef_output(31));
}

// A drive whose root holds nothing (mapped by the CTest setup): a folder run
// of it prints nothing and succeeds, not the folder error.
TEST(windows_unicode, empty_drive_root_is_an_empty_folder_run) {
  const std::string root = KELVANE_EMPTY_DRIVE "\\";
  if (!fs::exists(utf8_path(root))) GTEST_SKIP() << root << " is not mapped to an empty folder";
  temp_dir work;
  const program_result r = run_kelvane({"-dir", root}, utf8_string(work.path()));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

// An earlier output another program keeps open for good (here: this test)
// cannot be replaced: after the retries the run fails as one whose output
// cannot be created (301), the earlier file unchanged and no temporary file
// left.
TEST(windows_unicode, an_output_held_open_for_good_fails_cleanly) {
  temp_dir work;
  const std::string folder = utf8_string(work.path()) + "\\" + greek;
  make_folder(folder);
  write_file(folder + "\\a.NEF", build_small_nef(40).bytes);
  write_file(folder + "\\a.NEF.TIF", {'o', 'l', 'd'});
  std::FILE* keep = open_regular_file((folder + "\\a.NEF.TIF").c_str());  // no delete sharing
  ASSERT_NE(keep, nullptr);
  const program_result r = run_kelvane({"a.NEF"}, folder);
  std::fclose(keep);
  EXPECT_EQ(output_lines(r.out), std::vector<std::string>{"false No.301"});
  EXPECT_EQ(read_file(folder + "\\a.NEF.TIF"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(folder_names(utf8_path(folder)), (std::vector<std::string>{"a.NEF", "a.NEF.TIF"}));
}

}  // namespace
}  // namespace kelvane::test

#endif  // _WIN32
