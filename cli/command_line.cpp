#include "cli/command_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kelvane {

namespace {

struct plane_option {
  const char* name;
  std::uint32_t selector;
};

constexpr plane_option plane_options[] = {
    {"-odd", plane_r}, {"-r", plane_r},   {"-gb", plane_gb},   {"-gr", plane_gr},
    {"-b", plane_b},   {"-483", plane_483}, {"-a", plane_all},
};

bool is(const char* arg, const char* option) { return std::strcmp(arg, option) == 0; }

void set_output_name(const char* arg, const char* cwd, path_style style, command_line* out) {
  char* name = out->options.output_name;
  out->output_name_too_long = false;
  if (!resolve_path(arg, cwd, style, name, path_buffer_size)) {
    name[0] = '\0';
    out->output_name_too_long = true;
    return;
  }
  if (ends_with3(name, "TIF") || ends_with3(name, "tif")) return;
  const std::size_t len = std::strlen(name);
  if (len + 4 >= path_buffer_size || path_length(name, style) + 4 > max_path_length) {
    name[0] = '\0';
    out->output_name_too_long = true;
    return;
  }
  std::memcpy(name + len, ".TIF", 5);
}

}  // namespace

double parse_gain(const char* text) {
  const double g = std::strtod(text, nullptr);
  if (g == 0.0 || std::isnan(g)) return 1.0;
  return g;
}

void parse_command_line(int argc, const char* const* argv, const char* cwd, path_style style, command_line* out) {
  *out = command_line{};
  if (argc < 2) {
    out->mode = command_line::run_mode::usage;
    return;
  }
  // Every argument but the last is looked at in turn; a value after "-gain",
  // "-o" or "-dir" is not skipped and is looked at as an option itself.
  for (int i = 1; i < argc - 1; ++i) {
    const char* arg = argv[i];
    const char* next = argv[i + 1];
    if (is(arg, "-gain")) {
      out->gain = parse_gain(next);
      continue;
    }
    bool matched = false;
    for (const plane_option& p : plane_options) {
      if (is(arg, p.name)) {
        out->options.plane_selector = p.selector;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (is(arg, "-o")) {
      if (i < argc - 2 && next[0] != '-') set_output_name(next, cwd, style, out);
      continue;
    }
    if (is(arg, "-dir") && next[0] != '-') {
      out->mode = command_line::run_mode::batch;
      out->folder = next;
      return;
    }
    // "-pef" and anything else: passed over.
  }
  out->mode = command_line::run_mode::single;
  out->input = argv[argc - 1];
}

}  // namespace kelvane
