// The output file's own guarantees: what may stand in its place, and many
// output files live at once in several threads.
#include "tiff_out/tiff_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/output_guard.h"
#include "tests/support/files.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kelvane {
namespace {

std::vector<std::uint8_t> content(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + seed * 7 + (i >> 9));
  return v;
}

int write_whole(const std::string& path, const std::vector<std::uint8_t>& bytes, std::size_t piece = 1000) {
  output_file f;
  if (const int s = f.create(path); s != write_ok) return s;
  for (std::size_t at = 0; at < bytes.size(); at += piece) f.write(bytes.data() + at, std::min<std::size_t>(piece, bytes.size() - at));
  return f.commit();
}

bool read_only_is_refused_here() {
#ifdef _WIN32
  return true;
#else
  return geteuid() != 0;  // root may write a read-only file
#endif
}

// A folder in the output's place, or a file the user may not write, is
// refused before any temporary file is made: status 1, the folder or file
// as it was, nothing else in the folder.
TEST(output_safety, folder_or_read_only_file_in_the_place_is_refused_at_once) {
  for (const bool folder : {true, false}) {
    if (!folder && !read_only_is_refused_here()) continue;
    SCOPED_TRACE(folder ? "folder" : "read-only file");
    test::temp_dir dir;
    const std::string out = dir.file("out.TIF");
    const std::vector<std::uint8_t> earlier = content(50, 1);
    if (folder) {
      std::filesystem::create_directory(out);
      test::write_file(dir.file("out.TIF/inside"), earlier);
    } else {
      test::write_file(out, earlier);
      std::filesystem::permissions(out, std::filesystem::perms::owner_read);
    }
    output_file f;
    EXPECT_EQ(f.create(out), write_cannot_create);
    EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"out.TIF"}));
    EXPECT_EQ(test::read_file(folder ? dir.file("out.TIF/inside") : out), earlier);
    std::filesystem::permissions(out, std::filesystem::perms::owner_all);
  }
}

// What stands in the output's place: whether it is refused, and whether it
// is an earlier file the new output replaces.
TEST(output_safety, what_stands_in_the_place) {
  enum class place { nothing, file, folder, read_only_file, name_too_long };
  struct place_case {
    place what;
    bool refused;
    bool earlier_file;
  };
  const place_case cases[] = {
      {place::nothing, false, false},
      {place::file, false, true},
      {place::folder, true, false},
      {place::read_only_file, true, false},
      // A name longer than the file system takes for one: no file can have it.
      {place::name_too_long, true, false},
  };
  for (const place_case& c : cases) {
    if (c.what == place::read_only_file && !read_only_is_refused_here()) continue;
    SCOPED_TRACE(static_cast<int>(c.what));
    test::temp_dir dir;
    std::string out = dir.file(c.what == place::name_too_long ? std::string(300, 'o') + ".TIF" : "out.TIF");
#ifdef _WIN32
    // Only a path of this form may be long enough to hold such a name.
    if (c.what == place::name_too_long) out = "\\\\?\\" + out;
#endif
    if (c.what == place::folder) std::filesystem::create_directory(out);
    if (c.what == place::file || c.what == place::read_only_file) test::write_file(out, content(10, 3));
    if (c.what == place::read_only_file) std::filesystem::permissions(out, std::filesystem::perms::owner_read);
    bool earlier_file = !c.earlier_file;
    EXPECT_EQ(output_target_refused(out.c_str(), &earlier_file), c.refused);
    EXPECT_EQ(earlier_file, c.earlier_file);
    if (c.what == place::read_only_file) std::filesystem::permissions(out, std::filesystem::perms::owner_all);
  }
}

// The place is looked at again when the file is moved into it: a folder
// made there meanwhile is not replaced, and the temporary file goes.
TEST(output_safety, folder_made_in_the_place_while_writing_is_refused) {
  test::temp_dir dir;
  const std::string out = dir.file("out.TIF");
  output_file f;
  ASSERT_EQ(f.create(out), write_ok);
  const std::vector<std::uint8_t> bytes = content(3000, 2);
  f.write(bytes.data(), bytes.size());
  std::filesystem::create_directory(out);
  EXPECT_EQ(f.commit(), write_cannot_create);
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"out.TIF"}));
  EXPECT_TRUE(std::filesystem::is_directory(out));
}

// An earlier file in the output's place has the new file's data sent to the
// disk as it is written, a megabyte at a time: whatever the sizes and the
// pieces it comes in, the file moved into place holds exactly the bytes
// written, and nothing else is left in the folder.
TEST(output_safety, replacing_an_earlier_file_keeps_every_byte) {
  struct replace_case {
    std::size_t earlier_size;
    std::size_t size;
    std::size_t piece;
  };
  constexpr std::size_t mib = std::size_t{1} << 20;
  const replace_case cases[] = {
      {0, 3 * mib + 17, 1000},           // many small pieces, one block after another
      {5 * mib, 3 * mib + 17, 700001},   // pieces across block ends, a larger file replaced
      {100, mib, mib},                   // exactly one block
      {3 * mib, mib - 1, 4096},          // less than one block
      {2 * mib, 4 * mib + 3, 3 * mib},   // a piece of several blocks
  };
  for (const replace_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.earlier_size << " -> " << c.size << " in " << c.piece);
    test::temp_dir dir;
    const std::string out = dir.file("out.TIF");
    test::write_file(out, content(c.earlier_size, 9));
    const std::vector<std::uint8_t> bytes = content(c.size, 4);
    ASSERT_EQ(write_whole(out, bytes, c.piece), write_ok);
    EXPECT_EQ(test::read_file(out), bytes);
    EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"out.TIF"}));
  }
}

// Threads writing many files at once, some into one folder: every file is
// whole and right, and no temporary file stays.
TEST(output_safety, many_outputs_live_at_once_in_several_threads) {
  test::temp_dir dir;
  constexpr int threads = 8;
  constexpr int files_per_thread = 12;
  std::vector<int> failures(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < files_per_thread; ++i) {
        const unsigned seed = static_cast<unsigned>(t * files_per_thread + i);
        const std::string path = dir.file("out" + std::to_string(seed) + ".TIF");
        if (write_whole(path, content(20000 + seed, seed)) != write_ok) ++failures[t];
      }
    });
  }
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  const std::vector<std::string> names = test::folder_names(dir.path());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(threads * files_per_thread));
  for (unsigned seed = 0; seed < threads * files_per_thread; ++seed)
    EXPECT_EQ(test::read_file(dir.file("out" + std::to_string(seed) + ".TIF")), content(20000 + seed, seed)) << seed;
}

// The records an interruption reads are a fixed number: one more live file
// than that is refused like a file that cannot be created, and a record is
// free again once its file is done.
// (With the named temporary files: a file without a name needs a record
// only for the moment it is given its name.)
TEST(output_safety, live_temporary_files_beyond_the_records_are_refused) {
  set_unnamed_output_files(false);
  // Spread over folders: one folder offers a process only so many temporary names.
  test::temp_dir dirs[4];
  test::temp_dir dir;
  std::vector<output_file> live(temporary_slots);
  for (int i = 0; i < temporary_slots; ++i)
    ASSERT_EQ(live[i].create(dirs[i % 4].file(std::to_string(i) + ".TIF")), write_ok) << i;
  output_file extra;
  EXPECT_EQ(extra.create(dir.file("extra.TIF")), write_cannot_create);
  EXPECT_TRUE(test::folder_names(dir.path()).empty());

  const std::vector<std::uint8_t> bytes = content(10, 3);
  live[0].write(bytes.data(), bytes.size());
  ASSERT_EQ(live[0].commit(), write_ok);
  EXPECT_EQ(write_whole(dir.file("extra.TIF"), bytes), write_ok);
  EXPECT_EQ(test::read_file(dir.file("extra.TIF")), bytes);
  set_unnamed_output_files(true);
}

}  // namespace
}  // namespace kelvane
