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
  char model[sizeof info.model];
  for (std::size_t i = 0; i < sizeof model; ++i) {
    const unsigned char c = static_cast<unsigned char>(info.model[i]);
    model[i] = (c == 0 || (c >= 0x20 && c != 0x7F)) ? static_cast<char>(c) : '?';
  }
  model[sizeof model - 1] = '\0';
  std::fprintf(out, "model=%s\nwidth=%d px ,height=%d px ,offset=0x%x\ncomplete.\n", model,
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

}  // namespace kelvane
