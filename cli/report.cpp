#include "cli/report.h"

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

}  // namespace kelvane
