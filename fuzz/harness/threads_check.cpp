/*
 * Repeats a conversion on several threads and compares it with the one-thread run the caller made
 * before. That run's output must still be in the scratch folder on entry: its bytes are read into
 * memory, then the file is deleted so that the second run can write under the same name. The
 * statuses are compared first, and the output bytes only when the status is 0.
 */
#include "fuzz/harness/threads_check.h"

#include <cstdio>
#include <vector>

#include "core/road.h"
#include "core/status_table.h"
#include "fuzz/harness/memory_road.h"

namespace kelvane::fuzz {

namespace {

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buffer[1 << 14];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) != 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

bool check_several_threads(const scratch_folder& scratch, const std::string& name, const std::uint8_t* data,
                           std::size_t size, raw_format format, const output_options& options, double gain,
                           int status, std::string* problem) {
  const std::size_t file_size = size;
  const std::string output = scratch.path(name + ".TIF");
  const std::vector<std::uint8_t> one_thread = status == 0 ? file_bytes(output) : std::vector<std::uint8_t>{};
  std::remove(output.c_str());
  decode_tuning tuning;
  // A 1000-byte input gives 2 + 1000 % 4 = 2 threads and chunks of 1 + 1000 % 509 = 492 bytes. The
  // ranges are 2 to 5 threads and 1 to 509 bytes, so neither is zero.
  tuning.threads = 2 + static_cast<unsigned>(file_size % 4);
  tuning.parallel_min_samples = 0;
  tuning.parallel_chunk_bytes = 1 + file_size % 509;
  raw_image_info info;
  const int several = printed_status(
      format, run_road_bytes(data, size, scratch.path(name), format, &info, &options, gain, &tuning));
  if (several != status) {
    *problem = "with " + std::to_string(tuning.threads) + " threads and chunks of " +
               std::to_string(tuning.parallel_chunk_bytes) + " the road gave status " + std::to_string(several) +
               ", with one " + std::to_string(status);
    return false;
  }
  if (status == 0 && file_bytes(output) != one_thread) {
    *problem = "with several threads the road wrote other bytes than with one";
    return false;
  }
  return true;
}

}  // namespace kelvane::fuzz
