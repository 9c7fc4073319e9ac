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
#include "cli/convert.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/status_table.h"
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
};

int convert_entry(const raw_entry& entry, const output_options& options, double gain, road_result* result) {
  if (!entry.resolved || entry.path.size() >= path_buffer_size || !path_fits(entry.path, host_path_style())) return status_path_too_long;
  raw_image_info info;  // nothing carries over from one file to the next
  return convert_file(entry.path.c_str(), entry.road, &info, &options, gain, nullptr, result);
}

raw_format format_of(raw_road road) {
  switch (road) {
    case raw_road::pef: return raw_format::pef;
    case raw_road::crw: return raw_format::crw;
    case raw_road::nef:
    case raw_road::none: break;
  }
  return raw_format::nef;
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

// Whether a road's files are converted in a run of several: NEF and PEF
// always, CRW only with "-crw".
bool converted_road(raw_road road, const output_options& options) {
  return road == raw_road::nef || road == raw_road::pef || (road == raw_road::crw && options.crw_images);
}

int convert_entries(const std::vector<raw_entry>& entries, std::size_t skipped, output_options options, double gain,
                    unsigned jobs);

}  // namespace

int run_batch(const char* folder_arg, const char* cwd, output_options options, double gain, unsigned jobs) {
  const path_style style = host_path_style();
  char folder[folder_buffer_size];
  if (!resolve_path(folder_arg, cwd, style, folder, sizeof folder, max_folder_length)) {
    print_text(stdout, "false No.%d\n", status_path_too_long);
    return 1;
  }
  options.output_name[0] = '\0';  // every output is named after its input

  std::vector<std::string> names;
  if (!list_directory(folder, &names)) {
    const int error = errno;
    print_text(stderr, "open directry error.: %s\n", std::strerror(error));
    return 1;
  }

  std::vector<raw_entry> entries;
  for (std::string& name : names) {
    const raw_road road = choose_road(name.c_str());
    if (!converted_road(road, options)) continue;
    std::string path = std::string(folder) + path_separator(style) + name;
    entries.push_back({std::move(path), std::move(name), road});
  }
  const std::size_t skipped = names.size() - entries.size();
  return convert_entries(entries, skipped, options, gain, jobs);
}

int run_inputs(const std::vector<const char*>& inputs, const char* cwd, output_options options, double gain,
               unsigned jobs) {
  options.output_name[0] = '\0';
  std::vector<raw_entry> entries;
  std::size_t skipped = 0;
  for (const char* input : inputs) {
    const raw_road road = choose_road(input);
    if (!converted_road(road, options)) {
      ++skipped;
      continue;
    }
    raw_entry entry{std::string(), input, road};
    entry.resolved = join_path(input, cwd, host_path_style(), &entry.path);
    if (!entry.resolved) entry.path = input;
    entries.push_back(std::move(entry));
  }
  return convert_entries(entries, skipped, options, gain, jobs);
}

namespace {

int convert_entries(const std::vector<raw_entry>& entries, std::size_t skipped, output_options options, double gain,
                    unsigned jobs) {
  const unsigned job_count = jobs_for(jobs, entries.size());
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
  std::vector<char> taken(entries.size(), 0);  // another file took the output's place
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
  const auto convert_one = [&](std::size_t i) {
    road_result result;
    statuses[i] = convert_entry(entries[i], options, gain, &result);
    taken[i] = result.output_taken ? 1 : 0;
    return result;
  };
  const auto deliver = [&](std::size_t i) {
    const std::lock_guard<std::mutex> lock(screen);
    const int status = statuses[i];
    // Nothing else may share the terminal line with the progress display.
    if (status != 0 || to_terminal) progress.erase();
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
      if (taken[i] != 0) write_text(stderr, output_taken_reason(entries[i].path) + "\n");
    }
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
    steps.join = [&, first](std::size_t k) { return short_of_memory[first + k] != 0 ? 1 : pipeline_go_on; };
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
