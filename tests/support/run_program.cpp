#include "tests/support/run_program.h"

#include <filesystem>

#include "tests/support/console_text.h"
#include "tests/support/files.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelvane::test {

std::string kelvane_binary() { return KELVANE_BINARY; }

std::string without_failure_reasons(const std::string& err) {
  std::string kept;
  bool after_failure = false;
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    at = end;
    if (after_failure && line.rfind("kelvane: ", 0) == 0) {
      after_failure = false;
      continue;
    }
    after_failure = line.find(": false No.") != std::string::npos;
    kept += line;
  }
  return kept;
}

std::string find_unprocessed_raw() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const std::string p = std::string(dir) + "/unprocessed_raw";
    if (std::filesystem::exists(p)) return p;
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, const program_result& r) {
  return os << "exit code " << r.exit_code << ", stdout \"" << r.out << "\", stderr \"" << r.err << "\"";
}

#ifdef _WIN32

namespace {

// UTF-8 text (the tests' names) as the wide calls take it.
std::wstring wide(const std::string& text) {
  std::u16string units;
  if (!utf8_to_utf16(text, &units)) return L"?invalid?";
  return std::wstring(units.begin(), units.end());
}

// One argument as the C runtime's command-line parser splits it back out:
// quoted when it is empty or holds blanks or quotes; inside the quotes a run
// of backslashes is literal unless a quote follows it, and then it is doubled
// and the quote escaped.
std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

// A handle the child inherits as one of its standard streams.
class inherited_handle {
 public:
  inherited_handle(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle_ = CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~inherited_handle() {
    if (ok()) CloseHandle(handle_);
  }
  inherited_handle(const inherited_handle&) = delete;
  inherited_handle& operator=(const inherited_handle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Runs program with its standard output and error going to the two files;
// the exit code, or -1 when it could not be started or waited for, with
// what failed in *failure.
int run_with_capture(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& out_path, const std::string& err_path, std::string* failure) {
  const auto fail = [&](const char* what) {
    *failure = std::string(what) + " failed, error " + std::to_string(GetLastError());
    return -1;
  };
  inherited_handle in("NUL", GENERIC_READ, OPEN_EXISTING);
  inherited_handle out(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  inherited_handle err(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!in.ok() || !out.ok() || !err.ok()) return fail("opening the standard streams");

  std::string command_line = quote_argument(program);
  for (const std::string& a : args) {
    command_line += ' ';
    command_line += quote_argument(a);
  }
  // The command line, program and folder go to the child in UTF-16, so
  // that it receives every name exactly.
  std::wstring writable = wide(command_line);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  PROCESS_INFORMATION process{};
  // Under load, Wine now and then fails to bring up a new process before the
  // process has reached its own code, and reports ERROR_INTERNAL_ERROR (seen
  // a few times in some thousands of starts, with eight suites at once on
  // two cores). The program never ran, so starting it again is the same
  // run. Any other failure is final.
  constexpr int start_attempts = 5;
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(wide(program).c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, wide(cwd).c_str(),
                       &startup, &process))
      break;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == start_attempts) return fail("CreateProcessW");
    Sleep(20);
  }
  CloseHandle(process.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &code))
    code = static_cast<DWORD>(fail("waiting for the program"));
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace

program_result run_program_exact(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd) {
  temp_dir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  program_result result;
  std::string failure;
  result.exit_code = run_with_capture(program, args, cwd, out_path, err_path, &failure);
  result.out = read_text(out_path);
  result.err = read_text(err_path) + failure;
  return result;
}

program_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  program_result result = run_program_exact(program, args, cwd);
  result.out = without_line_end_cr(result.out);
  result.err = without_line_end_cr(result.err);
  return result;
}

#else

program_result run_program_exact(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd) {
  temp_dir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  program_result result;
  // Everything the child needs is made here: after fork it only opens,
  // duplicates and execs.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (out_fd < 0 || err_fd < 0 || null_fd < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  return result;
}

program_result run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  return run_program_exact(program, args, cwd);
}

#endif

}  // namespace kelvane::test
