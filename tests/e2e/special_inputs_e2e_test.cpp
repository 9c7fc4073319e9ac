// Inputs that are not regular files: a FIFO, a folder, a device. Each is
// "cannot open" (NEF 101, PEF 1, CRW 1) at once, alone or in a folder run,
// which goes on with its next entry. A FIFO with no writer must never be
// waited on, so every run here has a deadline: a fault shows as a killed
// run, not a hung suite.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/timed_run.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

constexpr auto deadline = std::chrono::seconds(20);

struct finished_run {
  bool finished = false;
  int exit_code = -1;
  std::string out, err;
};

// Runs the program with its two streams sent to files in dir, reads them back and removes them.
// Callers keep their inputs in a subfolder, so the capture files do not show up in the folder
// listings they check.
finished_run run_timed(const temp_dir& dir, const std::vector<std::string>& args) {
  const std::string out_path = dir.file("stdout.txt");
  const std::string err_path = dir.file("stderr.txt");
  const timed_result t = run_with_deadline(kelvane_binary(), args, out_path, err_path, deadline);
  finished_run r;
  r.finished = t.finished;
  r.exit_code = t.exit_code;
  const std::vector<std::uint8_t> out = read_file(out_path), err = read_file(err_path);
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
}

enum class kind { fifo, folder, dev_null, dev_zero };

// Makes the special file name in folder.
void make_special(const std::string& folder, const std::string& name, kind k) {
  const std::string path = folder + "/" + name;
  switch (k) {
    // Mode 0600 lets the owner read the FIFO, so a refusal is not down to permissions.
    case kind::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
    case kind::folder: fs::create_directory(path); break;
    // Creating a device node takes special rights, so a link to the real one is used; opening the
    // link reaches the device.
    case kind::dev_null: fs::create_symlink("/dev/null", path); break;
    // Reading this to its end never finishes, so a program that loaded the whole input first would
    // run into the deadline.
    case kind::dev_zero: fs::create_symlink("/dev/zero", path); break;
  }
}

TEST(special_inputs, are_refused_as_cannot_open_at_once) {
  const struct {
    const char* what;
    kind k;
    std::string name;
    const char* out;
  } cases[] = {
      {"FIFO NEF", kind::fifo, "a.NEF", "false No.101\n"},
      {"FIFO PEF", kind::fifo, "a.PEF", "false No.1\n"},
      {"FIFO CRW", kind::fifo, "a.CRW", "false No.1\n"},
      {"folder NEF", kind::folder, "x.NEF", "false No.101\n"},
      {"folder PEF", kind::folder, "x.pef", "false No.1\n"},
      {"folder CRW", kind::folder, "x.crw", "false No.1\n"},
      {"/dev/null NEF", kind::dev_null, "null.NEF", "false No.101\n"},
      {"/dev/zero NEF", kind::dev_zero, "zero.NEF", "false No.101\n"},
      {"/dev/zero PEF", kind::dev_zero, "zero.PEF", "false No.1\n"},
      {"/dev/zero CRW", kind::dev_zero, "zero.CRW", "false No.1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string shots = dir.file("shots");
    fs::create_directory(shots);
    make_special(shots, c.name, c.k);
    // Also with "-o", which a NEF uses and a PEF passes over.
    for (const bool named_output : {false, true}) {
      std::vector<std::string> args;
      if (named_output) args = {"-o", shots + "/named.TIF"};
      args.push_back(shots + "/" + c.name);
      const finished_run r = run_timed(dir, args);
      ASSERT_TRUE(r.finished) << "the run did not end";
      EXPECT_EQ(r.out, c.out);
      const bool pef = c.name.find("PEF") != std::string::npos || c.name.find("pef") != std::string::npos;
      // The reason: a folder is one the system names; a device or a FIFO
      // is refused by the program itself, without a system's reason.
      const std::string reason = "kelvane: " + shots + "/" + c.name + ": the input cannot be opened, or is not a file" +
                                 (c.k == kind::folder ? ": Is a directory\n" : "\n");
      EXPECT_EQ(r.err, (named_output && pef ? "kelvane: -o is ignored for a PEF file\n" : "") + reason);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(folder_names(shots), std::vector<std::string>{c.name});
    }
  }
}

TEST(special_inputs, batch_run_goes_on_past_them) {
  temp_dir dir;
  const std::string shots = dir.file("shots");
  fs::create_directory(shots);
  write_file(shots + "/b.NEF", build_small_nef(1).bytes);
  write_file(shots + "/f.NEF", build_small_nef(2).bytes);
  write_file(shots + "/z.NEF", build_small_nef(3).bytes);
  make_special(shots, "a.NEF", kind::fifo);
  make_special(shots, "c.NEF", kind::folder);
  make_special(shots, "d.PEF", kind::fifo);
  make_special(shots, "e.NEF", kind::dev_zero);
  make_special(shots, "g.NEF", kind::dev_null);
  make_special(shots, "h.pef", kind::folder);

  const finished_run r = run_timed(dir, {"-dir", shots});
  ASSERT_TRUE(r.finished) << "the run did not end";
  std::string lines, failures;
  for (const char* name : {"a.NEF", "b.NEF", "c.NEF", "d.PEF", "e.NEF", "f.NEF", "g.NEF", "h.pef", "z.NEF"})
    lines += shots + "/" + name + "\n";
  for (const auto& [name, status] : std::vector<std::pair<std::string, int>>{
           {"a.NEF", 101}, {"c.NEF", 101}, {"d.PEF", 1}, {"e.NEF", 101}, {"g.NEF", 101}, {"h.pef", 1}})
    failures += shots + "/" + name + ": false No." + std::to_string(status) + "\n";
  EXPECT_EQ(r.out, lines);
  EXPECT_EQ(without_failure_reasons(r.err), failures);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(folder_names(shots),
            (std::vector<std::string>{"a.NEF", "b.NEF", "b.NEF.TIF", "c.NEF", "d.PEF", "e.NEF", "f.NEF", "f.NEF.TIF",
                                      "g.NEF", "h.pef", "z.NEF", "z.NEF.TIF"}));
  EXPECT_EQ(read_file(shots + "/b.NEF.TIF"), small_nef_output(1));
  EXPECT_EQ(read_file(shots + "/f.NEF.TIF"), small_nef_output(2));
  EXPECT_EQ(read_file(shots + "/z.NEF.TIF"), small_nef_output(3));
}

}  // namespace
}  // namespace kelvane::test

#endif  // _WIN32
