// The program's outputs as a user meets them, with the built program run in
// a child process: a report that cannot be written, an earlier output that
// must not be replaced, a folder where the output should go, a file-size
// limit, and runs cut short by a signal while the output is being written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/expected_tiff.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

#ifndef _WIN32

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace kelvane {
namespace {

constexpr uid_t nobody = 65534;

enum class stdout_kind { file, closed, full };

// How the child runs the program.
struct launch {
  std::vector<std::string> args;
  std::string cwd;
  stdout_kind out = stdout_kind::file;
  bool as_nobody = false;  // when the suite runs as root: as user and group 65534
  std::string program;     // the program to run; empty: the built one
  rlim_t file_size_limit = RLIM_INFINITY;
  int ignored_signal = 0;  // left ignored for the program, as nohup does
};

struct outcome {
  int exit_code = -1;  // -1 unless the program exited
  int signal = 0;      // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// A running program; its standard output and error go to files.
class running_program {
 public:
  explicit running_program(const launch& l) {
    const std::string out_path = capture_.file("stdout");
    const std::string err_path = capture_.file("stderr");
    // The program and its arguments are made ready here, as nothing that
    // allocates may run in the child.
    const std::string program = l.program.empty() ? test::kelvane_binary() : l.program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ != 0) return;
    // The child: only calls that are safe after fork, then the program.
    const int null_fd = open("/dev/null", O_RDONLY);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int out_fd = -1;
    if (l.out == stdout_kind::file) out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (l.out == stdout_kind::full) out_fd = open("/dev/full", O_WRONLY);
    if (null_fd < 0 || err_fd < 0 || (l.out != stdout_kind::closed && out_fd < 0)) _exit(126);
    dup2(null_fd, 0);
    dup2(err_fd, 2);
    if (out_fd >= 0)
      dup2(out_fd, 1);
    else
      close(1);
    close(null_fd);
    close(err_fd);
    if (out_fd > 2) close(out_fd);
    // The program starts as a shell would start it: default signal actions
    // and nothing blocked, unless the case says otherwise.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    if (l.ignored_signal != 0) signal(l.ignored_signal, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (l.file_size_limit != RLIM_INFINITY) {
      const rlimit lim{l.file_size_limit, l.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    if (l.as_nobody && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
    }
    if (chdir(l.cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ~running_program() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;

  pid_t pid() const { return pid_; }

  // True once the program has ended (without waiting for it).
  bool ended() {
    int status = 0;
    if (reaped_ || waitpid(pid_, &status, WNOHANG) != pid_) return reaped_;
    take(status);
    return true;
  }

  // Stops the program; false when it ended first.
  bool stop() {
    kill(pid_, SIGSTOP);
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    take(status);
    return false;
  }

  outcome wait() {
    int status = 0;
    if (!reaped_ && waitpid(pid_, &status, 0) == pid_) take(status);
    outcome o = result_;
    o.out = test::read_text(capture_.file("stdout"));
    o.err = test::read_text(capture_.file("stderr"));
    return o;
  }

 private:
  void take(int status) {
    reaped_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
  }
  test::temp_dir capture_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  outcome result_;
};

outcome run(const launch& l) {
  running_program p(l);
  return p.wait();
}

std::vector<std::uint16_t> ramp(std::size_t n) {
  std::vector<std::uint16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>((i * 37) & 0xFFF);
  return v;
}

// An uncompressed NEF of w x h pixels whose samples are ramp(w * h).
std::vector<std::uint8_t> uncompressed_nef(std::uint32_t w, std::uint32_t h) {
  test::nef_layout layout;
  layout.width = w;
  layout.height = h;
  layout.compression = 1;
  layout.data = test::pack_12bit(ramp(std::size_t{w} * h));
  return test::build_nef(layout).bytes;
}

std::vector<std::uint8_t> packed_pef(std::uint32_t w, std::uint32_t h) {
  return test::build_pef(true, w, h, test::pack_12bit(ramp(std::size_t{w} * h)));
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool has_temporary_file(const std::filesystem::path& folder) {
  for (const std::string& name : test::folder_names(folder))
    if (name.rfind("~", 0) == 0) return true;
  return false;
}

const std::string cannot_write = "kelvane: standard output cannot be written";

// Whether user and group 65534 may run program in folder and create files
// there: a child drops to that user and asks.
bool nobody_may_run_in(const std::string& program, const std::string& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
    _exit(access(program.c_str(), X_OK) == 0 && access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class output_safety_e2e : public ::testing::Test {
 protected:
  std::string cwd() const { return dir_.path().string(); }
  // Lets user 65534 create and remove files in the test folder.
  void open_folder_to_all() { ASSERT_EQ(chmod(cwd().c_str(), 0777), 0); }
  // When the suite runs as root, a copy of the program that user 65534 can
  // run: the build folder may lie where only root can reach it (a clone in
  // /root, or in a folder made by mktemp -d). The copy goes into a folder of
  // its own in the test folder. Empty when the built program is run as it
  // is. Sets skip_reason_ when user 65534 cannot reach the test folder
  // either (a folder above it closed to other users).
  std::string program_for_nobody() {
    if (geteuid() != 0) return std::string();
    const std::filesystem::path copy_dir = dir_.path() / "program";
    std::filesystem::create_directories(copy_dir);
    const std::filesystem::path copy = copy_dir / "kelvane";
    std::filesystem::copy_file(test::kelvane_binary(), copy, std::filesystem::copy_options::overwrite_existing);
    if (chmod(copy_dir.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0 ||
        !nobody_may_run_in(copy.string(), cwd()))
      skip_reason_ = "user 65534 cannot reach " + cwd() +
                     ": a folder above it is closed to other users (set TMPDIR to a folder they can reach)";
    return copy.string();
  }
  test::temp_dir dir_;
  std::string skip_reason_;
};

// When the report cannot be written the run fails, in every mode, with the
// same line on standard error; the output file the run wrote stays,
// complete.
TEST_F(output_safety_e2e, report_that_cannot_be_written_fails_the_run) {
  test::write_file(dir_.file("a.NEF"), uncompressed_nef(8, 4));
  const std::vector<std::uint8_t> expected_tiff = test::expected_output_tiff(8, 4, ramp(32));
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exit_code_when_written;  // with standard output going to a file
    bool converts;
    bool says_nothing_else;  // the error stream holds that one line alone
  } cases[] = {
      {"conversion", {"-a", "a.NEF"}, 0, true, true},
      {"failure report", {"missing.NEF"}, 1, false, false},  // its reason comes first
      {"usage text", {}, 0, false, true},
      {"folder run", {"-a", "-dir", "."}, 0, true, false},
      {"several inputs", {"-a", "a.NEF", "missing.NEF"}, 1, true, false},
      {"version", {"--version"}, 0, false, true},
  };
  // The line for each kind of standard output, the same in every mode.
  std::string closed_line, full_line;
  for (const auto& c : cases) {
    for (const stdout_kind kind : {stdout_kind::file, stdout_kind::closed, stdout_kind::full}) {
      SCOPED_TRACE(std::string(c.what) + (kind == stdout_kind::file ? " to a file" : kind == stdout_kind::closed ? " closed" : " full"));
      std::filesystem::remove(dir_.file("a.NEF.TIF"));
      launch l;
      l.args = c.args;
      l.cwd = cwd();
      l.out = kind;
      const outcome o = run(l);
      if (kind == stdout_kind::file) {
        EXPECT_EQ(o.exit_code, c.exit_code_when_written);
        EXPECT_EQ(o.err.find(cannot_write), std::string::npos);
        EXPECT_FALSE(o.out.empty());
      } else {
        EXPECT_EQ(o.exit_code, 1);
        const std::size_t at = o.err.find(cannot_write);
        ASSERT_NE(at, std::string::npos) << o.err;
        // One line of its own.
        EXPECT_TRUE(at == 0 || o.err[at - 1] == '\n');
        EXPECT_EQ(o.err.find('\n', at), o.err.size() - 1);
        std::string& first = kind == stdout_kind::closed ? closed_line : full_line;
        if (first.empty()) first = o.err.substr(at);
        EXPECT_EQ(o.err.substr(at), first);
        if (c.says_nothing_else) {
          EXPECT_EQ(at, 0u) << o.err;
        }
      }
      if (c.converts) {
        EXPECT_EQ(test::read_file(dir_.file("a.NEF.TIF")), expected_tiff);
      } else {
        EXPECT_FALSE(test::file_exists(dir_.file("a.NEF.TIF")));
      }
      EXPECT_FALSE(has_temporary_file(dir_.path()));
    }
  }
}

// A read-only earlier output, and a folder in the output's place, are refused
// as creating the file would be: NEF 301, PEF 101, nothing written, nothing
// left behind. Run as an ordinary user (root may write read-only files).
TEST_F(output_safety_e2e, read_only_output_or_folder_in_its_place_is_refused) {
  test::write_file(dir_.file("a.NEF"), uncompressed_nef(8, 4));
  test::write_file(dir_.file("p.PEF"), packed_pef(8, 4));
  open_folder_to_all();
  const std::string program = program_for_nobody();
  if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* output;
    const char* report;
  } cases[] = {
      {"NEF", {"-a", "a.NEF"}, "a.NEF.TIF", "false No.301\n"},
      {"NEF named with -o", {"-o", "named.tif", "a.NEF"}, "named.tif", "false No.301\n"},
      {"PEF", {"p.PEF"}, "p.PEF.TIF", "false No.101\n"},
  };
  for (const auto& c : cases) {
    for (const bool folder : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (folder ? ", a folder" : ", a read-only file"));
      const std::string out = dir_.file(c.output);
      if (folder) {
        std::filesystem::create_directory(out);
        test::write_file(out + "/inside", earlier);
      } else {
        test::write_file(out, earlier);
        ASSERT_EQ(chmod(out.c_str(), 0444), 0);
      }
      std::vector<std::string> before = test::folder_names(dir_.path());
      launch l;
      l.args = c.args;
      l.cwd = cwd();
      l.as_nobody = true;
      l.program = program;
      const outcome o = run(l);
      EXPECT_EQ(o.out, c.report);
      EXPECT_EQ(o.exit_code, 1);
      EXPECT_EQ(test::folder_names(dir_.path()), before);
      if (folder) {
        EXPECT_TRUE(std::filesystem::is_directory(out));
        EXPECT_EQ(test::read_file(out + "/inside"), earlier);
      } else {
        EXPECT_EQ(test::read_file(out), earlier);
        EXPECT_EQ(mode_of(out), 0444u);
      }
      std::filesystem::remove_all(out);
    }
  }
}

// In a sticky folder (as /tmp is) another user's link or file in the
// output's place cannot be replaced by this user: refused as an output that
// cannot be created (301, PEF 101) before any output is made, and the link
// and what it leads to stay; this user's own link there is replaced. Run as
// root, the program as user 65534, the entries owned by user 65533.
TEST_F(output_safety_e2e, sticky_folder_link_of_another_user_is_refused_at_once) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as one user among entries of another";
  test::write_file(dir_.file("a.NEF"), uncompressed_nef(8, 4));
  test::write_file(dir_.file("p.PEF"), packed_pef(8, 4));
  test::write_file(dir_.file("kept"), {'k', 'e', 'p', 't'});
  ASSERT_EQ(chmod(cwd().c_str(), 01777), 0);
  const std::string program = program_for_nobody();
  if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  constexpr uid_t other_user = 65533;
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* output;
    uid_t owner;
    const char* report;
  } cases[] = {
      {"NEF, another user's link", {"-a", "a.NEF"}, "a.NEF.TIF", other_user, "false No.301\n"},
      {"NEF -o, another user's link", {"-o", "named.tif", "a.NEF"}, "named.tif", other_user, "false No.301\n"},
      {"PEF, another user's link", {"p.PEF"}, "p.PEF.TIF", other_user, "false No.101\n"},
      {"folder run, another user's link", {"-dir", "."}, "a.NEF.TIF", other_user, nullptr},
      {"NEF, the user's own link", {"-a", "a.NEF"}, "a.NEF.TIF", nobody, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::remove_entries_not_in(dir_.path(), {"a.NEF", "p.PEF", "kept", "program"});
    const std::string out = dir_.file(c.output);
    ASSERT_EQ(symlink(dir_.file("kept").c_str(), out.c_str()), 0);
    ASSERT_EQ(lchown(out.c_str(), c.owner, c.owner), 0);
    const std::vector<std::string> before = test::folder_names(dir_.path());
    launch l;
    l.args = c.args;
    l.cwd = cwd();
    l.as_nobody = true;
    l.program = program;
    const outcome o = run(l);
    EXPECT_EQ(test::read_file(dir_.file("kept")), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
    if (c.owner == nobody) {
      EXPECT_EQ(o.exit_code, 0) << o.err;
      EXPECT_FALSE(std::filesystem::is_symlink(out));
      EXPECT_EQ(test::read_file(out), test::expected_output_tiff(8, 4, ramp(32)));
      continue;
    }
    EXPECT_EQ(o.exit_code, 1);
    if (c.report != nullptr) {
      EXPECT_EQ(o.out, c.report);
      EXPECT_EQ(test::folder_names(dir_.path()), before);
    } else {
      // The folder run: the NEF's line fails with 301, the PEF converts.
      EXPECT_EQ(o.out, cwd() + "/./a.NEF\n" + cwd() + "/./p.PEF\n");
      const std::string a = cwd() + "/./a.NEF";
      EXPECT_EQ(o.err, a + ": false No.301\nkelvane: " + a + ": the output cannot be created (" + a +
                           ".TIF): Operation not permitted\n");
    }
    struct stat st;
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_uid, other_user);
  }
}

// A link in the output's place is replaced by the new output, which takes
// the default permissions whatever the link leads to; what it leads to is
// neither written nor changed.
TEST_F(output_safety_e2e, link_in_the_output_place_passes_no_permissions_on) {
  test::write_file(dir_.file("a.NEF"), uncompressed_nef(8, 4));
  test::write_file(dir_.file("p.PEF"), packed_pef(8, 4));
  const mode_t mask = umask(0);
  umask(mask);
  test::temp_dir elsewhere;
  for (const char* input : {"a.NEF", "p.PEF"}) {
    for (const mode_t target_mode : {mode_t{0777}, mode_t{0640}, mode_t{0400}}) {
      SCOPED_TRACE(std::string(input) + " link to a file of mode " + std::to_string(target_mode));
      const std::string out = dir_.file(std::string(input) + ".TIF");
      const std::string target = elsewhere.file("target");
      std::filesystem::remove(out);
      std::filesystem::remove(target);
      test::write_file(target, {7, 7});
      ASSERT_EQ(chmod(target.c_str(), target_mode), 0);
      ASSERT_EQ(symlink(target.c_str(), out.c_str()), 0);
      launch l;
      l.args = {input};
      l.cwd = cwd();
      const outcome o = run(l);
      EXPECT_EQ(o.exit_code, 0) << o.err;
      EXPECT_FALSE(std::filesystem::is_symlink(out));
      EXPECT_EQ(test::read_file(out).size(), 162u + 2 * 4 * 2);
      EXPECT_EQ(mode_of(out), 0666 & ~mask);
      EXPECT_EQ(mode_of(target), target_mode);
      ASSERT_EQ(chmod(target.c_str(), 0600), 0);
      EXPECT_EQ(test::read_file(target), (std::vector<std::uint8_t>{7, 7}));
    }
  }
}

// What the effective user may do decides: root may replace a read-only
// file, and the new file keeps the read-only bits.
TEST_F(output_safety_e2e, root_replaces_a_read_only_output) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  test::write_file(dir_.file("a.NEF"), uncompressed_nef(8, 4));
  test::write_file(dir_.file("a.NEF.TIF"), {1, 2, 3});
  ASSERT_EQ(chmod(dir_.file("a.NEF.TIF").c_str(), 0444), 0);
  launch l;
  l.args = {"-a", "a.NEF"};
  l.cwd = cwd();
  const outcome o = run(l);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(test::read_file(dir_.file("a.NEF.TIF")), test::expected_output_tiff(8, 4, ramp(32)));
  EXPECT_EQ(mode_of(dir_.file("a.NEF.TIF")), 0444u);
}

// A replaced output keeps the earlier file's permission bits; a new one gets
// what the user's file-creation mask allows.
TEST_F(output_safety_e2e, replaced_output_keeps_its_permission_bits) {
  test::write_file(dir_.file("a.NEF"), uncompressed_nef(8, 4));
  test::write_file(dir_.file("p.PEF"), packed_pef(8, 4));
  const mode_t mask = umask(0);
  umask(mask);
  for (const char* input : {"a.NEF", "p.PEF"}) {
    const std::string out = dir_.file(std::string(input) + ".TIF");
    for (const mode_t earlier_mode : {mode_t{0}, mode_t{0604}, mode_t{0640}, mode_t{0600}, mode_t{0666}}) {
      SCOPED_TRACE(std::string(input) + " earlier mode " + std::to_string(earlier_mode));
      std::filesystem::remove(out);
      if (earlier_mode != 0) {
        test::write_file(out, {9, 9, 9});
        ASSERT_EQ(chmod(out.c_str(), earlier_mode), 0);
      }
      launch l;
      l.args = {input};
      l.cwd = cwd();
      const outcome o = run(l);
      EXPECT_EQ(o.exit_code, 0);
      EXPECT_EQ(test::read_file(out).size(), 162u + 2 * 4 * 2);
      EXPECT_EQ(mode_of(out), earlier_mode != 0 ? earlier_mode : (0666 & ~mask));
    }
  }
}

// Under a file-size limit the writes fail like any other write: 302 (PEF
// 102), no temporary file left, the earlier output byte for byte as it was.
TEST_F(output_safety_e2e, file_size_limit_is_an_ordinary_write_failure) {
  test::write_file(dir_.file("a.NEF"), uncompressed_nef(256, 256));
  test::write_file(dir_.file("p.PEF"), packed_pef(512, 512));
  const struct {
    const char* input;
    const char* report;
  } cases[] = {{"a.NEF", "false No.302\n"}, {"p.PEF", "false No.102\n"}};
  std::vector<std::uint8_t> earlier(5000);
  for (std::size_t i = 0; i < earlier.size(); ++i) earlier[i] = static_cast<std::uint8_t>(i * 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string out = dir_.file(std::string(c.input) + ".TIF");
    test::write_file(out, earlier);
    const std::vector<std::string> before = test::folder_names(dir_.path());
    launch l;
    l.args = {"-a", c.input};
    l.cwd = cwd();
    l.file_size_limit = 64 * 1024;  // the output needs 128 KiB and more
    const outcome o = run(l);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.out, c.report);
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_EQ(test::read_file(out), earlier);
    EXPECT_EQ(test::folder_names(dir_.path()), before);
  }
}

#ifdef __linux__

// Runs that a signal cuts short while the output is being written. The
// input is large, so that writing the output takes a while; the program is
// stopped as soon as its temporary file appears, and the signal is sent
// while it stands still with that file in place. A run that finished before
// it could be stopped proves nothing and is tried again.
class interrupted_run : public ::testing::Test {
 protected:
  static constexpr std::uint32_t width = 6000;
  static constexpr std::uint32_t height = 4000;

  static void SetUpTestSuite() {
    folder_ = new test::temp_dir;
    test::nef_layout layout;
    layout.width = width;
    layout.height = height;
    layout.compression = 1;
    layout.data.resize(std::size_t{width} * height * 3 / 2);
    for (std::size_t i = 0; i < layout.data.size(); ++i) layout.data[i] = static_cast<std::uint8_t>(i * 37 + (i >> 13));
    test::write_file(folder_->file("big.NEF"), test::build_nef(layout).bytes);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override { reset_folder(); }

  // The input, and an earlier output to keep safe.
  void reset_folder() {
    test::remove_entries_not_in(folder_->path(), {"big.NEF"});
    earlier_.resize(4096);
    for (std::size_t i = 0; i < earlier_.size(); ++i) earlier_[i] = static_cast<std::uint8_t>(i * 13 + 5);
    test::write_file(out(), earlier_);
  }

  static std::string out() { return folder_->file("big.NEF.TIF"); }

  // Whether the program pid holds a file without a name in the folder: the
  // output it writes where the file system takes such files, which the
  // system shows as "<folder>/#<number> (deleted)".
  static bool holds_unnamed_file(pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
      const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if (!ec && target.rfind(folder_->path().string() + "/#", 0) == 0) return true;
    }
    return false;
  }

  // Starts the program and stops it once its temporary file exists (named,
  // or held without a name); then sends sig and lets it go on. False when
  // the program ended before it could be stopped (the machine let it finish
  // first): the folder is then set up again for another try.
  bool interrupt_once(const std::vector<std::string>& args, int sig, int ignored_signal, outcome* result) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, folder_->path().c_str(), IN_CREATE), 0);
    launch l;
    l.args = args;
    l.cwd = folder_->path().string();
    l.ignored_signal = ignored_signal;
    running_program p(l);
    bool seen = false;
    bool unnamed = false;
    while (!seen) {
      pollfd pfd{watch, POLLIN, 0};
      // The wait is bounded only so that a program that ends without ever
      // creating the file is noticed, and an unnamed file is looked for;
      // nothing depends on its length.
      if (poll(&pfd, 1, 2) <= 0) {
        if (holds_unnamed_file(p.pid())) {
          seen = unnamed = true;
          break;
        }
        if (p.ended()) break;
        continue;
      }
      alignas(inotify_event) char buf[4096];
      const ssize_t n = read(watch, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        const std::string name = e->len != 0 ? e->name : "";
        if (name.rfind("~kv", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".part") seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    close(watch);
    if (!seen) {
      ADD_FAILURE() << "the program ended without a temporary file";
      *result = p.wait();
      return true;
    }
    if (!p.stop() || !(unnamed ? holds_unnamed_file(p.pid()) : has_temporary_file(folder_->path()))) {
      p.wait();
      reset_folder();
      return false;
    }
    kill(p.pid(), sig);
    kill(p.pid(), SIGCONT);
    *result = p.wait();
    return true;
  }

  outcome interrupt(const std::vector<std::string>& args, int sig, int ignored_signal = 0) {
    outcome o;
    int tries = 1;
    while (!interrupt_once(args, sig, ignored_signal, &o) && tries < 20) ++tries;
    EXPECT_LT(tries, 20) << "the program always finished before it could be stopped";
    return o;
  }

  static test::temp_dir* folder_;
  std::vector<std::uint8_t> earlier_;
};

test::temp_dir* interrupted_run::folder_ = nullptr;

TEST_F(interrupted_run, signal_removes_the_temporary_file_and_ends_the_run) {
  const struct {
    int sig;
    std::vector<std::string> args;
  } cases[] = {
      {SIGINT, {"-a", "big.NEF"}},  {SIGTERM, {"-a", "big.NEF"}}, {SIGHUP, {"-a", "big.NEF"}},
      {SIGPIPE, {"-a", "big.NEF"}}, {SIGINT, {"-a", "-dir", "."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " " + c.args.back());
    reset_folder();
    const outcome o = interrupt(c.args, c.sig);
    EXPECT_EQ(o.signal, c.sig);  // ended as the signal ends a program
    EXPECT_EQ(o.exit_code, -1);
    EXPECT_EQ(test::folder_names(folder_->path()), (std::vector<std::string>{"big.NEF", "big.NEF.TIF"}));
    EXPECT_EQ(test::read_file(out()), earlier_);
  }
}

// A signal the program was started with ignored (nohup) stays ignored: the
// run goes on and completes.
TEST_F(interrupted_run, ignored_signal_stays_ignored) {
  const outcome o = interrupt({"-a", "big.NEF"}, SIGHUP, SIGHUP);
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(std::filesystem::file_size(out()), 162u + 2u * width * height);
  std::vector<std::uint8_t> header(162);
  std::FILE* f = std::fopen(out().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(header.data(), 1, header.size(), f), header.size());
  std::fclose(f);
  const std::vector<std::uint8_t> expected = test::expected_output_tiff(width, height, {});
  EXPECT_EQ(header, std::vector<std::uint8_t>(expected.begin(), expected.begin() + 162));
  EXPECT_EQ(test::folder_names(folder_->path()), (std::vector<std::string>{"big.NEF", "big.NEF.TIF"}));
}

#endif  // __linux__

}  // namespace
}  // namespace kelvane

#endif  // _WIN32
