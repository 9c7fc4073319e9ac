#pragma once
// The option loop: the command line into the options record and the gain.
#include "platform/path.h"
#include "tiff_out/output_options.h"

namespace kelvane {

// Statuses the front end makes itself.
constexpr int status_bad_extension = 16777201;   // the input's name ends in no known ending
constexpr int status_path_too_long = 16777202;   // a path is longer than the host allows (platform/path.h)
constexpr int status_usage = 16777215;           // no arguments: the usage text was printed

// The most files a folder run converts at once ("-j" is held to it).
constexpr unsigned max_batch_jobs = 64;

struct command_line {
  // usage: no arguments; help: "--help" or "-h" alone; version: "--version" alone.
  enum class run_mode { usage, help, version, single, batch };
  run_mode mode = run_mode::usage;
  output_options options;
  double gain = 1.0;
  unsigned batch_jobs = 0;        // "-j": files a folder run converts at once; 0 for the default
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

// The file count an argument after "-j" gives: a whole number from 1 up,
// written in decimal digits only, held to max_batch_jobs; 0 (the default)
// for anything else (0, a sign, text, an empty argument).
unsigned parse_batch_jobs(const char* text);

}  // namespace kelvane
