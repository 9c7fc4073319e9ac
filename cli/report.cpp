#include "cli/report.h"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvane {

void print_final_report(std::FILE* out, int status, const raw_image_info& info) {
  if (status != 0) {
    std::fprintf(out, "false No.%d\n", status);
    return;
  }
  const std::string model = printable_line(std::string(info.model, strnlen(info.model, sizeof info.model - 1)));
  std::fprintf(out, "model=%s\nwidth=%d px ,height=%d px ,offset=0x%x\ncomplete.\n", model.c_str(),
               static_cast<int>(info.width), static_cast<int>(info.height), info.data_offset);
}

void guard_standard_streams() {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only: what the program writes there still fails, as it would
    // have on the closed stream.
    const int stand_in = open("/dev/null", O_RDONLY);
    if (stand_in >= 0 && stand_in != fd) {
      dup2(stand_in, fd);
      close(stand_in);
    }
  }
#endif
}

int finish_standard_output(int exit_code) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0) return exit_code;
  std::fprintf(stderr, "kelvane: standard output cannot be written%s%s\n", error != 0 ? ": " : "",
               error != 0 ? std::strerror(error) : "");
  return 1;
}

std::string printable_line(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return out;
}

}  // namespace kelvane
