#include "cli/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kelvane {
namespace {

TEST(progress, elapsed_text) {
  const struct {
    std::uint64_t seconds;
    const char* text;
  } cases[] = {{0, "0:00"}, {7, "0:07"}, {60, "1:00"}, {3599, "59:59"}, {3600, "1:00:00"}, {90061, "25:01:01"}};
  for (const auto& c : cases) EXPECT_EQ(elapsed_text(c.seconds), c.text) << c.seconds;
}

TEST(progress, line_fits_the_terminal_and_keeps_the_end_of_the_name) {
  const struct {
    std::size_t done, total;
    std::uint64_t seconds;
    std::string name;
    unsigned columns;
    std::string line;
    unsigned used;
  } cases[] = {
      {0, 40, 0, "DSC_0001.NEF", 80, "[0/40] 0:00 DSC_0001.NEF", 24},
      {12, 40, 67, "DSC_0013.NEF", 80, "[12/40] 1:07 DSC_0013.NEF", 25},
      // Exactly columns - 1 fits; one more loses the name's beginning.
      {1, 9, 5, "abcdefghij.NEF", 27, "[1/9] 0:05 abcdefghij.NEF", 25},
      {1, 9, 5, "abcdefghij.NEF", 26, "[1/9] 0:05 abcdefghij.NEF", 25},
      {1, 9, 5, "abcdefghij.NEF", 25, "[1/9] 0:05 ...efghij.NEF", 24},
      {1, 9, 5, "abcdefghij.NEF", 16, "[1/9] 0:05 ...F", 15},
      {1, 9, 5, "abcdefghij.NEF", 15, "[1/9] 0:05", 10},
      {1, 9, 5, "abcdefghij.NEF", 14, "[1/9] 0:05", 10},  // no room for any of the name
      {1, 9, 5, "abcdefghij.NEF", 8, "[1/9] 0", 7},
      {1, 9, 5, "abcdefghij.NEF", 1, "", 0},
      {1, 9, 5, "abcdefghij.NEF", 0, "", 0},
      // Controls, C1 controls and bytes that are not UTF-8 are '?'; other
      // characters beyond ASCII are counted as two columns.
      {0, 1, 0, std::string("a\nb\x1b\xC2\x9B\xFF\xC3.nef"), 80, "[0/1] 0:00 a?b????.nef", 22},  // one '?' for U+009B
      {0, 1, 0, "\xC3\xA9\xE6\x97\xA5.nef", 80, "[0/1] 0:00 \xC3\xA9\xE6\x97\xA5.nef", 19},
      {0, 1, 0, "\xED\xA0\x80\xE0\x80\x80.nef", 80, "[0/1] 0:00 ??????.nef", 21},  // surrogate, overlong
      {0, 1, 0, "\xC3\xA9\xE6\x97\xA5.nef", 20, "[0/1] 0:00 \xC3\xA9\xE6\x97\xA5.nef", 19},
      {0, 1, 0, "\xC3\xA9\xE6\x97\xA5.nef", 19, "[0/1] 0:00 ....nef", 18},  // never half a character
      {0, 1, 0, "\xC3\xA9\xE6\x97\xA5\xE6\x97\xA5.nef", 21, "[0/1] 0:00 ...\xE6\x97\xA5.nef", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " in " + std::to_string(c.columns));
    unsigned used = 999;
    EXPECT_EQ(progress_line(c.done, c.total, c.seconds, c.name, c.columns, &used), c.line);
    EXPECT_EQ(used, c.used);
    EXPECT_LT(used, c.columns == 0 ? 1u : c.columns);
  }
}

std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

TEST(progress, display_draws_over_itself_and_erases_with_blanks) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    progress_display d(f);
    d.erase();  // nothing drawn: nothing written
    EXPECT_FALSE(d.shown());
    d.draw("abcdef", 6);
    EXPECT_TRUE(d.shown());
    d.draw("xyz", 3);    // blanks cover the longer line's rest
    d.draw("12345", 5);  // the line still spans six columns
    d.erase();
    EXPECT_FALSE(d.shown());
    d.draw("q", 1);
    d.erase();
  }
  EXPECT_EQ(contents(f), "\rabcdef\rxyz   \r12345 \r      \r\rq\r \r");
  std::fclose(f);
}

}  // namespace
}  // namespace kelvane
