// Outputs in folders other users share: another file put in the temporary
// name's place just before the move, a failure of each step after the file
// is made, links in the output's place, and a sticky folder's entries of
// another user. Each runs with a file without a name, where the host has
// them, and with the named temporary file other hosts use.
#include "tiff_out/tiff_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/output_guard.h"
#include "tests/support/files.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#else
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelvane {
namespace {

std::vector<std::uint8_t> content(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 23 + seed * 5 + (i >> 7));
  return v;
}

// Sets the form of the temporary file for one test, and the usual one after it.
class temporary_form {
 public:
  explicit temporary_form(bool unnamed) { set_unnamed_output_files(unnamed); }
  ~temporary_form() {
    set_unnamed_output_files(true);
    set_before_move_hook(nullptr);
    set_stream_check(nullptr);
  }
  temporary_form(const temporary_form&) = delete;
  temporary_form& operator=(const temporary_form&) = delete;
};

const bool forms[] = {true, false};
const char* form_name(bool unnamed) { return unnamed ? "unnamed" : "named"; }

int write_whole(const std::string& path, const std::vector<std::uint8_t>& bytes, output_file* f) {
  if (const int s = f->create(path); s != write_ok) return s;
  f->write(bytes.data(), bytes.size());
  return f->commit();
}

#ifndef _WIN32

// What the other user does between the write and the move.
enum class swap_kind { none, link_to_elsewhere, own_file, removed };
swap_kind swap_to_make = swap_kind::none;
std::string stolen_at;   // where the other user put the run's file
std::string elsewhere;   // the file the other user's link leads to
std::string seen_temp;   // the temporary name the hook was given

void swap_before_move(const std::string& temp_path, const std::string& final_path) {
  (void)final_path;
  seen_temp = temp_path;
  if (swap_to_make == swap_kind::none) return;
  std::filesystem::rename(temp_path, stolen_at);
  if (swap_to_make == swap_kind::link_to_elsewhere) std::filesystem::create_symlink(elsewhere, temp_path);
  if (swap_to_make == swap_kind::own_file) test::write_file(temp_path, content(77, 8));
  if (swap_to_make == swap_kind::removed) std::filesystem::remove(stolen_at);
}

// Another user takes the temporary name's place between the write and the
// move: the run fails, says so (taken), and what now stands under the
// final name is the other user's, untouched; the file it had put aside is
// left too. With nothing swapped, the same steps give the output.
TEST(output_swap, another_file_in_the_temporary_place_fails_the_output) {
  const struct {
    swap_kind swap;
    bool earlier;
    int status;
  } cases[] = {
      {swap_kind::none, false, write_ok},
      {swap_kind::none, true, write_ok},
      {swap_kind::link_to_elsewhere, false, write_failed},
      {swap_kind::link_to_elsewhere, true, write_failed},
      {swap_kind::own_file, true, write_failed},
      {swap_kind::removed, false, write_failed},
  };
  for (const bool unnamed : forms) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << form_name(unnamed) << " swap " << static_cast<int>(c.swap) << " earlier "
                                        << c.earlier);
      temporary_form form(unnamed);
      set_before_move_hook(swap_before_move);
      test::temp_dir dir;
      test::temp_dir other;
      swap_to_make = c.swap;
      stolen_at = other.file("stolen");
      elsewhere = other.file("elsewhere");
      test::write_file(elsewhere, content(33, 2));
      seen_temp.clear();
      const std::string out = dir.file("out.TIF");
      if (c.earlier) test::write_file(out, content(10, 1));
      const std::vector<std::uint8_t> bytes = content(5000, 3);
      output_file f;
      EXPECT_EQ(write_whole(out, bytes, &f), c.status);
      EXPECT_EQ(seen_temp.rfind(dir.file("~kv"), 0), 0u) << seen_temp;
      EXPECT_EQ(f.taken(), c.swap == swap_kind::link_to_elsewhere || c.swap == swap_kind::own_file);
      EXPECT_EQ(test::read_file(elsewhere), content(33, 2));
      switch (c.swap) {
        case swap_kind::none:
          EXPECT_EQ(test::read_file(out), bytes);
          break;
        case swap_kind::link_to_elsewhere:
          EXPECT_TRUE(std::filesystem::is_symlink(out));
          EXPECT_EQ(std::filesystem::read_symlink(out), elsewhere);
          EXPECT_EQ(test::read_file(stolen_at), bytes);
          break;
        case swap_kind::own_file:
          EXPECT_EQ(test::read_file(out), content(77, 8));
          EXPECT_EQ(test::read_file(stolen_at), bytes);
          break;
        case swap_kind::removed:
          // The move found nothing to move: an earlier output stays as it was.
          if (c.earlier) {
            EXPECT_EQ(test::read_file(out), content(10, 1));
          } else {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(out)));
          }
          break;
      }
      // Nothing of the run's own stays beside the output.
      EXPECT_EQ(test::folder_names(dir.path()),
                c.swap == swap_kind::removed && !c.earlier ? std::vector<std::string>{}
                                                           : std::vector<std::string>{"out.TIF"});
    }
  }
  swap_to_make = swap_kind::none;
}

#else  // _WIN32

bool moved_away = true;

void try_to_move_away(const std::string& temp_path, const std::string&) {
  std::u16string from, to;
  utf8_to_utf16(temp_path, &from);
  utf8_to_utf16(temp_path + ".stolen", &to);
  moved_away = MoveFileW(reinterpret_cast<const wchar_t*>(from.c_str()), reinterpret_cast<const wchar_t*>(to.c_str())) != 0;
}

// While it is open the temporary file cannot be renamed by another program
// (it is not shared for deleting), and it is moved into place through its
// own handle: the move is of the file written, not of a name.
TEST(output_swap, temporary_file_cannot_be_moved_away_before_the_move) {
  temporary_form form(false);
  set_before_move_hook(try_to_move_away);
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier);
    test::temp_dir dir;
    const std::string out = dir.file("out.TIF");
    if (earlier) test::write_file(out, content(10, 1));
    const std::vector<std::uint8_t> bytes = content(5000, 3);
    output_file f;
    moved_away = true;
    EXPECT_EQ(write_whole(out, bytes, &f), write_ok);
    EXPECT_FALSE(moved_away);
    EXPECT_EQ(test::read_file(out), bytes);
    EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"out.TIF"});
  }
}

#endif  // _WIN32

// A stream that cannot be made over the new file (memory that ran out at
// that moment): the output answers as memory that ran out, and neither the
// temporary file nor anything else is left; an earlier output stays.
TEST(output_swap, stream_that_cannot_be_made_leaves_nothing) {
  for (const bool unnamed : forms) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(::testing::Message() << form_name(unnamed) << " earlier " << earlier);
      temporary_form form(unnamed);
      set_stream_check([] { return false; });
      test::temp_dir dir;
      const std::string out = dir.file("out.TIF");
      if (earlier) test::write_file(out, content(10, 1));
      output_file f;
      EXPECT_EQ(f.create(out), write_no_memory);
      set_stream_check(nullptr);
      EXPECT_EQ(test::folder_names(dir.path()),
                earlier ? std::vector<std::string>{"out.TIF"} : std::vector<std::string>{});
      if (earlier) {
        EXPECT_EQ(test::read_file(out), content(10, 1));
      }
      // The same output made afterwards is whole.
      const std::vector<std::uint8_t> bytes = content(3000, 4);
      output_file g;
      EXPECT_EQ(write_whole(out, bytes, &g), write_ok);
      EXPECT_EQ(test::read_file(out), bytes);
    }
  }
}

// create_new_file itself: a file it made but could not give a stream is gone again.
TEST(output_swap, new_file_without_a_stream_is_removed) {
  test::temp_dir dir;
  set_stream_check([] { return false; });
  errno = 0;
  std::FILE* f = create_new_file(dir.file("x.part").c_str());
  const int why = errno;
  set_stream_check(nullptr);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(why, ENOMEM);
  EXPECT_TRUE(test::folder_names(dir.path()).empty());
}

// An output that is dropped at any step after its creation (a write that
// failed, the writer gone before its commit, a folder in the place at the
// commit) leaves nothing, in both forms.
TEST(output_swap, output_dropped_after_creation_leaves_nothing) {
  enum class drop { destroyed, written_then_destroyed, folder_at_commit };
  for (const bool unnamed : forms) {
    for (const drop d : {drop::destroyed, drop::written_then_destroyed, drop::folder_at_commit}) {
      SCOPED_TRACE(::testing::Message() << form_name(unnamed) << " drop " << static_cast<int>(d));
      temporary_form form(unnamed);
      test::temp_dir dir;
      const std::string out = dir.file("out.TIF");
      {
        output_file f;
        ASSERT_EQ(f.create(out), write_ok);
        const std::vector<std::uint8_t> bytes = content(200000, 5);
        if (d != drop::destroyed) f.write(bytes.data(), bytes.size());
        if (d == drop::folder_at_commit) {
          std::filesystem::create_directory(out);
          EXPECT_EQ(f.commit(), write_cannot_create);
        }
      }
      EXPECT_EQ(test::folder_names(dir.path()),
                d == drop::folder_at_commit ? std::vector<std::string>{"out.TIF"} : std::vector<std::string>{});
    }
  }
}

#ifndef _WIN32

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

mode_t default_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A link in the output's place is looked at, not through: it is replaced
// by a regular file of the default permissions, whatever it leads to (a
// file of another mode, one the user may not write, a folder, nothing), and
// what it leads to is left as it is. A regular earlier file passes its
// permissions on.
TEST(output_swap, link_in_the_place_is_replaced_and_passes_nothing_on) {
  enum class target { file_0777, file_0640, file_0400, folder, nothing, regular_0750 };
  for (const bool unnamed : forms) {
    for (const target t : {target::file_0777, target::file_0640, target::file_0400, target::folder, target::nothing,
                           target::regular_0750}) {
      SCOPED_TRACE(::testing::Message() << form_name(unnamed) << " target " << static_cast<int>(t));
      temporary_form form(unnamed);
      test::temp_dir dir;
      test::temp_dir other;
      const std::string out = dir.file("out.TIF");
      const std::string to = other.file("target");
      const mode_t target_mode = t == target::file_0777 ? 0777 : t == target::file_0640 ? 0640 : 0400;
      if (t == target::folder) std::filesystem::create_directory(to);
      if (t == target::file_0777 || t == target::file_0640 || t == target::file_0400) {
        test::write_file(to, content(21, 6));
        ASSERT_EQ(chmod(to.c_str(), target_mode), 0);
      }
      if (t == target::regular_0750) {
        test::write_file(out, content(21, 6));
        ASSERT_EQ(chmod(out.c_str(), 0750), 0);
      } else {
        std::filesystem::create_symlink(to, out);
      }
      bool earlier = t != target::regular_0750;
      EXPECT_FALSE(output_target_refused(out.c_str(), &earlier));
      EXPECT_EQ(earlier, t == target::regular_0750);
      const std::vector<std::uint8_t> bytes = content(4000, 7);
      output_file f;
      ASSERT_EQ(write_whole(out, bytes, &f), write_ok);
      EXPECT_FALSE(std::filesystem::is_symlink(out));
      EXPECT_EQ(test::read_file(out), bytes);
      EXPECT_EQ(mode_of(out), t == target::regular_0750 ? 0750 : default_mode());
      if (t == target::folder) {
        EXPECT_TRUE(std::filesystem::is_directory(to));
      }
      if (t == target::nothing) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(to)));
      }
      if (t == target::file_0777 || t == target::file_0640 || t == target::file_0400) {
        EXPECT_EQ(mode_of(to), target_mode);
        chmod(to.c_str(), 0600);
        EXPECT_EQ(test::read_file(to), content(21, 6));
      }
      EXPECT_EQ(test::folder_names(dir.path()), std::vector<std::string>{"out.TIF"});
    }
  }
}

constexpr uid_t nobody = 65534;
constexpr uid_t someone_else = 65533;

// In a sticky folder only an entry's owner (or the folder's) may replace
// it: another user's link or file there is refused before any file is
// made, a user's own is replaced, and nothing is made where it is refused.
// Run as root, in a child that takes user 65534.
TEST(output_swap, sticky_folder_entry_of_another_user_is_refused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own entries as two other users";
  enum class entry { others_link, others_file, own_link, own_file, nothing };
  test::temp_dir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  // A folder above the test folder may be closed to user 65534.
  if (fork() == 0) {
    _exit(setgid(nobody) == 0 && setuid(nobody) == 0 && access(dir.path().c_str(), W_OK | X_OK) == 0 ? 0 : 1);
  }
  int reach = 0;
  wait(&reach);
  if (!WIFEXITED(reach) || WEXITSTATUS(reach) != 0)
    GTEST_SKIP() << "user 65534 cannot reach " << dir.path() << " (set TMPDIR to a folder other users can reach)";
  const std::string link_target = dir.file("elsewhere");
  test::write_file(link_target, content(9, 9));
  for (const bool unnamed : forms) {
    for (const entry e : {entry::others_link, entry::others_file, entry::own_link, entry::own_file, entry::nothing}) {
      SCOPED_TRACE(::testing::Message() << form_name(unnamed) << " entry " << static_cast<int>(e));
      temporary_form form(unnamed);
      const std::string out = dir.file("out.TIF");
      std::filesystem::remove(out);
      const uid_t owner = e == entry::others_link || e == entry::others_file ? someone_else : nobody;
      if (e == entry::others_link || e == entry::own_link) {
        std::filesystem::create_symlink(link_target, out);
        ASSERT_EQ(lchown(out.c_str(), owner, owner), 0);
      }
      if (e == entry::others_file || e == entry::own_file) {
        test::write_file(out, content(9, 1));
        ASSERT_EQ(chmod(out.c_str(), 0666), 0);
        ASSERT_EQ(lchown(out.c_str(), owner, owner), 0);
      }
      const bool refused_here = e == entry::others_link || e == entry::others_file;
      const pid_t child = fork();
      if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
        output_file f;
        const int created = f.create(out);
        if (created != write_ok) _exit(created);
        const std::vector<std::uint8_t> bytes = content(100, 2);
        f.write(bytes.data(), bytes.size());
        _exit(50 + f.commit());
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), refused_here ? write_cannot_create : 50 + write_ok);
      if (refused_here) {
        struct stat st;
        ASSERT_EQ(lstat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, someone_else);
        EXPECT_EQ(S_ISLNK(st.st_mode), e == entry::others_link);
      } else {
        EXPECT_EQ(test::read_file(out), content(100, 2));
      }
      EXPECT_EQ(test::read_file(link_target), content(9, 9));
      std::vector<std::string> names = test::folder_names(dir.path());
      EXPECT_EQ(names, (std::vector<std::string>{"elsewhere", "out.TIF"}));
    }
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace kelvane
