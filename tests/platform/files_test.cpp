// The host layer's files: what may be opened for reading, the folder
// listing, the replacement of an output and the names on the way.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "tests/support/files.h"
#include "tiff_out/tiff_file.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace kelvane {
namespace {

namespace fs = std::filesystem;

const std::string sep(1, path_separator(host_path_style()));

std::string read_all(std::FILE* f) {
  std::string text;
  char buf[64];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

TEST(open_regular_file, opens_files_only) {
  test::temp_dir dir;
  test::write_file(dir.file("a.NEF"), {'M', 'M', 0, 42});
  fs::create_directory(test::utf8_path(dir.file("x.NEF")));

  std::FILE* f = open_regular_file(dir.file("a.NEF").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), std::string("MM\0*", 4));
  std::fclose(f);

  struct refused_case {
    std::string path;
    int error;
  };
  std::vector<refused_case> refused = {
      {dir.file("x.NEF"), 0},  // a folder: the error differs by host
      {dir.file("missing.NEF"), ENOENT},
#ifdef _WIN32
      {dir.file("NUL.NEF"), EINVAL},  // the device NUL, whatever the folder
      {"NUL", EINVAL},
#else
      {"/dev/null", EINVAL},
      {"/dev/zero", EINVAL},
#endif
  };
#ifndef _WIN32
  // A FIFO with no writer: opened and refused at once, never waited on (a
  // fault here would hang; the program's own runs of it are timed, in the
  // end-to-end tests).
  const std::string fifo = dir.file("fifo.NEF");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  refused.push_back({fifo, EINVAL});
  // A socket.
  const std::string socket_path = dir.file("s.NEF");
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  refused.push_back({socket_path, 0});  // a socket cannot even be opened
#endif
  for (const refused_case& c : refused) {
    SCOPED_TRACE(c.path);
    errno = 0;
    std::FILE* g = open_regular_file(c.path.c_str());
    EXPECT_EQ(g, nullptr);
    if (g != nullptr) std::fclose(g);
    EXPECT_NE(errno, 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
    }
  }
#ifndef _WIN32
  close(s);
#endif
}

TEST(list_directory, sorted_names_and_errors) {
  test::temp_dir dir;
  for (const char* name : {"b.NEF", "A.NEF", "c.nef", "\xCE\xA9.NEF", "O.NEF"}) test::write_file(dir.file(name), {1});
  fs::create_directory(test::utf8_path(dir.file("sub")));
  std::vector<std::string> names = {"left over"};
  ASSERT_TRUE(list_directory(dir.path().string().c_str(), &names));
  EXPECT_EQ(names, (std::vector<std::string>{"A.NEF", "O.NEF", "b.NEF", "c.nef", "sub", "\xCE\xA9.NEF"}));

  // A folder with no entries lists none.
  ASSERT_TRUE(list_directory(dir.file("sub").c_str(), &names));
  EXPECT_TRUE(names.empty());

  names = {"left over"};
  errno = 0;
  EXPECT_FALSE(list_directory(dir.file("missing").c_str(), &names));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(names.empty());
  errno = 0;
  EXPECT_FALSE(list_directory(dir.file("b.NEF").c_str(), &names));
  EXPECT_EQ(errno, ENOTDIR);
}

// The temporary output's name fits wherever the final name does: a final
// name exactly at the path limit, of a short name ("a.TIF") in a long
// folder, leaves no room for the usual "~kv<random>.part", and a shorter one
// is taken.
TEST(output_file, temporary_name_fits_where_the_final_name_does) {
  test::temp_dir dir;
  // Folders of 60 letters; on Windows Cyrillic ones, so that bytes and units differ.
#ifdef _WIN32
  const std::string letter = "\xD0\x96";  // Ж
#else
  const std::string letter = "z";
#endif
  const std::string final_name = "a.TIF";
  std::string folder = dir.path().string();
  while (path_length(folder, host_path_style()) + 61 + 2 + 1 + final_name.size() <= max_path_length) {
    std::string part;
    for (int i = 0; i < 60; ++i) part += letter;
    folder += sep + part;
  }
  folder += sep + std::string(max_path_length - path_length(folder, host_path_style()) - 2 - final_name.size(), 'f');
  fs::create_directories(test::utf8_path(folder));
  const std::string final_path = folder + sep + final_name;
  ASSERT_EQ(path_length(final_path, host_path_style()), max_path_length);

  struct name_case {
    const char* name;
    std::string final_path;
    std::string folder;
    bool usual_form;
  };
  const name_case cases[] = {
      {"at the limit", final_path, folder, false},
      {"short", dir.file("a.TIF"), dir.path().string(), true},
  };
  // Named while it is written, or (where the host has them) without a name
  // until it is complete: the name it is given then, just before the move.
  static std::string named_before_move;
  set_before_move_hook([](const std::string& temp_path, const std::string&) { named_before_move = temp_path; });
  for (const bool unnamed : {false, true}) {
  set_unnamed_output_files(unnamed);
  for (const name_case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed" : ", named"));
    output_file out;
    named_before_move.clear();
    ASSERT_EQ(out.create(c.final_path), write_ok);
    out.write("data", 4);
    const std::vector<std::string> during = test::folder_names(test::utf8_path(c.folder));
    const std::size_t others = c.folder == folder ? 0u : 1u;  // the long folder beside it
    std::string temporary;
    for (const std::string& n : during)
      if (n[0] == '~') temporary = n;
    if (during.size() == others) {
      // No name yet: the file has none until it is complete.
      ASSERT_TRUE(unnamed);
      ASSERT_EQ(out.commit(), write_ok);
      temporary = named_before_move.substr(named_before_move.find_last_of("/\\") + 1);
      ASSERT_FALSE(named_before_move.empty()) << "no name given before the move";
    } else {
      ASSERT_EQ(during.size(), others + 1);  // the temporary file
    }
    ASSERT_FALSE(temporary.empty());
    const bool usual = temporary.size() == temporary_name_length && temporary.rfind("~kv", 0) == 0 &&
                       temporary.substr(temporary.size() - 5) == ".part";
    EXPECT_EQ(usual, c.usual_form) << temporary;
    EXPECT_LE(path_length(c.folder + sep + temporary, host_path_style()), system_max_path_length) << temporary;
    if (!named_before_move.empty() && during.size() == others) {
      // committed above
    } else {
      ASSERT_EQ(out.commit(), write_ok);
    }
    EXPECT_EQ(test::read_file(c.final_path), (std::vector<std::uint8_t>{'d', 'a', 't', 'a'}));
    std::vector<std::string> after = test::folder_names(test::utf8_path(c.folder));
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& n) { return n[0] == '~'; }), 0);
    fs::remove(test::utf8_path(c.final_path));
  }
  }
  set_unnamed_output_files(true);
  set_before_move_hook(nullptr);
}

#ifdef _WIN32

std::wstring wide(const std::string& text) {
  std::u16string units;
  EXPECT_TRUE(utf8_to_utf16(text, &units));
  return std::wstring(units.begin(), units.end());
}

// A handle that keeps others from moving, replacing or removing the file.
HANDLE hold(const std::string& path) {
  return CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A virus scanner that opens the new output for a moment: the move is tried
// again until it is let go; one held for good fails, both files untouched.
TEST(replace_file, waits_for_a_file_another_program_holds_briefly) {
  test::temp_dir dir;
  const std::string from = dir.file("~kv1-0.part");
  const std::string to = dir.file("out.TIF");
  const struct {
    const char* name;
    std::string held;
  } cases[] = {{"final name held", to}, {"new file held", from}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(from, {'n', 'e', 'w'});
    test::write_file(to, {'o', 'l', 'd'});
    const HANDLE h = hold(c.held);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread scanner([h] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      CloseHandle(h);
    });
    EXPECT_TRUE(replace_file(from.c_str(), to.c_str()));
    scanner.join();
    EXPECT_EQ(test::read_file(to), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_FALSE(test::file_exists(from));

    // Held for longer than the retries last.
    test::write_file(from, {'n', 'e', 'w'});
    test::write_file(to, {'o', 'l', 'd'});
    const HANDLE kept = hold(c.held);
    ASSERT_NE(kept, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(replace_file(from.c_str(), to.c_str()));
    CloseHandle(kept);
    EXPECT_EQ(test::read_file(to), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(test::read_file(from), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    fs::remove(test::utf8_path(from));
  }
}

// A drive whose root is an empty folder: the search finds nothing, not even
// "." and "..", and that is an empty listing. The CTest setup maps the drive
// (cmake/wine-empty-drive.sh).
TEST(list_directory, empty_drive_root_lists_no_entries) {
  const std::string root = KELVANE_EMPTY_DRIVE "\\";
  const DWORD attributes = GetFileAttributesW(wide(root).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << root << " is not mapped to an empty folder";
  std::vector<std::string> names = {"left over"};
  errno = 0;
  EXPECT_TRUE(list_directory(root.c_str(), &names)) << errno;
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(list_directory(KELVANE_EMPTY_DRIVE, &names));  // the drive's current folder, its root
  EXPECT_TRUE(names.empty());
}

// Names that Windows' narrow calls could not tell apart or hold.
TEST(list_directory, names_come_back_as_utf8) {
  test::temp_dir dir;
  const std::vector<std::string> names = {"O.NEF", "caf\xC3\xA9.NEF", "\xCE\xA9.NEF", "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE",
                                          "\xE5\x86\x99\xE7\x9C\x9F.NEF", "\xF0\x9F\x93\xB7.NEF"};
  for (const std::string& n : names) {
    const HANDLE h = CreateFileW(wide(dir.file(n)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << n;
    CloseHandle(h);
  }
  std::vector<std::string> listed;
  ASSERT_TRUE(list_directory(dir.path().string().c_str(), &listed));
  EXPECT_EQ(listed, names);  // already in byte order
  for (const std::string& n : names) {
    std::FILE* f = open_regular_file(dir.file(n).c_str());
    EXPECT_NE(f, nullptr) << n;
    if (f != nullptr) std::fclose(f);
  }
  // A name that is not UTF-8 names nothing (it is never guessed at).
  EXPECT_EQ(open_regular_file((dir.path().string() + "\\\xCE.NEF").c_str()), nullptr);
}

#endif

}  // namespace
}  // namespace kelvane
