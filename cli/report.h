#pragma once
#include <cstdio>
#include <string>

#include "core/convert.h"
#include "core/road.h"
#include "container/raw_image_info.h"

namespace kelvane {

// The last lines of a single-file run: the success report for status 0,
// "false No.%d" for any other. The model is shown by printable_line, so a
// file cannot send control sequences to the terminal.
void print_final_report(std::FILE* out, int status, const raw_image_info& info);

// The success report's text, as print_final_report prints it for status 0.
std::string success_report(const raw_image_info& info);

// text with every control character (C0, DEL, C1), every mark that turns
// or hides the direction of text, and every byte that is
// not part of well-formed UTF-8 shown as one '?' (platform/text.h): a model
// name or an entry of a folder run is then always one line.
std::string printable_line(const std::string& text);

// The line, without its end, that says on standard error why the conversion
// of path failed with status: "kelvane: PATH: WORDS", the words from the
// status table (cli/status_table.h), then " (OUTPUT)" for a failure of the
// output when output is not empty, then ": REASON", the system's own
// reason, where the system refused (result.system_error). result is the
// road's result; the front end's own numbers need none.
std::string failure_reason(const std::string& path, raw_road road, int status, const road_result& result,
                           const std::string& output = std::string());

// Says on standard error that the folder of "-dir" cannot be opened: the
// line "open directry error.: REASON" as it always read, then
// "kelvane: -dir "FOLDER": the folder cannot be opened: REASON".
void print_folder_refused(const char* folder_arg, int error);

// The system's own words for an error code (errno).
std::string system_reason(int error);

// The warning, without its end, for a converted file whose samples the gain
// held at 65535.
std::string clipped_warning(const std::string& path, std::uint64_t clipped, double gain);

// The program's first step: a standard stream that the program was started
// without (POSIX) gets a stand-in that cannot be written, so that no file the
// program opens takes its number and receives the report.
void guard_standard_streams();

// The program's last step, in every mode: writes out what standard output
// still holds. When it cannot be written (closed, a full device), says so in
// one line on the error stream and returns 1; otherwise exit_code. Files
// already written stay.
int finish_standard_output(int exit_code);

}  // namespace kelvane
