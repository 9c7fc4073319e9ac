#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

struct resolve_case {
  path_style style;
  const char* arg;
  const char* cwd;
  bool ok;
  const char* expected;
};

TEST(resolve_path, follows_the_host_convention) {
  const resolve_case cases[] = {
      {path_style::windows, "DSC_0001.NEF", "C:\\photos", true, "C:\\photos\\DSC_0001.NEF"},
      {path_style::windows, "D:\\res\\a.tif", "C:\\work", true, "D:\\res\\a.tif"},
      {path_style::windows, "\\raw\\a.NEF", "C:\\work", true, "C:\\work\\\\raw\\a.NEF"},  // no drive letter: relative
      {path_style::windows, "x:", "C:\\work", true, "x:"},
      {path_style::windows, "/abs/a.NEF", "C:\\work", true, "C:\\work\\/abs/a.NEF"},
      {path_style::posix, "DSC_0001.NEF", "/home/u", true, "/home/u/DSC_0001.NEF"},
      {path_style::posix, "/data/a.NEF", "/home/u", true, "/data/a.NEF"},
      {path_style::posix, "C:\\a.NEF", "/home/u", true, "/home/u/C:\\a.NEF"},
      {path_style::posix, "a.NEF", nullptr, false, ""},  // no current directory to resolve against
      {path_style::posix, "/a.NEF", nullptr, true, "/a.NEF"},
  };
  for (const resolve_case& c : cases) {
    char out[path_buffer_size] = "junk";
    EXPECT_EQ(resolve_path(c.arg, c.cwd, c.style, out, sizeof out), c.ok) << c.arg;
    EXPECT_STREQ(out, c.expected) << c.arg;
  }
}

TEST(resolve_path, refuses_what_does_not_fit_in_255_characters) {
  char out[path_buffer_size];
  const std::string cwd = "/" + std::string(250, 'd');  // 251 characters
  EXPECT_TRUE(resolve_path("abc", cwd.c_str(), path_style::posix, out, sizeof out));  // 255 exactly
  EXPECT_EQ(std::string(out).size(), 255u);
  EXPECT_FALSE(resolve_path("abcd", cwd.c_str(), path_style::posix, out, sizeof out));
  EXPECT_STREQ(out, "");
  const std::string full = "/" + std::string(255, 'f');
  EXPECT_FALSE(resolve_path(full.c_str(), "/", path_style::posix, out, sizeof out));
}

TEST(ends_with3, is_exact_and_case_sensitive) {
  EXPECT_TRUE(ends_with3("a.NEF", "NEF"));
  EXPECT_TRUE(ends_with3("fileNEF", "NEF"));
  EXPECT_TRUE(ends_with3("NEF", "NEF"));
  EXPECT_FALSE(ends_with3("a.Nef", "NEF"));
  EXPECT_FALSE(ends_with3("EF", "NEF"));
  EXPECT_FALSE(ends_with3("", "NEF"));
}

}  // namespace
}  // namespace kelvane
