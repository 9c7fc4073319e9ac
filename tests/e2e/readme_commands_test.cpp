// Every program command the README (and docs/info.md) shows in a shell
// block is run, as a user would paste it, in a folder holding the files the
// examples name; each must end with exit code 0. Build and install lines
// are not run here (CI runs the Quick start and the Python install on a
// fresh clone); any other
// line fails the test until it is one of the two kinds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

#ifndef _WIN32

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// The lines of the page's ```sh blocks, comments and blank lines left out.
std::vector<std::string> shell_lines(const std::string& page) {
  std::vector<std::string> lines;
  bool in_block = false;
  std::size_t at = 0;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    if (end == std::string::npos) end = page.size();
    const std::string line = page.substr(at, end - at);
    at = end + 1;
    if (!in_block) {
      in_block = line == "```sh";
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      in_block = false;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

bool starts_with_any(const std::string& line, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes)
    if (line.rfind(p, 0) == 0) return true;
  return false;
}

// The files the examples name.
void lay_out_examples(const std::string& cwd) {
  test::write_file(cwd + "/DSC_0001.NEF", test::read_file(std::string(KELVANE_SOURCE_DIR) + "/examples/DSC_0001.NEF"));
  test::write_file(cwd + "/a.NEF", test::build_small_nef(1).bytes);
  test::write_file(cwd + "/b.PEF", test::build_pef(true, 8, 6, std::vector<std::uint8_t>(72, 0x44)));
  test::crw_file_plan plan;
  plan.width = 64;
  plan.height = 24;
  plan.samples.assign(64 * 24, 321);
  test::write_file(cwd + "/c.CRW", test::build_crw_file(plan).bytes);
  fs::create_directory(cwd + "/shots");
  test::write_file(cwd + "/shots/a.NEF", test::build_small_nef(2).bytes);
  test::write_file(cwd + "/shots/b.PEF", test::build_pef(false, 8, 6, std::vector<std::uint8_t>(72, 0x12)));
  test::write_file(cwd + "/shots/c.NEF", test::read_file(std::string(KELVANE_SOURCE_DIR) + "/examples/DSC_0001.NEF"));
}

TEST(readme_commands, every_shown_command_runs) {
  const std::vector<std::string> build_lines = {"apt-get ", "sudo ", "cmake ", "ctest ", "./build/", "build/",
                                                "/usr/bin/time ", "green_plane/",
                                                "python3 -m venv ", "~/kelvane-env/"};
  const std::vector<std::string> program_lines = {"kelvane ", "mkdir ", "for "};
  const std::string bin = fs::path(test::kelvane_binary()).parent_path().string();
  const char* path = std::getenv("PATH");
  const std::string search = bin + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  const bool have_jq = fs::exists("/usr/bin/jq") || fs::exists("/usr/local/bin/jq");
  std::size_t ran = 0;
  for (const char* page_name : {"README.md", "docs/info.md"}) {
    const std::string page = test::read_text(std::string(KELVANE_SOURCE_DIR) + "/" + page_name);
    ASSERT_FALSE(page.empty()) << page_name;
    for (const std::string& line : shell_lines(page)) {
      SCOPED_TRACE(std::string(page_name) + ": " + line);
      if (starts_with_any(line, build_lines)) continue;
      ASSERT_TRUE(starts_with_any(line, program_lines)) << "a shell line that is neither run nor a build command";
      if (line.find("| jq") != std::string::npos && !have_jq) {
        ADD_FAILURE() << "jq is needed for this recipe (Debian: jq)";
        continue;
      }
      test::temp_dir dir;
      const std::string cwd = fs::canonical(dir.path()).string();
      lay_out_examples(cwd);
      const test::program_result r =
          test::run_program("/usr/bin/env", {"PATH=" + search, "/bin/sh", "-c", line}, cwd);
      EXPECT_EQ(r.exit_code, 0) << r;
      ++ran;
    }
  }
  EXPECT_GE(ran, 15u);
}

}  // namespace
}  // namespace kelvane

#endif
