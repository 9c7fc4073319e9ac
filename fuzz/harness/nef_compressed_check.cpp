// Compressed NEF: the decoder and its writer on any record and file, by one
// thread, then by several with a small parallel threshold and small chunks:
// the same road, the same status and the same output bytes.
#include <cstdio>
#include <vector>

#include "decode/nef_compressed.h"
#include "fuzz/harness/alloc_meter.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "fuzz/harness/reference.h"
#include "fuzz/harness/scratch.h"
#include "tests/support/decode_record.h"

namespace kelvane::fuzz {

namespace {

// A file that can't be opened gives an empty vector, just as an empty file does, so the caller
// must tell the two apart by other means. The loop ends at the first read that returns nothing,
// and a short last piece is appended at its true length.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buffer[1 << 14];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) != 0;)
      bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

// Returns false with the reason in *problem at the first mismatch. The serial run is held to the
// status list, the memory limit and the output size; the parallel run is then held only to what
// the serial one gave.
bool check_nef_compressed(const std::uint8_t* data, std::size_t size, std::string* problem) {
  input_cursor in(data, size);
  compressed_record rec = read_compressed_record(&in);
  const std::uint8_t* file = in.rest();
  const std::size_t file_size = in.rest_size();

  const scratch_folder& scratch = scratch_folder::get();
  scratch.clear();
  raw_image_info info;
  info.width = rec.width;
  info.height = rec.height;
  info.byte_count = rec.byte_count;
  info.data_offset = rec.data_offset;
  info.compression = 34713;
  info.nef().curve_header[1] = rec.start_value;
  info.nef().curve_header[5] = rec.curve_size;
  info.nef().curve = rec.curve;
  // Copied before the first run, which must empty the curve table in info; the second run needs
  // that table again.
  const raw_image_info parallel_info = info;
  output_options options;
  options.plane_selector = pick_selector(rec.selector);
  const double gain = pick_gain(rec.gain);

  decode_tuning serial;
  serial.threads = 1;
  std::size_t peak = 0;
  const int status = run_metered(
      [&] {
        return test::decode_record_bytes(file, file_size, scratch.path("in.NEF"), raw_format::nef, &info, options, gain,
                                         &serial);
      },
      &peak);
  if (!check_status(status, {0, 1, 2, 3, 4, 5, 6, 7, 101, 102, 103}, "decode_nef_compressed", problem) ||
      !check_peak(peak, file_size, "decode_nef_compressed", problem))
    return false;
  // This holds for failed decodes too, so it comes before the status is looked at.
  if (!info.nef().curve.empty()) {
    *problem = "decode_nef_compressed did not release the curve table";
    return false;
  }
  if (status != 0) {
    if (!check_folder({}, problem)) return false;
  } else {
    // No expected pixels are passed here, only the dimensions: the pixel bytes are compared
    // between the two runs instead.
    std::uint32_t out_w = 0;
    std::uint32_t out_h = 0;
    output_size(rec.width, rec.height, options.plane_selector, true, &out_w, &out_h);
    if (!check_output_file(scratch.path("in.NEF.TIF"), out_w, out_h, nullptr, problem) ||
        !check_folder({"in.NEF.TIF"}, problem))
      return false;
  }

  // Both runs write to the same path, so the serial bytes must be in memory before the file is
  // removed. Without the removal, a parallel run that wrote nothing could pass on the old file.
  const std::vector<std::uint8_t> serial_output =
      status == 0 ? file_bytes(scratch.path("in.NEF.TIF")) : std::vector<std::uint8_t>{};
  std::remove(scratch.path("in.NEF.TIF").c_str());
  decode_tuning parallel;
  // Thread count and chunk size follow from the file size, so an input always repeats the same
  // split. A 7-byte file gets 2 + 3 = 5 threads and chunks of 8 bytes; the ranges are 2 to 5 and 1
  // to 509.
  parallel.threads = 2 + static_cast<unsigned>(file_size % 4);
  parallel.parallel_min_samples = 0;
  parallel.parallel_chunk_bytes = 1 + file_size % 509;
  raw_image_info again = parallel_info;
  const int parallel_status =
      test::decode_record_bytes(file, file_size, scratch.path("in.NEF"), raw_format::nef, &again, options, gain,
                                &parallel);
  if (parallel_status != status) {
    *problem = "with several threads the road gave status " + std::to_string(parallel_status) + ", with one " +
               std::to_string(status);
    return false;
  }
  if (status == 0 && file_bytes(scratch.path("in.NEF.TIF")) != serial_output) {
    *problem = "with several threads the road wrote other bytes than with one";
    return false;
  }
  return true;
}

}  // namespace kelvane::fuzz
