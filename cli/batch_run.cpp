#include "cli/batch_run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/convert.h"
#include "platform/files.h"
#include "platform/path.h"

namespace kelvane {

int run_batch(const char* folder_arg, const char* cwd, output_options options, double gain) {
  const path_style style = host_path_style();
  char folder[folder_buffer_size];
  if (!resolve_path(folder_arg, cwd, style, folder, sizeof folder, max_folder_length)) {
    std::printf("false No.%d\n", status_path_too_long);
    return 1;
  }
  options.output_name[0] = '\0';  // every output is named after its input

  std::vector<std::string> names;
  if (!list_directory(folder, &names)) {
    std::perror("open directry error.");
    return 1;
  }

  int exit_code = 0;
  for (const std::string& name : names) {
    const raw_road road = choose_road(name.c_str());
    if (road != raw_road::nef && road != raw_road::pef) continue;
    const std::string path = std::string(folder) + path_separator(style) + name;
    int status = status_path_too_long;
    if (path.size() < path_buffer_size && path_fits(path, style)) {
      raw_image_info info;  // nothing carries over from one file to the next
      status = convert_file(path.c_str(), road, &info, &options, gain);
    }
    std::printf("%s\n", path.c_str());
    if (status != 0) {
      exit_code = 1;
      std::fflush(stdout);
      std::fprintf(stderr, "%s: false No.%d\n", path.c_str(), status);
    }
  }
  return exit_code;
}

}  // namespace kelvane
