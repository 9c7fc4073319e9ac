// The Windows build run for real (under Wine in the cross build): drive-letter
// paths, rooted paths on the current drive, "\\?\" paths, relative paths
// joined with "\" to the current directory, the "-o" naming rule and the
// batch run's lines.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// A small uncompressed NEF and the file that converting it with the default
// plane (odd rows, even columns) must give. Its layout is build_small_nef's
// (other samples), so the program reports it as small_nef_report says.
struct nef_case_data {
  nef_file nef;
  std::vector<std::uint8_t> expected_tif;
};

const nef_case_data& sample_nef() {
  static const nef_case_data data = [] {
    nef_layout shape;
    shape.width = 16;
    shape.height = 8;
    std::vector<std::uint16_t> mosaic(shape.width * shape.height);
    for (std::size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = static_cast<std::uint16_t>((i * 331 + 7) % 4096);
    shape.data = pack_12bit(mosaic);
    nef_case_data d;
    d.nef = build_nef(shape);
    d.expected_tif = expected_output_tiff(8, 4, mosaic_plane(mosaic, 16, 8, 1, 0));
    return d;
  }();
  return data;
}

TEST(windows_paths, the_folders_used_have_drive_letters) {
  temp_dir work;
  drive_z_folder z;
  const std::string c = work.path().string();
  const std::string d = z.text();
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(c.substr(1, 2), ":\\") << c;
  EXPECT_EQ(d.substr(0, 3), "Z:\\") << d;
  EXPECT_EQ(kelvane_binary().substr(0, 3), "Z:\\");
}

TEST(windows_paths, relative_input_is_joined_to_the_current_directory_and_named_beside_it) {
  temp_dir work;
  write_file(work.file("x.NEF"), sample_nef().nef.bytes);
  // Exactly as written: the console's text mode ends every line in "\r\n".
  const program_result r = run_program_exact(kelvane_binary(), {"x.NEF"}, work.path().string());
  EXPECT_EQ(r.exit_code, 0);
  std::string crlf_report;
  for (const std::string& line : small_nef_report(sample_nef().nef)) crlf_report += line + "\r\n";
  EXPECT_EQ(r.out, crlf_report);
  EXPECT_EQ(output_lines(r.out), small_nef_report(sample_nef().nef));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folder_names(work.path()), (std::vector<std::string>{"x.NEF", "x.NEF.TIF"}));
  EXPECT_EQ(read_file(work.file("x.NEF.TIF")), sample_nef().expected_tif);
}

TEST(windows_paths, output_names_follow_the_path_rule) {
  struct output_case {
    const char* name;
    std::vector<std::string> args;  // the input file last
    std::string written;            // name of the file expected in the current directory
  };
  drive_z_folder z;
  fs::create_directories(z.path() / "res");
  write_file(z.file("z.NEF"), sample_nef().nef.bytes);
  const std::string full_output = (z.path() / "res" / "a.tif").string();  // Z:\...\res\a.tif

  const output_case cases[] = {
      {"relative name gets .TIF", {"-o", "out", "x.NEF"}, "out.TIF"},
      {"a blank inside an argument", {"-o", "my out", "x.NEF"}, "my out.TIF"},
      {"mixed-case Tif is no TIF ending", {"-o", "a.Tif", "x.NEF"}, "a.Tif.TIF"},
      {"TIFF does not end in TIF", {"-o", "x.TIFF", "x.NEF"}, "x.TIFF.TIF"},
      // A leading "\" without a drive letter is rooted, on the current
      // folder's drive: "@" stands for the current folder without its drive.
      {"rooted paths are on the current drive", {"-o", "@\\sub\\b", "@\\x.NEF"}, "sub\\b.TIF"},
      {"rooted input only", {"@\\x.NEF"}, "x.NEF.TIF"},
      // "\\?\" before a full path: "?" stands for the current folder in that form.
      {"\\\\?\\ paths", {"-o", "?\\sub\\b.TIF", "?\\x.NEF"}, "sub\\b.TIF"},
      // Full paths on another drive: input and output name used as given.
      {"full paths with drive letters", {"-o", full_output, z.file("z.NEF")}, ""},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir work;
    write_file(work.file("x.NEF"), sample_nef().nef.bytes);
    fs::create_directories(work.path() / "sub");
    const std::string cwd = work.path().string();
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a[0] == '@') a = cwd.substr(2) + a.substr(1);
      if (a[0] == '?') a = "\\\\?\\" + cwd + a.substr(1);
    }
    const program_result r = run_kelvane(args, cwd);
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(output_lines(r.out), small_nef_report(sample_nef().nef));
    if (c.written.empty()) {
      EXPECT_EQ(folder_names(work.path()), (std::vector<std::string>{"sub", "x.NEF"}));
      EXPECT_EQ(folder_names(z.path() / "res"), std::vector<std::string>{"a.tif"});
      EXPECT_EQ(read_file(full_output), sample_nef().expected_tif);
      EXPECT_FALSE(file_exists(z.file("z.NEF.TIF")));
    } else {
      EXPECT_EQ(read_file(work.file(c.written)), sample_nef().expected_tif) << work.file(c.written);
      const bool in_sub = c.written.find('\\') != std::string::npos;
      EXPECT_EQ(folder_names(work.path()).size(), in_sub ? 2u : 3u);  // x.NEF, sub and at most the output
      EXPECT_EQ(folder_names(work.path() / "sub").size(), in_sub ? 1u : 0u);
    }
  }
}

TEST(windows_paths, batch_run_lines_join_folder_and_name_with_backslashes) {
  temp_dir work;
  const fs::path photos = work.path() / "photos";
  fs::create_directories(photos);
  for (const char* name : {"a.NEF", "b.nef", "c.Nef", "notes.txt"}) write_file((photos / name).string(), sample_nef().nef.bytes);

  const program_result r = run_kelvane({"-dir", "photos"}, work.path().string());
  EXPECT_EQ(r.exit_code, 0);
  const std::string folder = work.path().string() + "\\photos\\";
  EXPECT_EQ(output_lines(r.out), (std::vector<std::string>{folder + "a.NEF", folder + "b.nef"}));
  EXPECT_EQ(folder_names(photos),
            (std::vector<std::string>{"a.NEF", "a.NEF.TIF", "b.nef", "b.nef.TIF", "c.Nef", "notes.txt"}));
  EXPECT_EQ(read_file((photos / "a.NEF.TIF").string()), sample_nef().expected_tif);
  EXPECT_EQ(read_file((photos / "b.nef.TIF").string()), sample_nef().expected_tif);
}

TEST(windows_paths, batch_run_of_a_full_path_on_another_drive) {
  temp_dir work;
  drive_z_folder z;
  write_file(z.file("d.NEF"), sample_nef().nef.bytes);
  const program_result r = run_kelvane({"-dir", z.text()}, work.path().string());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(output_lines(r.out), std::vector<std::string>{z.text() + "\\d.NEF"});
  EXPECT_EQ(read_file(z.file("d.NEF.TIF")), sample_nef().expected_tif);
  EXPECT_EQ(folder_names(work.path()), std::vector<std::string>{});
}

// A folder run of a rooted folder, and of one in the "\\?\" form: each
// entry's line is the folder as given, "\" and its name.
TEST(windows_paths, batch_run_of_a_rooted_folder_and_a_long_form_folder) {
  temp_dir work;
  const fs::path photos = work.path() / "photos";
  fs::create_directories(photos);
  write_file((photos / "a.NEF").string(), sample_nef().nef.bytes);
  const std::string cwd = work.path().string();
  const struct {
    const char* name;
    std::string folder;  // as given
    std::string line;    // the entry's line
  } cases[] = {
      {"rooted", cwd.substr(2) + "\\photos", cwd + "\\photos\\a.NEF"},
      {"long form", "\\\\?\\" + cwd + "\\photos", "\\\\?\\" + cwd + "\\photos\\a.NEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const program_result r = run_kelvane({"-dir", c.folder}, cwd);
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(output_lines(r.out), std::vector<std::string>{c.line});
    EXPECT_EQ(read_file((photos / "a.NEF.TIF").string()), sample_nef().expected_tif);
    fs::remove(photos / "a.NEF.TIF");
  }
}

TEST(windows_paths, batch_run_tells_a_missing_folder_from_a_file) {
  temp_dir work;
  write_file(work.file("plain.NEF"), sample_nef().nef.bytes);
  const struct {
    std::string arg;
    int error;
  } cases[] = {{"missing", ENOENT}, {"plain.NEF", ENOTDIR}, {work.file("missing") + "\\deeper", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const program_result r = run_kelvane({"-dir", c.arg}, work.path().string());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("open directry error.: ") + std::strerror(c.error) + "\nkelvane: -dir \"" + c.arg +
                         "\": the folder cannot be opened: " + std::strerror(c.error) + "\n");
  }
  EXPECT_EQ(folder_names(work.path()), std::vector<std::string>{"plain.NEF"});
}

// A device's name (NUL, CON, PRN, AUX, COM1 to COM9, LPT1 to LPT9, in any
// case, with any extension) or a stream of another file ("out.TIF:ads")
// gives no file of its own: refused as an output that cannot be created
// (301), nothing written anywhere, and the plain file the stream would have
// gone into untouched. (A PEF's output is its input's name and ".TIF": an
// input of such a name is itself no file.)
TEST(windows_paths, device_names_and_streams_are_refused_as_outputs) {
  temp_dir work;
  write_file(work.file("x.NEF"), sample_nef().nef.bytes);
  write_file(work.file("out.TIF"), {'p', 'l', 'a', 'i', 'n'});
  const std::vector<std::string> before = folder_names(work.path());
  const struct {
    std::vector<std::string> args;
    const char* report;
  } cases[] = {
      {{"-o", "NUL.TIF", "x.NEF"}, "false No.301"},
      {{"-o", "CON.TIF", "x.NEF"}, "false No.301"},
      {{"-o", "con", "x.NEF"}, "false No.301"},  // "con.TIF"
      {{"-o", "Prn.tif", "x.NEF"}, "false No.301"},
      {{"-o", "aux.x.TIF", "x.NEF"}, "false No.301"},
      {{"-o", "COM1.TIF", "x.NEF"}, "false No.301"},
      {{"-o", "com9.TIF", "x.NEF"}, "false No.301"},
      {{"-o", "LPT1.TIF", "x.NEF"}, "false No.301"},
      {{"-o", "lpt9.TIF", "x.NEF"}, "false No.301"},
      {{"-o", "out.TIF:ads.TIF", "x.NEF"}, "false No.301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    const program_result r = run_kelvane(c.args, work.path().string());
    EXPECT_EQ(output_lines(r.out), std::vector<std::string>{c.report}) << r;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(folder_names(work.path()), before);
    EXPECT_EQ(read_file(work.file("out.TIF")), (std::vector<std::uint8_t>{'p', 'l', 'a', 'i', 'n'}));
  }
  // Names that only look like them are plain files.
  for (const char* name : {"NULL.TIF", "COM10.TIF", "ACON.TIF"}) {
    SCOPED_TRACE(name);
    const program_result r = run_kelvane({"-o", name, "x.NEF"}, work.path().string());
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(read_file(work.file(name)), sample_nef().expected_tif);
  }
}

}  // namespace
}  // namespace kelvane::test

#endif  // _WIN32
