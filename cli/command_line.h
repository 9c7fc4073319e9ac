#pragma once
// The option loop: the command line into the options record and the gain.
#include "platform/path.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// Statuses the front end makes itself.
constexpr int status_bad_extension = 16777201;   // the input's name ends in no known ending
constexpr int status_path_too_long = 16777202;   // a path is longer than the host allows (platform/path.h)
constexpr int status_usage = 16777215;           // no arguments: the usage text was printed

struct command_line {
  enum class run_mode { usage, single, batch };
  run_mode mode = run_mode::usage;
  output_options options;
  double gain = 1.0;
  const char* input = nullptr;    // single: the last argument
  const char* folder = nullptr;   // batch: the argument after "-dir"
  bool output_name_too_long = false;  // the acting "-o" gave a name that does not fit
};

// cwd is the current directory, or null when it is not known or does not fit
// the path limit; it is needed only to resolve a relative "-o" name.
void parse_command_line(int argc, const char* const* argv, const char* cwd, path_style style, command_line* out);

// The gain an argument gives: its leading decimal number, or 1.0 when that
// is zero or not a number.
double parse_gain(const char* text);

}  // namespace kelvane
