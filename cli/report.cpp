/*
 * Builds the text a run shows its user and checks the standard streams at both ends of the run.
 * Paths, folder names and the camera model pass through printable_line before they join a line.
 * guard_standard_streams has to run before any file is opened, and finish_standard_output after
 * the last output.
 */
#include "cli/report.h"

#include <cerrno>
#include <cstring>

#include "cli/command_line.h"
#include "core/status_table.h"
#include "platform/console.h"
#include "platform/text.h"
#include "tiff_out/plane_output.h"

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
  // The length stops at sizeof info.model - 1, so a model that fills its array without a
  // terminating zero is not read past its end.
  const std::string model = printable_line(std::string(info.model, strnlen(info.model, sizeof info.model - 1)));
  char numbers[96];
  // With two 11-character ints and eight hex digits this comes to 74 characters, so 96 hold it;
  // the model, of variable length, is joined outside the buffer.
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
  // Buffered text may fail only when it is written, so the flush comes before the question.
  flush_standard_output();
  // The first failure's reason, whenever in the run it came.
  int error = 0;
  // A failed output turns any exit_code into 1, a nonzero one included.
  if (!standard_output_failed(&error)) return exit_code;
  print_text(stderr, "kelvane: standard output cannot be written%s%s\n", error != 0 ? ": " : "",
               error != 0 ? std::strerror(error) : "");
  return 1;
}

std::string printable_line(const std::string& text) { return printable_text(text); }

void print_folder_refused(const char* folder_arg, int error) {
  print_text(stderr, "open directry error.: %s\n", std::strerror(error));
  std::string line = "kelvane: -dir \"";
  line += printable_line(folder_arg);
  line += "\": the folder cannot be opened: ";
  line += system_reason(error);
  line += '\n';
  write_text(stderr, line);
}

std::string system_reason(int error) { return printable_text(std::strerror(error)); }

std::string failure_reason(const std::string& path, raw_road road, int status, const road_result& result,
                           const std::string& output) {
  std::string line = "kelvane: ";
  line += printable_line(path);
  line += ": ";
  const raw_format format = format_of(road);
  // These outcomes are worded from status alone; result is not consulted, so no output name or
  // system reason follows.
  const bool front_end = road == raw_road::none || status == status_bad_extension || status == status_path_too_long;
  if (front_end) {
    line += status_words(format, status);
  } else {
    line += status_words(format, result);
    // Statuses are numbered per stage, so the value means a write failure only together with the
    // stage.
    const bool output_failed =
        result.stage == road_stage::write && (result.status == write_cannot_create || result.status == write_failed);
    if (output_failed && !output.empty()) {
      line += " (";
      line += printable_line(output);
      line += ')';
    }
  }
  if (!front_end && result.system_error != 0) {
    line += ": ";
    line += system_reason(result.system_error);
  }
  return line;
}

std::string clipped_warning(const std::string& path, std::uint64_t clipped, double gain) {
  char text[160];
  // %g drops trailing zeros: a gain of 1.50 reads "-gain 1.5".
  std::snprintf(text, sizeof text, ": %llu samples reached 65535 with -gain %g and were held there",
                static_cast<unsigned long long>(clipped), gain);
  std::string line = "kelvane: ";
  line += printable_line(path);
  line += text;
  return line;
}

}  // namespace kelvane
