#include "cli/batch_run.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/convert.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "platform/console.h"
#include "platform/files.h"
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

int convert_entry(const raw_entry& entry, const output_options& options, double gain) {
  if (!entry.resolved || entry.path.size() >= path_buffer_size || !path_fits(entry.path, host_path_style())) return status_path_too_long;
  raw_image_info info;  // nothing carries over from one file to the next
  return convert_file(entry.path.c_str(), entry.road, &info, &options, gain);
}

// The entries being converted and those converted but not yet printed. The
// converters take entries in name order but never more than the window's
// size ahead of the printer, so a slow file holds back at most that many
// finished ones.
class batch_window {
 public:
  batch_window(std::size_t count, std::size_t size) : count_(count), slots_(size) {}

  // The next entry to convert; false when none is left. Waits while the
  // window is full.
  bool take(std::size_t* index) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return next_ >= count_ || next_ < printed_ + slots_.size(); });
    if (next_ >= count_) return false;
    *index = next_++;
    return true;
  }

  void finish(std::size_t index, int status) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot& s = slots_[index % slots_.size()];
      s.status = status;
      s.done = true;
      ++finished_;
    }
    done_.notify_one();
  }

  // Waits up to timeout for entry index, the next to print; true with its
  // status when it is done, and its slot is then free for a later entry.
  bool collect(std::size_t index, std::chrono::milliseconds timeout, int* status) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      slot& s = slots_[index % slots_.size()];
      if (!done_.wait_for(lock, timeout, [&] { return s.done; })) return false;
      *status = s.status;
      s.done = false;
      printed_ = index + 1;
    }
    room_.notify_all();
    return true;
  }

  std::size_t finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }

 private:
  struct slot {
    int status = 0;
    bool done = false;
  };
  const std::size_t count_;
  std::vector<slot> slots_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable done_;
  std::size_t next_ = 0;     // the next entry to hand out
  std::size_t printed_ = 0;  // entries printed
  std::size_t finished_ = 0;
};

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
  batch_progress(bool on, std::size_t total) : on_(on), total_(total), display_(stderr) {}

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
  batch_window window(entries.size(), std::size_t{4} * job_count);

  // Converter threads; with one job and nothing to redraw meanwhile, the
  // files are converted right here, one after another. Should no thread
  // start, the same.
  std::vector<std::thread> converters;
  if (job_count > 1 || progress.on()) {
    const auto convert_in_turn = [&] {
      std::size_t i = 0;
      while (window.take(&i)) window.finish(i, convert_entry(entries[i], options, gain));
    };
    for (unsigned t = 0; t < job_count; ++t) {
      try {
        converters.emplace_back(convert_in_turn);
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  int exit_code = 0;
  std::size_t converted = 0;
  if (!entries.empty()) progress.draw(0, entries[0].name);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const raw_entry& entry = entries[i];
    int status = 0;
    // Converted here, the entries before this one are the finished ones.
    progress.refresh(converters.empty() ? i : window.finished(), entry.name);
    if (converters.empty()) {
      status = convert_entry(entry, options, gain);
    } else {
      while (!window.collect(i, progress.wait_time(window.finished()), &status))
        progress.draw(window.finished(), entry.name);
    }
    // Nothing else may share the terminal line with the progress display.
    if (status != 0 || to_terminal) progress.erase();
    const std::string line = printable_line(entry.path);
    write_text(stdout, line + "\n");
    flush_standard_output();
    if (status == 0) {
      ++converted;
    } else {
      exit_code = 1;
      write_text(stderr, line + ": false No." + std::to_string(status) + "\n");
    }
  }
  for (std::thread& t : converters) t.join();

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
