// What the program shows of names it did not choose: marks that turn or hide
// the direction of text, in every place a name or a model is printed (the
// report's model, a folder run's lines on both streams, the lines of several
// inputs, a warning about an argument), shown as '?'; and a current folder
// that is gone, said in words.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

namespace kelvane {
namespace {

const std::string rlo = "\xE2\x80\xAE";   // U+202E, right-to-left override
const std::string fsi = "\xE2\x81\xA8";   // U+2068, first strong isolate
const std::string alm = "\xD8\x9C";       // U+061C, Arabic letter mark
const std::string lrm = "\xE2\x80\x8E";   // U+200E, left-to-right mark

TEST(shown_names_e2e, direction_marks_show_as_question_marks_wherever_names_are_printed) {
  test::temp_dir dir;
  const std::string folder = dir.path().string();
  const test::nef_file good = test::build_small_nef(2);
  std::vector<std::uint8_t> cut = good.bytes;
  cut.resize(good.data_offset + 4);
  const std::string good_name = "a" + rlo + "FEP.exe.NEF";  // would show as "aNEF.exe.PEF"
  const std::string cut_name = "b" + fsi + alm + ".NEF";
  test::write_file(dir.file(good_name), good.bytes);
  test::write_file(dir.file(cut_name), cut);

  // A folder run: the path lines, and the failed one on standard error.
  const test::program_result batch = test::run_kelvane({"-dir", folder}, folder);
  EXPECT_EQ(batch.out, folder + "/a?FEP.exe.NEF\n" + folder + "/b??.NEF\n");
  EXPECT_EQ(batch.err.rfind(folder + "/b??.NEF: false No.", 0), 0u) << batch;
  EXPECT_EQ(batch.err.find(rlo), std::string::npos);
  EXPECT_EQ(batch.err.find(fsi), std::string::npos);

  // Several inputs: their lines.
  test::remove_entries_not_in(dir.path(), {good_name, cut_name});
  const test::program_result several = test::run_kelvane({good_name, cut_name}, folder);
  EXPECT_EQ(several.out, batch.out);

  // The report's model.
  test::nef_layout layout;
  layout.model = "NIKON " + rlo + "07D" + lrm;
  layout.data = test::pack_12bit(test::small_mosaic(4));
  const test::nef_file marked = test::build_nef(layout);
  test::write_file(dir.file("m.NEF"), marked.bytes);
  const test::program_result single = test::run_kelvane({"m.NEF"}, folder);
  EXPECT_EQ(single.exit_code, 0) << single;
  EXPECT_EQ(single.out, test::success_report("NIKON ?07D?", 16, 8, marked.data_offset));

  // A warning about an argument passed over.
  const test::program_result warned = test::run_kelvane({"-q" + lrm, "m.NEF"}, folder);
  EXPECT_EQ(warned.err, "kelvane: \"-q?\" is not an option, passed over\n") << warned;
}

// A current folder that was removed while the program stood in it: a
// relative path cannot be found, and the run says why in words as well as
// its number; a full path is converted as ever, without that line.
TEST(shown_names_e2e, current_folder_that_is_gone_is_said_in_words) {
  test::temp_dir dir;
  const std::string gone = dir.file("gone");
  std::filesystem::create_directory(gone);
  test::write_file(dir.file("x.NEF"), test::build_small_nef(1).bytes);
  const auto run_in_gone = [&](const std::string& input) {
    return test::run_program("/bin/sh", {"-c", "cd \"$0\" && rmdir \"$0\" && exec \"$1\" \"$2\"", gone,
                                         test::kelvane_binary(), input},
                             dir.path().string());
  };
  const test::program_result relative = run_in_gone("x.NEF");
  EXPECT_EQ(relative.out, "false No.16777202\n");
  EXPECT_EQ(relative.err, "kelvane: the current folder cannot be found: No such file or directory\n");
  EXPECT_EQ(relative.exit_code, 1);
  std::filesystem::create_directory(gone);
  const test::program_result full = run_in_gone(dir.file("x.NEF"));
  EXPECT_EQ(full.exit_code, 0) << full;
  EXPECT_EQ(full.err, "");
  EXPECT_TRUE(test::file_exists(dir.file("x.NEF.TIF")));
}

}  // namespace
}  // namespace kelvane

#endif  // _WIN32
