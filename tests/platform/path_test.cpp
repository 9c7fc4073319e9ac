#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

// One call and its outcome. A null cwd stands for a current directory that is not known, and
// expected is "" where ok is false.
struct resolve_case {
  path_style style;
  const char* arg;
  const char* cwd;
  bool ok;
  const char* expected;
};

TEST(resolve_path, follows_the_host_convention) {
  // A drive letter with a colon makes a path absolute in the Windows style, even "x:" with nothing
  // after it. In the POSIX style the same letters are an ordinary name, so "C:\a.NEF" is joined to
  // the folder. An absolute path needs no current directory, so the last case succeeds with a null
  // one.
  const resolve_case cases[] = {
      {path_style::windows, "DSC_0001.NEF", "C:\\photos", true, "C:\\photos\\DSC_0001.NEF"},
      {path_style::windows, "D:\\res\\a.tif", "C:\\work", true, "D:\\res\\a.tif"},
      {path_style::windows, "x:", "C:\\work", true, "x:"},
      {path_style::posix, "DSC_0001.NEF", "/home/u", true, "/home/u/DSC_0001.NEF"},
      {path_style::posix, "/data/a.NEF", "/home/u", true, "/data/a.NEF"},
      {path_style::posix, "C:\\a.NEF", "/home/u", true, "/home/u/C:\\a.NEF"},
      {path_style::posix, "a.NEF", nullptr, false, ""},  // no current directory to resolve against
      {path_style::posix, "/a.NEF", nullptr, true, "/a.NEF"},
  };
  for (const resolve_case& c : cases) {
    // The buffer starts with text in it, so a refusal that left it untouched would fail the
    // comparison with "".
    char out[path_buffer_size] = "junk";
    EXPECT_EQ(resolve_path(c.arg, c.cwd, c.style, out, sizeof out), c.ok) << c.arg;
    EXPECT_STREQ(out, c.expected) << c.arg;
  }
}

// Every absolute form Windows knows is used as it is; a rooted path is on
// the current folder's drive, or its share.
TEST(resolve_path, windows_absolute_rooted_and_share_forms) {
  // A rooted path replaces all of the current folder after its root: in "\\nas\photos\2024" the
  // root is "\\nas\photos", and "\raw\a.NEF" goes straight after it, without "2024". The
  // separators stay as given, so "/raw/a.NEF" on drive D: becomes "D:/raw/a.NEF".
  const resolve_case cases[] = {
      {path_style::windows, "\\\\nas\\photos\\a.NEF", "C:\\work", true, "\\\\nas\\photos\\a.NEF"},
      {path_style::windows, "//nas/photos/a.NEF", "C:\\work", true, "//nas/photos/a.NEF"},
      {path_style::windows, "\\\\?\\C:\\photos\\a.NEF", "C:\\work", true, "\\\\?\\C:\\photos\\a.NEF"},
      {path_style::windows, "\\\\?\\UNC\\nas\\photos\\a.NEF", "C:\\work", true, "\\\\?\\UNC\\nas\\photos\\a.NEF"},
      {path_style::windows, "\\\\.\\C:\\a.NEF", "C:\\work", true, "\\\\.\\C:\\a.NEF"},
      {path_style::windows, "\\\\nas\\photos\\a.NEF", nullptr, true, "\\\\nas\\photos\\a.NEF"},
      {path_style::windows, "\\raw\\a.NEF", "C:\\work", true, "C:\\raw\\a.NEF"},
      {path_style::windows, "/raw/a.NEF", "D:\\work\\x", true, "D:/raw/a.NEF"},
      {path_style::windows, "\\raw\\a.NEF", "\\\\nas\\photos\\2024", true, "\\\\nas\\photos\\raw\\a.NEF"},
      {path_style::windows, "\\raw\\a.NEF", "\\\\nas\\photos", true, "\\\\nas\\photos\\raw\\a.NEF"},
      {path_style::windows, "\\raw\\a.NEF", "\\\\?\\C:\\work", true, "\\\\?\\C:\\raw\\a.NEF"},
      {path_style::windows, "\\raw\\a.NEF", "\\\\?\\UNC\\nas\\photos\\x", true, "\\\\?\\UNC\\nas\\photos\\raw\\a.NEF"},
      {path_style::windows, "\\raw\\a.NEF", nullptr, false, ""},  // no current drive known
      {path_style::windows, "raw\\a.NEF", "\\\\nas\\photos", true, "\\\\nas\\photos\\raw\\a.NEF"},
      // POSIX has no such forms: a backslash is a byte of a name.
      {path_style::posix, "\\\\nas\\photos\\a.NEF", "/home/u", true, "/home/u/\\\\nas\\photos\\a.NEF"},
      {path_style::posix, "//nas/a.NEF", "/home/u", true, "//nas/a.NEF"},
  };
  for (const resolve_case& c : cases) {
    char out[path_buffer_size] = "junk";
    // A null cwd is shown as "?", since a null character pointer must not be streamed.
    EXPECT_EQ(resolve_path(c.arg, c.cwd, c.style, out, sizeof out), c.ok) << c.arg << " in " << (c.cwd ? c.cwd : "?");
    EXPECT_STREQ(out, c.expected) << c.arg << " in " << (c.cwd ? c.cwd : "?");
  }
}

// The root ends before the separator that follows it, so a rooted path can be appended as it is.
// "\\nas\photos" is 2 + 3 + 1 + 6 = 12 characters, with or without a folder after it, and "\\?\C:"
// is 6. Zero means that the path names no drive or share of its own.
TEST(root_length, of_each_windows_form) {
  const struct {
    const char* path;
    std::size_t root;
  } cases[] = {
      {"C:\\photos", 2},
      {"C:", 2},
      {"\\\\nas\\photos\\2024", 12},
      {"\\\\nas\\photos", 12},
      {"\\\\nas", 5},
      {"\\\\?\\C:\\photos", 6},
      {"\\\\?\\UNC\\nas\\photos\\x", 18},
      {"\\\\?\\Volume{1}\\x", 13},
      {"\\photos", 0},
      {"photos", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(root_length(c.path, path_style::windows), c.root) << c.path;
  // POSIX has no drives or shares, so even two leading slashes give no root.
  EXPECT_EQ(root_length("//nas/photos/x", path_style::posix), 0u);
}

// The "\\?\" prefix takes a path past Windows' own limit; it is not counted
// against the program's.
TEST(path_length, leaves_out_the_long_path_prefix) {
  EXPECT_EQ(path_length("\\\\?\\C:\\a.NEF", path_style::windows), path_length("C:\\a.NEF", path_style::windows));
  // In the share form "\\?\UNC\" stands for the two leading backslashes, which still count.
  EXPECT_EQ(path_length("\\\\?\\UNC\\nas\\s\\a.NEF", path_style::windows),
            path_length("\\\\nas\\s\\a.NEF", path_style::windows));
  // In the POSIX style the prefix is part of the name: 4 + 3 + 5 = 12 bytes.
  EXPECT_EQ(path_length("\\\\?\\C:\\a.NEF", path_style::posix), 12u);
  // Counted without its prefix this is "C:\" and 252 letters, 255 units in all. One more letter is
  // over the limit.
  const std::string at_limit = "\\\\?\\C:\\" + std::string(252, 'a');
  EXPECT_TRUE(path_fits(at_limit, path_style::windows, 255));
  EXPECT_FALSE(path_fits(at_limit + "a", path_style::windows, 255));
}

TEST(resolve_path, refuses_what_does_not_fit_its_buffer) {
  // Room for 255 characters and the terminating null.
  char out[256];
  const std::string cwd = "/" + std::string(250, 'd');  // 251 characters
  // 251 characters, the separator and "abc" make 255; with "abcd" the result would need 257 bytes
  // with its null.
  EXPECT_TRUE(resolve_path("abc", cwd.c_str(), path_style::posix, out, sizeof out));  // 255 exactly
  EXPECT_EQ(std::string(out).size(), 255u);
  EXPECT_FALSE(resolve_path("abcd", cwd.c_str(), path_style::posix, out, sizeof out));
  EXPECT_STREQ(out, "");
  // An absolute path is copied without joining, yet has to fit as well: 256 characters and the
  // null are one byte too many.
  const std::string full = "/" + std::string(255, 'f');
  EXPECT_FALSE(resolve_path(full.c_str(), "/", path_style::posix, out, sizeof out));
}

// Windows counts UTF-16 units: Cyrillic and Greek letters are two bytes of
// UTF-8 and one unit, CJK three bytes and one unit, a character beyond the
// basic plane four bytes and two units.
TEST(resolve_path, counts_what_the_style_counts) {
  const std::string cyrillic = "\xD0\xA4";   // Ф
  const std::string cjk = "\xE5\x86\x99";   // 写
  const std::string beyond = "\xF0\x9F\x93\xB7";  // camera emoji, a surrogate pair
  const struct {
    std::string letter;
    std::size_t units;
  } letters[] = {{"a", 1}, {cyrillic, 1}, {cjk, 1}, {beyond, 2}};
  // Large enough for the longest text here, 253 CJK letters of three bytes after "C:\", 762 bytes.
  // A refusal therefore comes from the limit of 255 units passed in the call, not from the buffer.
  std::vector<char> out(1000);
  for (const auto& l : letters) {
    SCOPED_TRACE(l.letter);
    // "C:\" and as many letters as make 255 units, then one unit more.
    std::string full = "C:\\";
    while (path_length(full, path_style::windows) + l.units <= 255) full += l.letter;
    // Drops the three bytes of "C:\". Joined to "C:" with a separator, the rest is as long as the
    // full path again, so both ways of writing it meet the same limit.
    std::string relative = full.substr(3);
    // The remainder is what a letter of several units could leave unused. It is 0 for each letter
    // here: 252 units hold 252 letters of one unit or 126 of two.
    EXPECT_EQ(path_length(full, path_style::windows), 255 - (255 - 3) % l.units);
    EXPECT_TRUE(resolve_path(full.c_str(), nullptr, path_style::windows, out.data(), out.size(), 255));
    EXPECT_EQ(out.data(), full);
    EXPECT_TRUE(resolve_path(relative.c_str(), "C:", path_style::windows, out.data(), out.size(), 255));
    const std::string longer = full + l.letter;
    EXPECT_FALSE(resolve_path(longer.c_str(), nullptr, path_style::windows, out.data(), out.size(), 255));
    EXPECT_STREQ(out.data(), "");
    EXPECT_FALSE(resolve_path(longer.substr(3).c_str(), "C:", path_style::windows, out.data(), out.size(), 255));
    // POSIX counts the bytes.
    EXPECT_EQ(path_length(full, path_style::posix), full.size());
  }
  // 2 + 1 + 1 + 1 units, but 4 + 3 + 2 + 1 bytes.
  EXPECT_EQ(path_length(beyond + cjk + cyrillic + "x", path_style::windows), 5u);
  EXPECT_EQ(path_length(beyond + cjk + cyrillic + "x", path_style::posix), 10u);
}

TEST(path_limits, hold_in_their_buffers) {
  // The buffers take every path within the limits, at the most bytes a unit can take.
  EXPECT_EQ(path_buffer_size, max_path_length * bytes_per_unit(host_path_style()) + 1);
  EXPECT_GE(folder_path_buffer_size, path_buffer_size);
  EXPECT_GE(system_max_path_length, max_path_length);
#ifdef _WIN32
  EXPECT_EQ(max_path_length, 255u);
  EXPECT_EQ(system_max_path_length, 259u);
#else
  // PATH_MAX counts the terminating null and the limit does not: a PATH_MAX of 4096 gives 4095,
  // and one of 1024 gives 1023, the least accepted below.
  EXPECT_EQ(max_path_length + 1, static_cast<std::size_t>(PATH_MAX));
  EXPECT_GE(max_path_length, 1023u);
#endif
}

TEST(current_directory, is_refused_when_it_does_not_fit) {
  // Holds three characters and the null, so the test has to run in a folder whose path is longer
  // than that; the root folder would fit.
  char small[4];
  EXPECT_FALSE(current_directory(small, sizeof small));
  EXPECT_STREQ(small, "");
  std::vector<char> out(path_buffer_size);
  ASSERT_TRUE(current_directory(out.data(), out.size()));
  EXPECT_TRUE(is_full_path(out.data(), host_path_style())) << out.data();
}

// Names that give no file of their own on Windows: devices in any case and
// with any extension, and streams of another file; names that only look
// like them are plain files. POSIX has none of either.
TEST(names_no_plain_file, devices_and_streams_on_windows) {
  const struct {
    const char* path;
    bool refused;
  } cases[] = {
      {"C:\\out\\NUL.TIF", true},      {"C:\\out\\nul.tif", true},     {"C:\\out\\CON.TIF", true},
      {"C:\\out\\Prn.TIF", true},      {"C:\\out\\aux", true},         {"C:\\out\\COM1.TIF", true},
      {"C:\\out\\com9.x.TIF", true},   {"C:\\out\\LPT1.TIF", true},    {"C:\\out\\lpt9.TIF", true},
      {"C:\\out\\NUL .TIF", true},     {"D:NUL.PEF.TIF", true},           {"\\\\srv\\share\\con.TIF", true},
      {"C:\\out\\out.TIF:ads.TIF", true}, {"C:\\o:ut\\out.TIF", true}, {"\\\\?\\C:\\a\\b:c.TIF", true},
      {"C:/out/NUL.TIF", true},
      {"C:\\out\\NULL.TIF", false},    {"C:\\out\\COM0.TIF", false},   {"C:\\out\\COM10.TIF", false},
      {"C:\\out\\LPT.TIF", false},     {"C:\\out\\ANUL.TIF", false},   {"C:\\NUL\\out.TIF", false},
      {"C:\\out\\CONSOLE.TIF", false}, {"C:\\out\\x.NUL.TIF", false},  {"\\\\?\\C:\\a\\out.TIF", false},
      {"C:out.TIF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_no_plain_file(c.path, path_style::windows), c.refused) << c.path;
    EXPECT_FALSE(names_no_plain_file(c.path, path_style::posix)) << c.path;
  }
}

// The ending need not follow a dot and may be the whole text. Text shorter than three characters
// is refused, with no look before its start.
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
