#pragma once
// The option loop: the command line into the options record and the gain.
#include <string>
#include <vector>

#include "core/status_table.h"
#include "platform/path.h"
#include "tiff_out/output_options.h"

namespace kelvane {


// The most files a folder run converts at once ("-j" is held to it).
constexpr unsigned max_batch_jobs = 64;

struct command_line {
  // usage: no arguments; help: "--help" or "-h" alone; version: "--version"
  // alone; several: more than one input name, each converted as a folder
  // run converts its entries.
  enum class run_mode { usage, help, version, single, several, batch };
  run_mode mode = run_mode::usage;
  output_options options;
  double gain = 1.0;
  unsigned batch_jobs = 0;        // "-j": files a folder run converts at once; 0 for the default
  const char* input = nullptr;    // single: the last argument
  const char* folder = nullptr;   // batch: the argument after "-dir"
  std::vector<const char*> inputs;  // several: the input names, in the order given
  bool output_name_too_long = false;  // the acting "-o" gave a name that does not fit
  // The acting "-o" named a folder (it ends in a separator): that folder,
  // resolved, ending in its separator; empty otherwise.
  std::string output_folder;
  // Several inputs or a folder run with an output folder whose path is
  // already past the limit: every output's is.
  bool output_folder_too_long = false;
  // single: an argument before the input that names a raw file (the input
  // goes last); null when there is none.
  const char* raw_name_before_input = nullptr;
  // One line each for standard error, without the line end: what was passed
  // over or read otherwise than it was written.
  std::vector<std::string> warnings;
  // "--info": each input's record as one line of JSON; nothing is decoded
  // or written.
  bool info = false;
};

// The warning for "-a" on a PEF file.
constexpr const char* a_on_pef_warning = "kelvane: -a on a PEF file writes its -b plane";

// cwd is the current directory, or null when it is not known or does not fit
// the path limit; it is needed only to resolve a relative "-o" name.
//
// With several inputs and in a folder run, an "-o" name ending in a
// separator is an output folder: options.output_name is then that folder,
// resolved and ending in the separator, and options.output_in_folder is
// set; any other "-o" is ignored there.
//
// An input name is an argument whose last three characters choose a road
// (core/convert.h) and that is neither an option nor the value after "-o",
// "-gain", "-j" or "-dir"; the last argument is one whenever its ending
// chooses a road. With more than one, the mode is several; otherwise the
// last argument is the input, whatever it is.
void parse_command_line(int argc, const char* const* argv, const char* cwd, path_style style, command_line* out);

// The gain an argument gives: its leading decimal number, or 1.0 when that
// is zero or not a number.
double parse_gain(const char* text);

// True when text is a decimal number and nothing else: a sign, digits with
// or without a point, an exponent.
bool is_decimal_number(const char* text);

// The file count an argument after "-j" gives: a whole number from 1 up,
// written in decimal digits only, held to max_batch_jobs; 0 (the default)
// for anything else (0, a sign, text, an empty argument).
unsigned parse_batch_jobs(const char* text);

// The line for a run that ends with status_bad_extension while an earlier
// argument, raw_name, names a raw file.
std::string input_goes_last_warning(const char* raw_name);

}  // namespace kelvane
