#include "cli/kelvane_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli/batch_run.h"
#include "cli/command_line.h"
#include "cli/info_run.h"
#include "core/convert.h"
#include "cli/report.h"
#include "platform/console.h"
#include "platform/output_guard.h"
#include "platform/path.h"
#include "tiff_out/tiff_file.h"

namespace kelvane {

namespace {

// The first fourteen lines are the usage text as it has always read (scripts
// and users know it); the lines after them were added later.
constexpr const char* usage_lines[] = {
    "KELVANE version 1.3.0",
    "Copyright (C) 2026 the KELVANE developers. Free to use, copy and share.",
    "https://kelvane.example.org/",
    "",
    "Options:",
    "     -odd    reference odd - field.",
    "     -gain   Gain(float value).",
    "     -gr     reference Gr filter.",
    "     -gb     reference Gb filter.",
    "     -b      reference B filter.",
    "     -r      reference R filter.",
    "     -a      reference All filter.",
    "     -pef    for PENTAX ist*DS.",
    "     -o      Specify name for output file.",
    "     -483    reference Gr filter (as -gr).",
    "     -dir    Convert every NEF and PEF file of a folder.",
    "     -j      Files converted at once by -dir (default: one per core).",
    "     -crw    Convert a CRW file's image like a NEF (else only measured).",
    "     --info  Describe each input in one line of JSON; nothing is converted.",
    "",
    "Usage:",
    "     kelvane [options] INPUT",
    "     kelvane [options] INPUT INPUT...",
    "     kelvane [options] -dir FOLDER",
};

// The output a single run writes for the resolved input path (some
// formats' are always named after their inputs).
std::string single_output_name(const command_line& cl, const char* path, raw_road road) {
  std::string name;
  const char* given = traits_of(road).takes_output_name ? cl.options.output_name : nullptr;
  if (!make_output_name(path, given, &name)) name.clear();
  return name;
}

// The single run's status; report receives the success report's text,
// made before the output is moved into place.
int single_file_status(const command_line& cl, const char* cwd, raw_image_info* info, road_result* result,
                       std::string* output, std::string* report) {
  const raw_road road = choose_road(cl.input);
  if (road == raw_road::none) return status_bad_extension;
  if (cl.output_name_too_long) return status_path_too_long;
  char path[path_buffer_size];
  if (!resolve_path(cl.input, cwd, host_path_style(), path, sizeof path)) return status_path_too_long;
  *output = single_output_name(cl, path, road);
  const before_commit_step ready = [report](const raw_image_info& walked) { *report = success_report(walked); };
  const int status = convert_file(path, road, info, &cl.options, cl.gain, &ready, result);
  if (status == 0 && report->empty()) *report = success_report(*info);  // nothing was written (a measured CRW)
  if (result->output_taken) write_text(stderr, output_taken_reason(path) + "\n");
  return status;
}

// Whether the run needs the current folder to find a path it was given.
bool needs_current_folder(const command_line& cl) {
  const auto relative = [](const char* p) { return p != nullptr && !is_full_path(p, host_path_style()); };
  switch (cl.mode) {
    case command_line::run_mode::batch: return relative(cl.folder);
    case command_line::run_mode::several:
      for (const char* input : cl.inputs)
        if (relative(input)) return true;
      return false;
    case command_line::run_mode::single: return relative(cl.input) || cl.output_name_too_long;
    default: return false;
  }
}

int run_command_line(int argc, const char* const* argv) {
  char cwd_buffer[path_buffer_size];
  errno = 0;
  const char* cwd = current_directory(cwd_buffer, sizeof cwd_buffer) ? cwd_buffer : nullptr;
  // A current folder that is gone (removed while a shell stood in it) or
  // cannot be looked into, as opposed to one too long to use.
  const int cwd_error = cwd == nullptr && errno != 0 && errno != ERANGE && errno != ENAMETOOLONG ? errno : 0;

  command_line cl;
  parse_command_line(argc, argv, cwd, host_path_style(), &cl);

  if (cl.mode == command_line::run_mode::usage || cl.mode == command_line::run_mode::help) {
    std::string text;
    for (const char* line : usage_lines) text += std::string(line) + "\n";
    write_text(stdout, text + "\n");
    return 0;
  }
  if (cl.mode == command_line::run_mode::version) {
    write_text(stdout, std::string(usage_lines[0]) + "\n");
    return 0;
  }
  for (const std::string& warning : cl.warnings) write_text(stderr, warning + "\n");
  // The reason for a path that cannot be resolved, said once.
  const bool cwd_missing = cwd_error != 0 && needs_current_folder(cl);
  if (cwd_missing) print_text(stderr, "kelvane: the current folder cannot be found: %s\n", std::strerror(cwd_error));
  if (cl.info) return run_info(cl, cwd);
  if (cl.mode == command_line::run_mode::batch)
    return run_batch(cl.folder, cwd, cl.options, cl.gain, cl.batch_jobs);
  if (cl.mode == command_line::run_mode::several)
    return run_inputs(cl.inputs, cwd, cl.options, cl.gain, cl.batch_jobs);

  const raw_road road = choose_road(cl.input);
  if (road != raw_road::none && traits_of(road).whole_mosaic_is_a_plane && cl.options.plane_selector == plane_all)
    write_text(stderr, a_on_pef_warning + std::string("\n"));
  raw_image_info info;
  road_result result;
  std::string output;
  std::string report;
  const int status = single_file_status(cl, cwd, &info, &result, &output, &report);
  if (status == 0)
    write_text(stdout, report);
  else
    print_final_report(stdout, status, info);
  if (status != 0 && !result.output_taken && !(cwd_missing && status == status_path_too_long))
    write_text(stderr, failure_reason(cl.input, road, status, result, output) + "\n");
  if (status == status_bad_extension && cl.raw_name_before_input != nullptr)
    write_text(stderr, input_goes_last_warning(cl.raw_name_before_input) + "\n");
  if (status == 0 && !format_converts(traits_of(road), cl.options.crw_images))
    write_text(stderr, "kelvane: " + printable_line(cl.input) + ": measured only, nothing written: -crw converts a " +
                           traits_of(road).name + " file's image\n");
  if (status == 0 && result.clipped_samples != 0)
    write_text(stderr, clipped_warning(cl.input, result.clipped_samples, cl.gain) + "\n");
  return status == 0 ? 0 : 1;
}

}  // namespace

int kelvane_main(int argc, const char* const* argv) {
  guard_standard_streams();
  // The program's own: an interruption removes its unfinished outputs.
  watch_for_interruptions();
  int status = 1;
  try {
    status = run_command_line(argc, argv);
  } catch (const std::bad_alloc&) {
    // Every conversion answers for its own memory; this is memory that ran
    // out around them (the arguments, the folder's listing, the lines).
    std::fputs("kelvane: memory ran out\n", stderr);
  }
  // Whatever the mode printed, a report that cannot be written is a failure.
  return finish_standard_output(status);
}

}  // namespace kelvane
