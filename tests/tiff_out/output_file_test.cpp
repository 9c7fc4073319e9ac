// The output file's temporary names and the places it is refused: names
// made from random numbers, leftovers of earlier runs that never block an
// output, the few short names of a long folder each tried, a final name the
// file system cannot hold, and on Windows an output another program keeps
// open.
#include "tiff_out/tiff_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "tests/support/files.h"
#include "tests/support/long_paths.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#endif

namespace kelvane {
namespace {

// Draws from a list of numbers a test gives, then from the host's source:
// the names the output file tries first are known.
std::vector<std::uint64_t> planned_numbers;
std::atomic<std::size_t> planned_drawn{0};

std::uint64_t draw_planned() {
  const std::size_t i = planned_drawn.fetch_add(1);
  return i < planned_numbers.size() ? planned_numbers[i] : random_number();
}

// Sets the planned numbers for one test, and the host's source again after it.
class planned_names {
 public:
  explicit planned_names(std::vector<std::uint64_t> numbers) {
    planned_numbers = std::move(numbers);
    planned_drawn = 0;
    set_temporary_name_source(draw_planned);
  }
  ~planned_names() { set_temporary_name_source(nullptr); }
  planned_names(const planned_names&) = delete;
  planned_names& operator=(const planned_names&) = delete;
  std::size_t drawn() const { return planned_drawn.load(); }
};

int write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  output_file f;
  if (const int s = f.create(path); s != write_ok) return s;
  f.write(bytes.data(), bytes.size());
  return f.commit();
}

std::vector<std::uint8_t> content(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 29 + seed * 11);
  return v;
}

TEST(temporary_name, forms_by_number_and_room) {
  const struct {
    std::uint64_t random;
    std::size_t room;
    const char* name;
  } cases[] = {
      {0, 20, "~kv000000000000.part"},
      {0, 4000, "~kv000000000000.part"},
      {35, 20, "~kvz00000000000.part"},               // the lowest digit first
      {36 + 2, 21, "~kv210000000000.part"},
      {~std::uint64_t{0}, 255, "~kvfsgs46211e5w.part"},  // 2^64 - 1 without its top digit (36^12 > 2^62)
      {35 * 36 + 34, 3, "~zy"},                       // short: the lowest digit last
      {1296, 3, "~00"},                               // as many digits as fit
      {7, 2, "~7"},
      {7, 1, ""},                                     // no room for any name
      {0, 19, "~000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.random << " in " << c.room);
    EXPECT_EQ(temporary_name(c.random, c.room), c.name);
  }
}

// Numbers never repeat within a run, and the names they make differ too.
TEST(temporary_name, names_of_many_draws_differ) {
  std::set<std::uint64_t> numbers;
  std::set<std::string> names;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t n = random_number();
    numbers.insert(n);
    names.insert(temporary_name(n, temporary_name_length));
  }
  EXPECT_EQ(numbers.size(), 20000u);
  EXPECT_EQ(names.size(), 20000u);
}

// A thousand leftovers of killed runs, in the names this and earlier versions
// gave (a process id and a count, as a program that is always process 1 in
// a container leaves them), and in the present form: the output is made
// beside them, and none of them is touched.
TEST(output_file, leftover_temporary_files_never_block_an_output) {
  test::temp_dir dir;
  std::vector<std::string> stale;
  for (const unsigned long process : {1ul, current_process_id()})
    for (int n = 0; n < 250; ++n) stale.push_back("~kv" + std::to_string(process) + "-" + std::to_string(n) + ".part");
  std::vector<std::uint64_t> stale_numbers;
  for (int n = 0; n < 500; ++n) {
    stale_numbers.push_back(random_number());
    stale.push_back(temporary_name(stale_numbers.back(), temporary_name_length));
  }
  for (std::size_t i = 0; i < stale.size(); ++i) test::write_file(dir.file(stale[i]), content(3, static_cast<unsigned>(i)));
  ASSERT_EQ(test::folder_names(dir.path()).size(), 1000u);

  struct source_case {
    const char* what;
    std::vector<std::uint64_t> first;  // numbers drawn before the host's
  };
  const source_case cases[] = {
      {"the host's numbers", {}},
      // Ninety-nine draws in a row that meet a leftover: each next draw is tried.
      {"draws that meet leftovers", std::vector<std::uint64_t>(stale_numbers.begin(), stale_numbers.begin() + 99)},
  };
  for (const source_case& c : cases) {
    SCOPED_TRACE(c.what);
    planned_names plan(c.first);
    const std::vector<std::uint8_t> bytes = content(5000, 7);
    ASSERT_EQ(write_bytes(dir.file("out.TIF"), bytes), write_ok);
    EXPECT_GE(plan.drawn(), c.first.size() + 1);
    EXPECT_EQ(test::read_file(dir.file("out.TIF")), bytes);
    std::filesystem::remove(dir.file("out.TIF"));
    EXPECT_EQ(test::folder_names(dir.path()).size(), 1000u);
    for (std::size_t i = 0; i < stale.size(); i += 97)
      EXPECT_EQ(test::read_file(dir.file(stale[i])), content(3, static_cast<unsigned>(i))) << stale[i];
  }
}

#ifndef _WIN32
const std::string sep(1, path_separator(host_path_style()));

// The room a folder leaves a temporary name in it, as the output file counts it.
std::size_t room_in(const std::string& folder) {
  return system_max_path_length - path_length(folder + sep, host_path_style());
}

// A link where a temporary name would go, planted to spoil another file, is
// never written through: the next name is taken.
TEST(output_file, never_writes_through_a_planted_name) {
  test::temp_dir dir;
  const std::string victim = dir.file("victim");
  test::write_file(victim, {1, 2, 3});
  const std::vector<std::uint64_t> planned = {11, 22, 33};
  for (const std::uint64_t n : planned)
    std::filesystem::create_symlink(victim, dir.file(temporary_name(n, temporary_name_length)));
  planned_names plan(planned);
  ASSERT_EQ(write_bytes(dir.file("out.TIF"), {4, 5}), write_ok);
  EXPECT_EQ(test::read_file(victim), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(test::read_file(dir.file("out.TIF")), (std::vector<std::uint8_t>{4, 5}));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("out.TIF")));
  EXPECT_EQ(test::folder_names(dir.path()).size(), 5u);  // the victim, three links, the output
}

// A final name whose last part is longer than the file system takes a name,
// though the whole path fits: it cannot be created and nothing is left.
TEST(output_file, name_longer_than_the_file_system_takes_fails_and_leaves_nothing) {
  test::temp_dir dir;
  for (const std::size_t length : {256u, 300u, 1000u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(write_bytes(dir.file(std::string(length - 4, 'n') + ".TIF"), {1}), write_cannot_create);
    EXPECT_TRUE(test::folder_names(dir.path()).empty());
  }
  // The longest name that it takes is made.
  EXPECT_EQ(write_bytes(dir.file(std::string(251, 'n') + ".TIF"), {1}), write_ok);
}

// A folder so long that a temporary name in it may have three characters:
// "~" and two base-36 digits, 1,296 names. Leftovers of all but one still
// leave that one to be found; with all of them taken the output is refused
// as one that cannot be created, and nothing is added.
TEST(output_file, every_short_name_is_tried_before_the_output_is_refused) {
  test::temp_dir dir;
  const std::string folder = test::make_folder_of_length(dir.path().string(), system_max_path_length - 4);
  ASSERT_EQ(room_in(folder), 3u);
  constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const std::string free_name = "~q7";
  for (const char a : std::string(digits))
    for (const char b : std::string(digits)) {
      const std::string name = std::string("~") + a + b;
      if (name != free_name) test::write_file_in(folder, name, {});
    }
  const std::string final_path = folder + sep + "TIF";
  // Random draws that all meet a leftover, then every name in turn.
  planned_names plan(std::vector<std::uint64_t>(200, 0));
  const std::vector<std::uint8_t> bytes = content(100, 3);
  ASSERT_EQ(write_bytes(final_path, bytes), write_ok);
  EXPECT_EQ(test::read_file(final_path), bytes);
  std::vector<std::string> names = test::folder_names(test::utf8_path(folder));
  EXPECT_EQ(names.size(), 1296u);  // the leftovers and the output
  EXPECT_EQ(std::count(names.begin(), names.end(), free_name), 0);

  test::remove_file_in(folder, "TIF");
  test::write_file_in(folder, free_name, {});
  EXPECT_EQ(write_bytes(final_path, bytes), write_cannot_create);
  names = test::folder_names(test::utf8_path(folder));
  EXPECT_EQ(names.size(), 1296u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "TIF"), 0);
}
#endif  // On Windows a final name within the program's limit leaves at least seven units.

#ifdef _WIN32
// An output that another program keeps open (a viewer showing the earlier
// file) cannot be replaced: after the retries the output is refused as one
// that cannot be created, the earlier file as it was, no temporary file left.
TEST(output_file, output_another_program_keeps_open_cannot_be_created) {
  test::temp_dir dir;
  const std::string out = dir.file("out.TIF");
  test::write_file(out, {'o', 'l', 'd'});
  std::u16string units;
  ASSERT_TRUE(utf8_to_utf16(out, &units));
  const std::wstring wide(units.begin(), units.end());
  const HANDLE viewer = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(write_bytes(out, {'n', 'e', 'w'}), write_cannot_create);
  CloseHandle(viewer);
  EXPECT_EQ(test::read_file(out), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(test::folder_names(dir.path()), (std::vector<std::string>{"out.TIF"}));
}
#endif

}  // namespace
}  // namespace kelvane
