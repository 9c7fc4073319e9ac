// Runs the built program over thousands of mutated files of each kind (bit
// flips, truncations, offsets and counts set to extremes) and checks for
// each run: it ends (a run still going after the hang deadline is taken for
// a hang), prints the success report or a
// "false No." line and nothing on the error stream (so no sanitizer report),
// and leaves a complete output file or none, never a partial one.
//
// KELVANE_STRESS_COUNT sets the number of mutants per kind (default 2000).
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/run_program.h"
#include "tests/support/timed_run.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// A valid file in each byte order to mutate, with what judge needs to tell which output a run must
// leave.
struct fixture_kind {
  std::string name;
  std::string extension;
  bool whole_mosaic;      // "-a" writes the whole mosaic
  bool writes_output;     // CRW files are only measured
  bytes big_endian_file;  // one of each byte order; mutants alternate
  bytes little_endian_file;
  std::size_t structure_end;  // mutations of fields aim before this offset
};

// Sample values climb by 37 along a row, with 11 more per row, and wrap at 4096 to stay within 12
// bits. With w = 24, sample 25 is 25 * 37 + 1 * 11 = 936.
std::vector<std::uint16_t> scene(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint16_t> s(std::size_t{w} * h);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>((i * 37 + (i / w) * 11) % 4096);
  return s;
}

// Builds the pair of files for one kind. Any name the first two branches do not know falls through
// to CRW, so a misspelt name is not reported here.
fixture_kind make_kind(const std::string& name) {
  fixture_kind k{name, "NEF", true, true, {}, {}, 0};
  if (name == "nef_uncompressed" || name == "nef_compressed") {
    for (bool be : {true, false}) {
      nef_layout layout;
      layout.big_endian = be;
      layout.width = 24;
      layout.height = 8;
      // The two byte orders also differ in their number of sub-IFDs.
      layout.sub_ifds = be ? 2 : 1;
      if (name == "nef_compressed") {
        layout.compression = 34713;
        layout.curve_start = 300;
        for (int i = 0; i < 4096; i += 128) layout.curve.push_back(static_cast<std::uint16_t>(i));
        // The encoder gets the same curve_start that the layout carries, so the stream and the
        // file built around it agree.
        encode_nef_stream(scene(layout.width, layout.height), layout.width, layout.height, layout.curve_start, &layout.data);
      } else {
        layout.data = pack_12bit(scene(layout.width, layout.height));
      }
      const nef_file f = build_nef(layout);
      (be ? k.big_endian_file : k.little_endian_file) = f.bytes;
      // One limit serves both files, so the larger data offset wins; where the offsets differ, a
      // field mutation can also land in the other file's data.
      k.structure_end = std::max<std::size_t>(k.structure_end, f.data_offset);
    }
  } else if (name == "pef") {
    k.extension = "PEF";
    k.whole_mosaic = false;
    const bytes data = pack_12bit(scene(16, 6));
    k.big_endian_file = build_pef(true, 16, 6, data);
    k.little_endian_file = build_pef(false, 16, 6, data);
    // Everything but the packed samples counts as structure.
    k.structure_end = k.big_endian_file.size() - data.size();
  } else {
    k.extension = "CRW";
    k.whole_mosaic = false;
    k.writes_output = false;
    typical_crw_plan layout;
    layout.big_endian = true;
    k.big_endian_file = build_typical_crw(layout);
    layout.big_endian = false;
    k.little_endian_file = build_typical_crw(layout);
    // For a CRW the whole file is open to field mutations.
    k.structure_end = k.big_endian_file.size();
  }
  return k;
}

// One mutant: the case number picks the byte order and one to three mutations.
bytes mutate(const fixture_kind& kind, std::uint32_t case_number, std::string* how) {
  // The seed depends only on the case number and the length of the kind's name, so a number from a
  // failure message rebuilds the same mutant. Adding, removing or reordering a draw below changes
  // what the numbers stand for.
  std::mt19937 rng(case_number * 2654435761u + static_cast<std::uint32_t>(kind.name.size()));
  const bool be = case_number % 2 == 0;
  bytes b = be ? kind.big_endian_file : kind.little_endian_file;
  // A bound of 0 is raised to 1, which avoids a remainder by zero and gives 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % std::max<std::size_t>(n, 1)); };
  // Writes in the mutant's own byte order and stops at the end of the file: 0xFFFF becomes 00 00
  // FF FF in a big-endian file, FF FF 00 00 in a little-endian one.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(v >> (be ? 24 - 8 * i : 8 * i));
  };
  // The last two are taken from the size before any mutation, so after a cut they point past the
  // end.
  const std::uint32_t extremes[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFu,
                                    static_cast<std::uint32_t>(b.size()), static_cast<std::uint32_t>(b.size() - 4)};
  const int mutations = 1 + static_cast<int>(rng() % 3);
  // A cut can leave no bytes at all, and then there is nothing more to mutate.
  for (int m = 0; m < mutations && !b.empty(); ++m) {
    // Clearing the low bit gives an even offset, 37 becoming 36, since TIFF structures start on
    // even offsets. The smaller bound matters once a cut has shortened the file.
    const std::size_t field = pick(std::min(b.size(), kind.structure_end)) & ~std::size_t{1};
    // Two of the five outcomes write a 32-bit extreme; a flip, a cut and a 16-bit write get one
    // each.
    switch (rng() % 5) {
      case 0: {
        const std::size_t at = pick(b.size());
        b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        *how += " flip@" + std::to_string(at);
        break;
      }
      case 1: {
        // At most size - 1, so a cut drops at least one byte.
        const std::size_t keep = pick(b.size());
        b.resize(keep);
        *how += " cut@" + std::to_string(keep);
        break;
      }
      case 2:
      case 3: {
        const std::uint32_t v = extremes[rng() % (sizeof extremes / sizeof extremes[0])];
        put32(field, v);
        *how += " u32@" + std::to_string(field) + "=" + std::to_string(v);
        break;
      }
      default: {
        // Both values have equal bytes, so byte order does not matter here.
        const std::uint16_t v = (rng() % 2) ? 0xFFFF : 0;
        // After a cut to an odd length the field can be the last byte; nothing is written then,
        // though the description still lists it.
        if (field + 1 < b.size()) {
          b[field] = static_cast<std::uint8_t>(v);
          b[field + 1] = static_cast<std::uint8_t>(v);
        }
        *how += " u16@" + std::to_string(field) + "=" + std::to_string(v);
        break;
      }
    }
  }
  return b;
}

// The arguments put before the input, and whether they ask for the whole mosaic, which judge needs
// for the output size.
struct option_set {
  std::vector<std::string> args;
  bool whole;
};
const option_set option_sets[] = {{{}, false}, {{"-a"}, true}, {{"-gr"}, false}, {{"-b"}, false},
                                  {{"-r"}, false}, {{"-gain", "17"}, false}};

// Falls back to 2000 when the variable is unset, zero, negative or has no leading number, for
// which strtol returns 0.
std::uint32_t stress_count() {
  if (const char* env = std::getenv("KELVANE_STRESS_COUNT")) {
    const long v = std::strtol(env, nullptr, 10);
    if (v > 0) return static_cast<std::uint32_t>(v);
  }
  return 2000;
}

// Each run takes milliseconds; the deadline only catches a program that
// never ends, so it stays far beyond a run on a loaded machine under the
// sanitizers.
constexpr std::chrono::seconds hang_deadline{20};

// Checks one finished run; an empty answer means all held.
std::string judge(const fixture_kind& kind, const option_set& options, const timed_result& run, const std::string& out,
                  const std::string& err, const fs::path& folder, const std::string& input_name) {
  // Checked first, because a killed run's output and exit code say nothing about the rest.
  if (!run.finished) return "did not end within " + std::to_string(hang_deadline.count()) + " s";
  // The program's own lines only (no sanitizer report): each begins
  // "kelvane: ", and a failure's reason names the input.
  for (std::size_t at = 0; at < err.size();) {
    // A last line without its newline fails too; 9 is the length of the prefix.
    const std::size_t end = err.find('\n', at);
    if (end == std::string::npos || err.compare(at, 9, "kelvane: ") != 0)
      return "wrote to the error stream: " + err.substr(0, 2000);
    at = end + 1;
  }
  // regex_match must cover the whole output, so extra text before or after fails. Being static,
  // both patterns are built once and shared by the workers.
  static const std::regex failure("false No\\.-?[0-9]+\n");
  static const std::regex success("model=[^\n]*\nwidth=(-?[0-9]+) px ,height=(-?[0-9]+) px ,offset=0x[0-9a-f]+\ncomplete\\.\n");
  std::smatch m;
  const bool ok = std::regex_match(out, m, success);
  if (!ok && !std::regex_match(out, failure)) return "printed neither a report nor a status: " + out.substr(0, 500);
  if (!ok && err.find(input_name + ": ") == std::string::npos)
    return "a failure without its reason on the error stream: " + err.substr(0, 2000);
  if (run.exit_code != (ok ? 0 : 1)) return "exit code " + std::to_string(run.exit_code) + " after: " + out;

  // The input must still be there after the run, and after a failure it must be alone.
  std::vector<std::string> expected = {input_name};
  std::uint64_t expected_size = 0;
  if (ok && kind.writes_output) {
    // Read as 64-bit and then cut to 32 unsigned bits, so a printed -2 counts as 4294967294.
    const auto width = static_cast<std::uint32_t>(std::stoll(m[1].str()));
    const auto height = static_cast<std::uint32_t>(std::stoll(m[2].str()));
    const bool whole = options.whole && kind.whole_mosaic;
    const std::uint64_t w = whole ? width : width / 2;
    const std::uint64_t h = whole ? height : height / 2;
    // 162 bytes besides the pixels, and two bytes per pixel. A report of 24 by 8 gives 162 + 2 *
    // 12 * 4 = 258, or 546 for the whole mosaic.
    expected_size = 162 + 2 * w * h;
    expected.push_back(input_name + ".TIF");
  }
  std::vector<std::string> found = folder_names(folder);
  // These two are the test's own captures, kept in the same folder as the mutant.
  found.erase(std::remove_if(found.begin(), found.end(),
                             [](const std::string& n) { return n == "stdout" || n == "stderr"; }),
              found.end());
  // The lists are compared element by element, so this relies on folder_names returning sorted
  // names.
  std::sort(expected.begin(), expected.end());
  if (found != expected) {
    std::string listing;
    for (const std::string& n : found) listing += " " + n;
    return "left behind:" + listing + " after: " + out;
  }
  if (expected.size() == 2) {
    const auto size = fs::file_size(folder / (input_name + ".TIF"));
    if (size != expected_size)
      return "output holds " + std::to_string(size) + " bytes, expected " + std::to_string(expected_size);
  }
  return {};
}

class stress : public testing::TestWithParam<std::string> {};

// Workers draw case numbers from one shared counter, so which mutants run does not depend on the
// number of workers, only who runs them.
TEST_P(stress, every_mutant_ends_with_a_status_and_leaves_no_partial_output) {
  const fixture_kind kind = make_kind(GetParam());
  const std::uint32_t count = stress_count();
  // hardware_concurrency may return 0 when unknown; the clamp turns 0 into 2 and 16 into 4.
  const unsigned workers = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
  temp_dir root;
  std::atomic<std::uint32_t> next{0};
  std::atomic<int> failures{0};
  std::mutex report;

  auto work = [&](unsigned worker) {
    // A folder for each worker, since judge lists the folder and would take another run's files
    // for leftovers.
    const fs::path folder = root.path() / std::to_string(worker);
    fs::create_directories(folder);
    const std::string input_name = "mutant." + kind.extension;
    // Stops handing out work after five failures. Runs already under way still finish, so four
    // workers can report up to eight.
    for (std::uint32_t i = next++; i < count && failures < 5; i = next++) {
      std::string how;
      const bytes file = mutate(kind, i, &how);
      const std::string input = (folder / input_name).string();
      write_file(input, file);
      const option_set& options = option_sets[i % (sizeof option_sets / sizeof option_sets[0])];
      std::vector<std::string> args = options.args;
      args.push_back(input);
      const std::string out_path = (folder / "stdout").string();
      const std::string err_path = (folder / "stderr").string();
      const timed_result run = run_with_deadline(kelvane_binary(), args, out_path, err_path, hang_deadline);
      const auto out_bytes = read_file(out_path);
      const auto err_bytes = read_file(err_path);
      const std::string problem = judge(kind, options, run, std::string(out_bytes.begin(), out_bytes.end()),
                                        std::string(err_bytes.begin(), err_bytes.end()), folder, input_name);
      if (!problem.empty()) {
        ++failures;
        // Keep the mutant in a folder of its own beside the test for a closer look.
        fs::create_directories("stress_failures");
        const std::string kept =
            "stress_failures/" + kind.name + "_" + std::to_string(i) + "." + kind.extension;
        write_file(kept, file);
        std::string given;
        for (const std::string& a : options.args) given += " " + a;
        // Keeps the messages of workers that fail together from mixing.
        std::lock_guard<std::mutex> lock(report);
        ADD_FAILURE() << "mutant " << i << " of " << kind.name << " (" << how << "; options:" << given
                      << "): " << problem << " (kept as " << kept << ")";
      }
      // Empties the folder so that the next listing holds only its own run's files; a failing
      // mutant has been copied out by now.
      for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work, w);
  // The threads use this function's locals by reference, so they must end before it returns and
  // before the count is read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// The strings must match those make_kind compares, and they also become the test names, where
// GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(kinds, stress, testing::Values("nef_uncompressed", "nef_compressed", "pef", "crw"),
                         [](const testing::TestParamInfo<std::string>& c) { return c.param; });

}  // namespace
}  // namespace kelvane::test
#endif
