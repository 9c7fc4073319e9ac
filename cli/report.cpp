#include "cli/report.h"

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/text.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvane {

void print_final_report(std::FILE* out, int status, const raw_image_info& info) {
  if (status != 0) {
    print_text(out, "false No.%d\n", status);
    return;
  }
  write_text(out, success_report(info));
}

std::string success_report(const raw_image_info& info) {
  const std::string model = printable_line(std::string(info.model, strnlen(info.model, sizeof info.model - 1)));
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "\nwidth=%d px ,height=%d px ,offset=0x%x\ncomplete.\n",
                static_cast<int>(info.width), static_cast<int>(info.height), info.data_offset);
  return "model=" + model + numbers;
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
  flush_standard_output();
  // The first failure's reason, whenever in the run it came.
  int error = 0;
  if (!standard_output_failed(&error)) return exit_code;
  print_text(stderr, "kelvane: standard output cannot be written%s%s\n", error != 0 ? ": " : "",
               error != 0 ? std::strerror(error) : "");
  return 1;
}

std::string printable_line(const std::string& text) { return printable_text(text); }

}  // namespace kelvane
