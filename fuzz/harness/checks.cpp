/*
 * Lists the checks by name and holds the verdicts they share on peak heap, folder contents and
 * status. A verdict returns true when the run kept its rule; otherwise it writes the reason into
 * *problem and returns false, so that a check can stop at once. A last helper cuts image heights
 * to a sample budget.
 */
#include "fuzz/harness/checks.h"

#include <algorithm>

#include "fuzz/harness/scratch.h"

namespace kelvane::fuzz {

const std::vector<named_check>& all_checks() {
  static const std::vector<named_check> checks = {
      {"walk", check_walk},
      {"crw", check_crw},
      {"nef_unpack", check_nef_unpack},
      {"nef_stream", check_nef_stream},
      {"nef_parallel", check_nef_parallel},
      {"nef_compressed", check_nef_compressed},
      {"pef", check_pef},
      {"convert", check_convert},
      {"nef_layouts", check_nef_layouts},
      {"nef_codes", check_nef_codes},
      {"pef_huffman", check_pef_huffman},
      {"crw_image", check_crw_image},
  };
  return checks;
}

// The pointer leads into the static table and so stays valid after the call; an unknown name gives
// null.
const named_check* find_check(std::string_view name) {
  for (const named_check& c : all_checks())
    if (name == c.name) return &c;
  return nullptr;
}

// With the default room, a 1000-byte file may take 6000 + 1048576 = 1054576 bytes.
std::size_t allowed_peak(std::size_t file_size, std::size_t fixed_room) { return 6 * file_size + fixed_room; }

bool check_peak(std::size_t peak, std::size_t file_size, const char* what, std::string* problem,
                std::size_t fixed_room) {
  if (peak <= allowed_peak(file_size, fixed_room)) return true;
  *problem = std::string(what) + " held " + std::to_string(peak) + " heap bytes at once for a file of " +
             std::to_string(file_size) + " bytes";
  return false;
}

bool check_folder(std::vector<std::string> expected, std::string* problem) {
  std::sort(expected.begin(), expected.end());
  // The lists are compared position by position, so names() has to come sorted too.
  const std::vector<std::string> found = scratch_folder::get().names();
  if (found == expected) return true;
  *problem = "the folder holds:";
  for (const std::string& n : found) *problem += " " + n;
  *problem += "; expected:";
  for (const std::string& n : expected) *problem += " " + n;
  return false;
}

bool check_status(int status, std::initializer_list<int> allowed, const char* what, std::string* problem) {
  if (std::find(allowed.begin(), allowed.end(), status) != allowed.end()) return true;
  *problem = std::string(what) + " returned the unknown status " + std::to_string(status);
  return false;
}

std::uint32_t bounded_height(std::uint32_t width, std::uint32_t height, std::uint64_t most_samples) {
  if (std::uint64_t{width} * height <= most_samples) return height;
  // Width is not 0 here, as a product of 0 has already returned. With at most 1000 samples, width
  // 300 and height 50 give 3 rows; width 2000 gives 0, raised to 1.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, most_samples / width));
}

}  // namespace kelvane::fuzz
