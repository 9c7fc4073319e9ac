// Replays every input the fuzzers ever found (fuzz/regressions/<target>/)
// through the same check its target runs: each must end with a known status,
// leave a complete output or none and hold no more memory than its bound (in
// sanitizer builds). How long each takes is left to the fuzz step, which
// replays the same inputs under its one-second timeout; a replay that never
// ends is stopped by the test runner's own timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness/checks.h"

namespace {

namespace fs = std::filesystem;

struct regression_file {
  std::string target;
  fs::path path;
};

void PrintTo(const regression_file& f, std::ostream* os) { *os << f.path.string(); }

const fs::path regression_root = KELVANE_REGRESSION_DIR;

std::vector<regression_file> regression_files() {
  std::vector<regression_file> files;
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(regression_root, ec)) {
    if (!folder.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(folder.path(), ec))
      if (f.is_regular_file()) files.push_back({folder.path().filename().string(), f.path()});
  }
  std::sort(files.begin(), files.end(), [](const regression_file& a, const regression_file& b) { return a.path < b.path; });
  return files;
}

std::string test_name(const testing::TestParamInfo<regression_file>& info) {
  std::string name = info.param.target + "_" + info.param.path.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class replay : public testing::TestWithParam<regression_file> {};

TEST_P(replay, ends_with_a_status_and_a_complete_output_or_none) {
  const regression_file& rf = GetParam();
  const kelvane::fuzz::named_check* check = kelvane::fuzz::find_check(rf.target);
  ASSERT_NE(check, nullptr) << "no fuzz target is named " << rf.target;
  std::ifstream in(rf.path, std::ios::binary);
  ASSERT_TRUE(in) << rf.path;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  std::string problem;
  EXPECT_TRUE(check->run(bytes.data(), bytes.size(), &problem)) << problem;
}

INSTANTIATE_TEST_SUITE_P(found, replay, testing::ValuesIn(regression_files()), test_name);

TEST(regressions, every_folder_names_a_target_and_holds_findings) {
  std::size_t files = 0;
  for (const auto& folder : fs::directory_iterator(regression_root)) {
    ASSERT_TRUE(folder.is_directory()) << folder.path() << " is not a target's folder";
    EXPECT_NE(kelvane::fuzz::find_check(folder.path().filename().string()), nullptr) << folder.path();
    files += static_cast<std::size_t>(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
