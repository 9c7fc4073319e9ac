#include "cli/batch_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "core/convert.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "core/status_table.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/ordered_pipeline.h"
#include "platform/output_guard.h"
#include "platform/path.h"
#include "platform/processors.h"

namespace kelvane {

namespace {

// One file to convert: an entry of the folder or an input of the command line.
struct raw_entry {
  std::string path;  // as its line shows it
  std::string name;  // as the progress line shows it
  raw_road road;
  bool resolved = true;  // false: a relative input without a current folder
  std::string output;    // where its output goes (the input path and ".TIF", or in the output folder)
};

// The output's name of an entry: in the output folder under its default
// name when one is given, else beside the input.
std::string output_of(const std::string& path, const std::string& name, const output_options& options) {
  if (!options.output_in_folder) return path + ".TIF";
  return std::string(options.output_name) + name + ".TIF";
}

int convert_entry(const raw_entry& entry, const output_options& options, double gain, road_result* result) {
  if (!entry.resolved || entry.path.size() >= path_buffer_size || !path_fits(entry.path, host_path_style())) return status_path_too_long;
  raw_image_info info;  // nothing carries over from one file to the next
  if (!options.output_in_folder) return convert_file(entry.path.c_str(), entry.road, &info, &options, gain, nullptr, result);
  // An output folder whose own path is too long (no name then), or an
  // output path that does not fit, is refused as a long input path is.
  if (options.output_name[0] == '\0' || entry.output.size() >= path_buffer_size ||
      !path_fits(entry.output, host_path_style()))
    return status_path_too_long;
  output_options own = options;
  std::memcpy(own.output_name, entry.output.c_str(), entry.output.size() + 1);
  return convert_file(entry.path.c_str(), entry.road, &info, &own, gain, nullptr, result);
}

unsigned jobs_for(unsigned asked, std::size_t entries) {
  unsigned jobs = asked;
  if (jobs == 0) jobs = available_processors();
  if (jobs > max_batch_jobs) jobs = max_batch_jobs;
  if (entries < jobs) jobs = entries == 0 ? 1 : static_cast<unsigned>(entries);
  return jobs;
}

// The terminal's progress line, when there is one.
class batch_progress {
 public:
  batch_progress(bool on, std::size_t total) : on_(on), total_(total), display_(stderr) {
    // Ctrl-C blanks the line before the program ends.
    if (on_) watch_for_interruptions();
  }

  void draw(std::size_t done, const std::string& current) {
    if (!on_) return;
    const clock::time_point now = clock::now();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
    unsigned used = 0;
    const std::string line = progress_line(done, total_, static_cast<std::uint64_t>(seconds), current,
                                           stderr_columns(), &used);
    display_.draw(line, used);
    last_draw_ = now;
    drawn_done_ = done;
  }

  // How long the printer may wait before the line is due again: a line
  // that was erased, or whose count is behind, 50 ms after its last drawing
  // (so a run of quick files does not flood the terminal); a line that is
  // up to date, for its clock, 250 ms after.
  std::chrono::milliseconds wait_time(std::size_t done) const {
    if (!on_) return std::chrono::hours(1);
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - last_draw_);
    const bool current = display_.shown() && done == drawn_done_;
    const std::chrono::milliseconds period(current ? 250 : 50);
    return since >= period ? std::chrono::milliseconds(0) : period - since;
  }

  // Draws the line when it is due.
  void refresh(std::size_t done, const std::string& current) {
    if (on_ && wait_time(done).count() == 0) draw(done, current);
  }

  void erase() {
    if (on_) display_.erase();
  }
  bool on() const { return on_; }

 private:
  using clock = std::chrono::steady_clock;
  const bool on_;
  const std::size_t total_;
  progress_display display_;
  const clock::time_point start_ = clock::now();
  clock::time_point last_draw_ = start_;
  std::size_t drawn_done_ = 0;
};

// Whether a road's files are converted in a run of several: those of a
// format that is converted (NEF and PEF always, CRW only with "-crw").
bool converted_road(raw_road road, const output_options& options) {
  return road != raw_road::none && format_converts(traits_of(road), options.crw_images);
}

int convert_entries(const std::vector<raw_entry>& entries, std::size_t skipped, output_options options, double gain,
                    unsigned jobs);

// The entry's own name, as it goes into an output folder.
const char* own_name(const char* path, path_style style) {
  const char* name = path;
  if (style == path_style::windows && path[0] != '\0' && path[1] == ':') name = path + 2;
  for (const char* c = name; *c != '\0'; ++c)
    if (is_separator(*c, style)) name = c + 1;
  return name;
}

}  // namespace

int run_batch(const char* folder_arg, const char* cwd, output_options options, double gain, unsigned jobs) {
  const path_style style = host_path_style();
  // An empty folder name is no folder: not the current one.
  if (folder_arg[0] == '\0') {
    print_folder_refused(folder_arg, ENOENT);
    return 1;
  }
  char folder[folder_buffer_size];
  if (!resolve_path(folder_arg, cwd, style, folder, sizeof folder, max_folder_length)) {
    print_text(stdout, "false No.%d\n", status_path_too_long);
    write_text(stderr, failure_reason(folder_arg, raw_road::none, status_path_too_long, road_result()) + "\n");
    return 1;
  }
  if (!options.output_in_folder) options.output_name[0] = '\0';  // every output is named after its input

  std::vector<std::string> names;
  if (!list_directory(folder, &names)) {
    print_folder_refused(folder_arg, errno);
    return 1;
  }

  // A folder given with its separator gets no second one.
  const std::size_t folder_length = std::strlen(folder);
  const bool has_separator = folder_length > 0 && is_separator(folder[folder_length - 1], style);
  std::vector<raw_entry> entries;
  for (std::string& name : names) {
    const raw_road road = choose_road(name.c_str());
    if (!converted_road(road, options)) continue;
    std::string path = has_separator ? std::string(folder) + name : std::string(folder) + path_separator(style) + name;
    std::string output = output_of(path, name, options);
    entries.push_back({std::move(path), std::move(name), road, true, std::move(output)});
  }
  const std::size_t skipped = names.size() - entries.size();
  return convert_entries(entries, skipped, options, gain, jobs);
}

int run_inputs(const std::vector<const char*>& inputs, const char* cwd, output_options options, double gain,
               unsigned jobs) {
  if (!options.output_in_folder) options.output_name[0] = '\0';
  std::vector<raw_entry> entries;
  std::size_t skipped = 0;
  for (const char* input : inputs) {
    const raw_road road = choose_road(input);
    if (!converted_road(road, options)) {
      ++skipped;
      continue;
    }
    raw_entry entry{std::string(), input, road, true, std::string()};
    entry.resolved = join_path(input, cwd, host_path_style(), &entry.path);
    if (!entry.resolved) entry.path = input;
    entry.output = output_of(entry.path, own_name(input, host_path_style()), options);
    entries.push_back(std::move(entry));
  }
  return convert_entries(entries, skipped, options, gain, jobs);
}

namespace {

int convert_entries(const std::vector<raw_entry>& entries, std::size_t skipped, output_options options, double gain,
                    unsigned jobs) {
  unsigned job_count = jobs_for(jobs, entries.size());
  if (options.output_in_folder) {
    // Two inputs whose outputs share a name in the output folder are
    // converted one after another, in order, so the later one wins.
    std::vector<std::string> outputs;
    for (const raw_entry& entry : entries) outputs.push_back(entry.output);
    std::sort(outputs.begin(), outputs.end());
    if (std::adjacent_find(outputs.begin(), outputs.end()) != outputs.end()) job_count = 1;
  }
  if (options.plane_selector == plane_all)
    for (const raw_entry& entry : entries)
      if (traits_of(entry.road).whole_mosaic_is_a_plane) {
        write_text(stderr, a_on_pef_warning + std::string("\n"));
        break;
      }
  if (job_count > 1) options.decode_threads = 1;  // the files share the cores
  batch_progress progress(stderr_is_terminal(), entries.size());
  const bool to_terminal = progress.on() && stdout_is_terminal();  // path lines share the screen

  // The entries are converted in name order, never more than the window
  // ahead of the printer, so a slow file holds back at most that many
  // finished ones; each line is printed in order once its file is done.
  // The lines are made here, before any thread starts: a step on a
  // converter's thread asks for no memory outside its conversion, so memory
  // that runs out there fails only that conversion.
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const raw_entry& entry : entries) lines.push_back(printable_line(entry.path));
  std::vector<int> statuses(entries.size());
  std::vector<road_result> results(entries.size());
  // Conversions that run at once share the memory. One that ran out of it
  // while others ran ends the run of converters there; once they are gone,
  // it is converted again alone (only that answer is printed), and the
  // converters go on with the entries after it, so that what a file gives
  // never depends on how many are converted at once.
  std::vector<char> short_of_memory(entries.size(), 0);
  std::mutex screen;     // the progress line and the path lines
  std::size_t next = 0;  // the next entry to print
  bool threaded = false;
  int exit_code = 0;
  std::size_t converted = 0;
  const auto convert_one = [&](std::size_t i) { statuses[i] = convert_entry(entries[i], options, gain, &results[i]); };
  const auto deliver = [&](std::size_t i) {
    const std::lock_guard<std::mutex> lock(screen);
    const int status = statuses[i];
    const bool clipped = status == 0 && results[i].clipped_samples != 0;
    // Nothing else may share the terminal line with the progress display.
    if (status != 0 || clipped || to_terminal) progress.erase();
    const std::string& line = lines[i];
    write_text(stdout, line);
    write_text(stdout, "\n");
    flush_standard_output();
    if (status == 0) {
      ++converted;
    } else {
      exit_code = 1;
      char tail[32];
      std::snprintf(tail, sizeof tail, ": false No.%d\n", status);
      write_text(stderr, line);
      write_text(stderr, tail);
      if (results[i].output_taken)
        write_text(stderr, output_taken_reason(entries[i].path) + "\n");
      else
        write_text(stderr,
                   failure_reason(entries[i].path, entries[i].road, status, results[i], entries[i].output) + "\n");
    }
    if (clipped) write_text(stderr, clipped_warning(entries[i].path, results[i].clipped_samples, gain) + "\n");
    next = i + 1;
  };

  if (!entries.empty()) progress.draw(0, entries[0].name);
  std::size_t first = 0;  // the first entry of this run of converters
  while (first < entries.size()) {
    pipeline_steps steps;
    steps.prepare = [&, first](std::size_t k, std::size_t) {
      const std::size_t i = first + k;
      if (!threaded) {
        // Converted here, the entries before this one are the finished ones.
        const std::lock_guard<std::mutex> lock(screen);
        progress.refresh(i, entries[i].name);
      }
      convert_one(i);
      short_of_memory[i] = threaded && job_count > 1 && is_memory_status(format_of(entries[i].road), statuses[i]);
    };
    steps.join = [&, first](std::size_t k) { return short_of_memory[first + k] != 0 ? join_stop(1) : join_go_on; };
    steps.deliver = [&, first](std::size_t k) { deliver(first + k); };
    ordered_pipeline pipeline(entries.size() - first, std::size_t{4} * job_count, 1, std::move(steps));

    // Converter threads; with one job and nothing to redraw meanwhile, the
    // files are converted right here, one after another. Should no thread
    // start, the same.
    threaded = false;
    if (job_count > 1 || progress.on()) {
      threaded = true;
      if (pipeline.start(job_count) == 0) threaded = false;
    }
    if (threaded) {
      // This thread keeps the progress line up to date meanwhile.
      for (;;) {
        std::chrono::milliseconds wait;
        {
          const std::lock_guard<std::mutex> lock(screen);
          wait = progress.wait_time(first + pipeline.prepared());
        }
        if (pipeline.wait_for(wait)) break;
        const std::lock_guard<std::mutex> lock(screen);
        if (next < entries.size()) progress.refresh(first + pipeline.prepared(), entries[next].name);
      }
      pipeline.wait();
    } else {
      pipeline.run(1);
    }
    if (next >= entries.size()) break;
    // The run ended at an entry short of memory: the entries before it are
    // done and printed in order, then it is converted again here, with no
    // converter left beside it.
    std::size_t alone = next;
    while (alone < entries.size() && short_of_memory[alone] == 0) ++alone;
    if (alone == entries.size()) break;
    for (std::size_t i = next; i < alone; ++i) deliver(i);
    convert_one(alone);
    deliver(alone);
    std::fill(short_of_memory.begin() + static_cast<std::ptrdiff_t>(alone), short_of_memory.end(), 0);
    first = alone + 1;
  }

  if (progress.on()) {
    progress.erase();
    print_text(stderr, "kelvane: %llu converted, %llu failed, %llu skipped\n",
                 static_cast<unsigned long long>(converted), static_cast<unsigned long long>(entries.size() - converted),
                 static_cast<unsigned long long>(skipped));
  }
  return exit_code;
}

}  // namespace

}  // namespace kelvane
