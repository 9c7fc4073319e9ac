#include "cli/progress.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/text.h"

namespace kelvane {

namespace {

// One character of a name as shown: its bytes and the columns it is counted as.
struct glyph {
  std::string bytes;
  unsigned columns;
};

std::vector<glyph> glyphs_of(const std::string& name) {
  std::vector<glyph> out;
  for (std::size_t i = 0; i < name.size();) {
    const shown_character c = next_shown_character(name, i);
    if (c.printable)
      out.push_back({name.substr(i, c.length), c.length == 1 ? 1u : 2u});
    else
      out.push_back({"?", 1});
    i += c.length;
  }
  return out;
}

}  // namespace

std::string elapsed_text(std::uint64_t seconds) {
  char buffer[48];
  const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h == 0) {
    std::snprintf(buffer, sizeof buffer, "%u:%02u", static_cast<unsigned>(m), static_cast<unsigned>(s));
  } else {
    std::snprintf(buffer, sizeof buffer, "%llu:%02u:%02u", static_cast<unsigned long long>(h),
                  static_cast<unsigned>(m), static_cast<unsigned>(s));
  }
  return buffer;
}

std::string progress_line(std::size_t done, std::size_t total, std::uint64_t elapsed_seconds, const std::string& name,
                          unsigned columns, unsigned* columns_used) {
  const unsigned room = columns > 1 ? columns - 1 : 0;
  char head_buffer[96];
  std::snprintf(head_buffer, sizeof head_buffer, "[%llu/%llu] %s ", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(total), elapsed_text(elapsed_seconds).c_str());
  std::string line = head_buffer;  // ASCII: one column a byte
  if (line.size() >= room) {
    line.resize(room);
    *columns_used = room;
    return line;
  }
  const std::vector<glyph> glyphs = glyphs_of(name);
  unsigned name_columns = 0;
  for (const glyph& g : glyphs) name_columns += g.columns;
  unsigned used = static_cast<unsigned>(line.size());
  const unsigned name_room = room - used;
  std::size_t first = 0;
  if (name_columns > name_room) {
    // Keep the end of the name, where numbered files differ.
    if (name_room <= 3) {
      line.resize(line.size() - 1);  // no room for a name at all
      *columns_used = used - 1;
      return line;
    }
    unsigned kept = 0;
    first = glyphs.size();
    while (first > 0 && kept + glyphs[first - 1].columns <= name_room - 3) kept += glyphs[--first].columns;
    line += "...";
    used += 3;
  }
  for (std::size_t i = first; i < glyphs.size(); ++i) {
    line += glyphs[i].bytes;
    used += glyphs[i].columns;
  }
  *columns_used = used;
  return line;
}

// Standard error is unbuffered: each redraw goes out in one write.
void progress_display::draw(const std::string& line, unsigned columns_used) {
  std::string text = "\r" + line;
  // Blank what is left of a longer earlier line.
  if (columns_used < extent_) text.append(extent_ - columns_used, ' ');
  if (columns_used > extent_) extent_ = columns_used;
  // Noted before it is shown: an interruption may blank a line not yet
  // drawn, never leave one drawn. It blanks the "^C" a terminal echoes
  // after the line too, but never past the last column, which would wrap.
  if (out_ == stderr) note_line_in_place(std::min(extent_ + 2, stderr_columns()));
  write_text(out_, text);
  std::fflush(out_);
}

void progress_display::erase() {
  if (extent_ == 0) return;
  // Asks for no memory: a converter's thread erases the line before it
  // prints a file's line. One write for any usual width.
  char text[256];
  text[0] = '\r';
  std::size_t at = 1;
  for (unsigned left = extent_; left != 0;) {
    const std::size_t n = std::min<std::size_t>(left, sizeof text - 1 - at);
    std::memset(text + at, ' ', n);
    at += n;
    left -= static_cast<unsigned>(n);
    if (left == 0) break;
    write_text(out_, std::string_view(text, at));
    at = 0;
  }
  text[at++] = '\r';
  write_text(out_, std::string_view(text, at));
  std::fflush(out_);
  extent_ = 0;
  if (out_ == stderr) note_line_in_place(0);
}

}  // namespace kelvane
