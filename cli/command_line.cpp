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

unsigned parse_batch_jobs(const char* text) {
  if (text[0] == '\0') return 0;
  unsigned value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    if (value > max_batch_jobs) value = max_batch_jobs + 1;  // held, so long digit runs cannot wrap
  }
  return value > max_batch_jobs ? max_batch_jobs : value;
}

void parse_command_line(int argc, const char* const* argv, const char* cwd, path_style style, command_line* out) {
  *out = command_line{};
  if (argc < 2) {
    out->mode = command_line::run_mode::usage;
    return;
  }
  if (argc == 2) {
    // Alone, these ask about the program; anywhere else they are passed over
    // like any unknown option, and "-h.NEF" or "--help.NEF" is an input.
    const char* only = argv[1];
    if (is(only, "--help") || is(only, "-h")) {
      out->mode = command_line::run_mode::help;
      return;
    }
    if (is(only, "--version")) {
      out->mode = command_line::run_mode::version;
      return;
    }
  }
  // Every argument but the last is looked at in turn; a value after "-gain",
  // "-j", "-o" or "-dir" is not skipped and is looked at as an option itself.
  for (int i = 1; i < argc - 1; ++i) {
    const char* arg = argv[i];
    const char* next = argv[i + 1];
    if (is(arg, "-gain")) {
      out->gain = parse_gain(next);
      continue;
    }
    if (is(arg, "-j")) {
      out->batch_jobs = parse_batch_jobs(next);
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
