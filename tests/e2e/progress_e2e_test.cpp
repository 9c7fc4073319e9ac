// The folder run as a person at a terminal sees it, and as a script sees it
// through pipes: the program runs with its standard streams on a
// pseudo-terminal, pipes or files.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/console_text.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/run_program.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Starts the program with standard input from /dev/null and standard
// output and error on the given descriptors.
pid_t spawn(const std::vector<std::string>& args, const std::string& cwd, int out_fd, int err_fd) {
  const std::string program = test::kelvane_binary();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int wait_exit_code(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Reads every descriptor until its writers are gone (a terminal's master
// side then answers EIO).
std::vector<std::string> drain(const std::vector<int>& fds) {
  std::vector<std::string> data(fds.size());
  std::vector<bool> open(fds.size(), true);
  for (;;) {
    std::vector<pollfd> polled;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!open[i]) continue;
      polled.push_back({fds[i], POLLIN, 0});
      which.push_back(i);
    }
    if (polled.empty()) return data;
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return data;
    }
    for (std::size_t k = 0; k < polled.size(); ++k) {
      if (polled[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(polled[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        data[which[k]].append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open[which[k]] = false;
      }
    }
  }
}

enum class sink { file, pipe, terminal };

struct attached_result {
  int exit_code = -1;
  std::string out;       // standard output, when not on the terminal
  std::string err;       // standard error, when not on the terminal
  std::string terminal;  // what the terminal received
};

// Runs the program with standard output and error each on a file, a pipe
// or one pseudo-terminal of the given width (both on the same one when both
// are on a terminal). The terminal passes bytes through unchanged.
attached_result run_attached(const std::vector<std::string>& args, const std::string& cwd, sink out_sink, sink err_sink,
                             unsigned short columns = 200) {
  attached_result result;
  test::temp_dir capture;
  int terminal = -1, terminal_side = -1;
  if (out_sink == sink::terminal || err_sink == sink::terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return result;
    terminal_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    if (terminal_side < 0) return result;
    termios mode{};
    tcgetattr(terminal_side, &mode);
    cfmakeraw(&mode);
    tcsetattr(terminal_side, TCSANOW, &mode);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    ioctl(terminal, TIOCSWINSZ, &size);
  }
  // One descriptor the child writes to and, for a pipe, the end the test reads.
  const auto open_sink = [&](sink s, const std::string& file, int* read_end) {
    *read_end = -1;
    if (s == sink::terminal) return dup(terminal_side);
    if (s == sink::file) return open(capture.file(file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int ends[2];
    if (pipe(ends) != 0) return -1;
    *read_end = ends[0];
    return ends[1];
  };
  int out_read = -1, err_read = -1;
  const int out_fd = open_sink(out_sink, "stdout", &out_read);
  const int err_fd = open_sink(err_sink, "stderr", &err_read);
  const pid_t pid = spawn(args, cwd, out_fd, err_fd);
  close(out_fd);
  close(err_fd);
  if (terminal_side >= 0) close(terminal_side);

  std::vector<int> reading;
  for (const int fd : {terminal, out_read, err_read})
    if (fd >= 0) reading.push_back(fd);
  const std::vector<std::string> data = drain(reading);
  std::size_t k = 0;
  if (terminal >= 0) result.terminal = data[k++];
  if (out_read >= 0) result.out = data[k++];
  if (err_read >= 0) result.err = data[k++];
  for (const int fd : reading) close(fd);
  result.exit_code = pid > 0 ? wait_exit_code(pid) : -1;
  if (out_sink == sink::file) result.out = test::read_text(capture.file("stdout"));
  if (err_sink == sink::file) result.err = test::read_text(capture.file("stderr"));
  return result;
}

// What a terminal shows after the bytes: "\r" goes back to the start of
// the line, "\n" starts the next; trailing blanks are not seen.
std::vector<std::string> screen_lines(const std::string& bytes) {
  std::vector<std::string> rows(1);
  std::size_t column = 0;
  for (const char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      rows.emplace_back();
      column = 0;
    } else {
      std::string& row = rows.back();
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// The parts of the bytes that the terminal overdraws: text between line
// starts that no line end follows.
std::vector<std::string> overdrawn_parts(const std::string& bytes) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : bytes) {
    if (c == '\r') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else if (c == '\n') {
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::vector<std::uint8_t> good_nef(unsigned seed, std::uint32_t width = 64, std::uint32_t height = 48) {
  test::compressed_nef_plan plan;
  plan.width = width;
  plan.height = height;
  plan.samples = test::make_camera_scene(width, height, seed, 20);
  return test::build_compressed_nef(plan).bytes;
}

struct progress_folder {
  test::temp_dir dir;
  std::string cwd = fs::canonical(dir.path()).string();
  std::string shots = cwd + "/shots";
  std::vector<std::string> originals;

  // Eight raw entries, two of them failing, and three other entries.
  progress_folder() {
    fs::create_directory(shots);
    for (unsigned i = 0; i < 6; ++i) put("DSC_000" + std::to_string(i) + ".NEF", good_nef(i));
    put("DSC_0006.NEF", {'h', 'e', 'l', 'l', 'o'});
    put("DSC_0007.PEF", {'M', 'M', 0, 42, 0, 0, 0, 8, 0});
    put("notes.txt", {'x'});
    put("DSC_0008.nEF", good_nef(8));
    fs::create_directory(shots + "/sub");
    originals = test::folder_names(shots);
  }
  void put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    test::write_file(shots + "/" + name, bytes);
  }
  // Back to the entries before any run.
  void reset() const { test::remove_entries_not_in(shots, originals); }
};

constexpr const char* summary = "kelvane: 6 converted, 2 failed, 3 skipped";

TEST(progress_e2e, terminal_on_standard_error_only) {
  progress_folder f;
  const test::program_result plain = test::run_kelvane({"-dir", "shots"}, f.cwd);
  ASSERT_EQ(test::output_lines(plain.err).size(), 4u);  // two failures, each with its reason
  for (const char* jobs : {"1", "6"}) {
    SCOPED_TRACE(jobs);
    f.reset();
    const attached_result r = run_attached({"-j", jobs, "-dir", "shots"}, f.cwd, sink::file, sink::terminal);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, plain.out);  // standard output is the same bytes
    // The progress line was there, starting with the first entry...
    EXPECT_EQ(r.terminal.rfind("\r[0/8] 0:00 DSC_0000.NEF", 0), 0u) << r.terminal;
    // ...and what is left on the screen is the failure lines and the summary.
    std::vector<std::string> expected = test::output_lines(plain.err);
    expected.push_back(summary);
    EXPECT_EQ(screen_lines(r.terminal), expected) << r.terminal;
    EXPECT_EQ(r.terminal.substr(r.terminal.size() - std::string(summary).size() - 1), std::string(summary) + "\n");
  }
}

// Path lines, failure lines and the progress line share one screen and
// never run into each other.
TEST(progress_e2e, terminal_on_both_streams) {
  progress_folder f;
  const test::program_result plain = test::run_kelvane({"-gr", "-dir", "shots"}, f.cwd);
  std::vector<std::string> expected;
  const std::vector<std::string> errors = test::output_lines(plain.err);
  for (const std::string& line : test::output_lines(plain.out)) {
    expected.push_back(line);
    // A failure's line, and the reason that stands after it.
    for (std::size_t k = 0; k < errors.size(); ++k)
      if (errors[k].rfind(line + ": ", 0) == 0) {
        expected.push_back(errors[k]);
        if (k + 1 < errors.size()) expected.push_back(errors[k + 1]);
      }
  }
  ASSERT_EQ(expected.size(), 12u);
  expected.push_back(summary);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    f.reset();
    const attached_result r = run_attached({"-gr", "-j", jobs, "-dir", "shots"}, f.cwd, sink::terminal, sink::terminal);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.terminal.find("[0/8] 0:00 DSC_0000.NEF"), std::string::npos);
    EXPECT_EQ(screen_lines(r.terminal), expected) << r.terminal;
  }
}

// On a narrow terminal the progress line is cut to fit, so it never wraps
// to a second row that "\r" could not reach.
TEST(progress_e2e, progress_line_fits_a_narrow_terminal) {
  progress_folder f;
  const std::string long_name = std::string(60, 'n') + ".NEF";
  f.put(long_name, good_nef(9));
  const attached_result r = run_attached({"-dir", "shots"}, f.cwd, sink::file, sink::terminal, 30);
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<std::string> parts = overdrawn_parts(r.terminal);
  ASSERT_FALSE(parts.empty());
  for (const std::string& p : parts) EXPECT_LE(p.size(), 29u) << p;
  const std::vector<std::string> screen = screen_lines(r.terminal);
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen.back(), "kelvane: 7 converted, 2 failed, 3 skipped");
}

// Pipes and files see exactly the lines of the run and nothing else.
TEST(progress_e2e, nothing_extra_on_pipes_and_files) {
  progress_folder f;
  const test::program_result plain = test::run_kelvane({"-dir", "shots"}, f.cwd);
  const struct {
    sink out, err;
  } cases[] = {{sink::pipe, sink::pipe}, {sink::file, sink::pipe}, {sink::pipe, sink::file}, {sink::terminal, sink::pipe}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.out) * 10 + static_cast<int>(c.err));
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(jobs);
      f.reset();
      const attached_result r = run_attached({"-j", jobs, "-dir", "shots"}, f.cwd, c.out, c.err);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, plain.err);
      EXPECT_EQ(c.out == sink::terminal ? r.terminal : r.out, plain.out);
    }
  }
}

// Each path line reaches a pipe as soon as it is printed. The run is held
// up by its own standard error: a pipe of one page that the test does not
// read until it has seen two path lines. Every entry fails, so each path
// line is followed by a failure line, and the program blocks once the page
// is full, with less than a page of path lines printed: lines left in a
// buffer would never arrive.
TEST(progress_e2e, lines_reach_a_pipe_while_the_run_goes_on) {
#ifndef F_SETPIPE_SZ
  GTEST_SKIP() << "pipe sizes cannot be set here";
#else
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    test::temp_dir dir;
    const std::string cwd = fs::canonical(dir.path()).string();
    const std::string shots = cwd + "/shots";
    fs::create_directory(shots);
    // Paths of about 120 bytes: 4096 / (120 + 15) failure lines fill the
    // page, and the path lines printed by then take about 3,800 bytes.
    const std::size_t fill = shots.size() + 8 < 120 ? 120 - shots.size() - 8 : 1;
    std::string expected_out;
    for (unsigned i = 0; i < 60; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%02u.NEF", i);
      const std::string path = shots + "/" + std::string(fill, 'f') + number;
      test::write_file(path, {'h', 'e', 'l', 'l', 'o'});  // too short for a TIFF header
      expected_out += path + "\n";
    }

    int out_ends[2], err_ends[2];
    ASSERT_EQ(pipe(out_ends), 0);
    ASSERT_EQ(pipe(err_ends), 0);
    if (fcntl(err_ends[1], F_SETPIPE_SZ, 4096) != 4096) {
      for (const int fd : {out_ends[0], out_ends[1], err_ends[0], err_ends[1]}) close(fd);
      GTEST_SKIP() << "a pipe of one page cannot be made here";
    }
    const pid_t pid = spawn({"-j", jobs, "-dir", "shots"}, cwd, out_ends[1], err_ends[1]);
    close(out_ends[1]);
    close(err_ends[1]);

    // Two path lines while standard error is not read. Lines kept back
    // would never come: after a minute without them the test gives up.
    std::string out;
    int quiet_seconds = 0;
    while (std::count(out.begin(), out.end(), '\n') < 2 && quiet_seconds < 60) {
      pollfd p{out_ends[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) {
        ++quiet_seconds;
        continue;
      }
      char buffer[512];
      const ssize_t n = read(out_ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    if (quiet_seconds >= 60) {
      ADD_FAILURE() << "no two path lines while the run was held up; got: " << out;
      kill(pid, SIGKILL);
    }
    EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
              expected_out.substr(0, expected_out.find('\n', expected_out.find('\n') + 1) + 1));

    const std::vector<std::string> rest = drain({out_ends[0], err_ends[0]});
    close(out_ends[0]);
    close(err_ends[0]);
    EXPECT_EQ(out + rest[0], expected_out);
    EXPECT_EQ(std::count(rest[1].begin(), rest[1].end(), '\n'), 120);  // each failure and its reason
    EXPECT_EQ(wait_exit_code(pid), 1);
  }
#endif
}

// Ctrl-C while the progress line is shown leaves a blank line on the
// terminal: the line is erased before the program ends as the signal ends
// it. The run is held by its standard output, a pipe the test does not read
// (the path lines are longer than a page), so the program is still running
// when the signal comes, whatever the machine's speed.
TEST(progress_e2e, interruption_erases_the_progress_line) {
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    test::temp_dir dir;
    const std::string cwd = fs::canonical(dir.path()).string();
    const std::string shots = cwd + "/shots";
    fs::create_directory(shots);
    // Files big enough that the run is still going when the signal comes,
    // however loaded the machine: one file, linked under every name.
    const std::vector<std::uint8_t> nef = good_nef(1, 1024, 768);
    const std::size_t fill = shots.size() + 8 < 200 ? 200 - shots.size() - 8 : 1;
    const std::string first = shots + "/" + std::string(fill, 'f') + "00.NEF";
    test::write_file(first, nef);
    for (unsigned i = 1; i < 100; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%02u.NEF", i);
      fs::create_hard_link(first, shots + "/" + std::string(fill, 'f') + number);
    }

    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int terminal_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_side, 0);
    termios mode{};
    tcgetattr(terminal_side, &mode);
    cfmakeraw(&mode);
    tcsetattr(terminal_side, TCSANOW, &mode);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ioctl(terminal, TIOCSWINSZ, &size);
    int out_ends[2];
    ASSERT_EQ(pipe(out_ends), 0);
    const pid_t pid = spawn({"-j", jobs, "-dir", "shots"}, cwd, out_ends[1], terminal_side);
    close(out_ends[1]);
    close(terminal_side);

    // The progress line is on the terminal: then the signal.
    std::string shown;
    while (shown.find("[0/100]") == std::string::npos) {
      pollfd p{terminal, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;
      char buffer[512];
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(shown.find("[0/100]"), std::string::npos) << shown;
    kill(pid, SIGINT);
    const std::vector<std::string> rest = drain({terminal});
    shown += rest[0];
    close(terminal);
    close(out_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // Nothing is left on the screen, and the cursor is back at the line's start.
    EXPECT_EQ(screen_lines(shown), std::vector<std::string>{}) << shown;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), '\r');
    for (const std::string& name : test::folder_names(shots)) EXPECT_NE(name[0], '~') << name;
  }
}

}  // namespace
}  // namespace kelvane

#endif
