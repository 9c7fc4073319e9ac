#pragma once
// The folder run's display on a terminal: one line on standard error that is
// redrawn in place while the run goes on and erased before anything else is
// printed, so it never mixes with the lines scripts read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kelvane {

// Elapsed time as "M:SS", or "H:MM:SS" from one hour on.
std::string elapsed_text(std::uint64_t seconds);

// The progress line "[done/total] elapsed name", at most columns - 1
// columns wide so that it never wraps: a name that does not fit loses its
// beginning to "...". The name is shown with control characters and bytes
// that are not UTF-8 as '?'. columns_used receives the columns it takes, counting
// every character beyond ASCII as two.
std::string progress_line(std::size_t done, std::size_t total, std::uint64_t elapsed_seconds, const std::string& name,
                          unsigned columns, unsigned* columns_used);

// The line on a stream, drawn over itself and erased with blanks (no
// terminal control sequences, so any terminal or console shows it alike).
class progress_display {
 public:
  explicit progress_display(std::FILE* out) : out_(out) {}
  progress_display(const progress_display&) = delete;
  progress_display& operator=(const progress_display&) = delete;

  void draw(const std::string& line, unsigned columns_used);
  // Blanks out the line and leaves the cursor at its start.
  void erase();
  bool shown() const { return extent_ != 0; }

 private:
  std::FILE* out_;
  unsigned extent_ = 0;  // columns written since the last erase
};

}  // namespace kelvane
