// Compressed NEF: the decoder and its writer on any record and file.
#include "decode/nef_compressed.h"
#include "tests/support/decode_record.h"
#include "fuzz/harness/alloc_meter.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "fuzz/harness/reference.h"
#include "fuzz/harness/scratch.h"

namespace kelvane::fuzz {

bool check_nef_compressed(const std::uint8_t* data, std::size_t size, std::string* problem) {
  input_cursor in(data, size);
  compressed_record rec = read_compressed_record(&in);
  const std::uint8_t* file = in.rest();
  const std::size_t file_size = in.rest_size();

  const scratch_folder& scratch = scratch_folder::get();
  scratch.clear();
  if (!scratch.write("in.NEF", file, file_size, problem)) return false;
  raw_image_info info;
  info.width = rec.width;
  info.height = rec.height;
  info.byte_count = rec.byte_count;
  info.data_offset = rec.data_offset;
  info.compression = 34713;
  info.curve_header[1] = rec.start_value;
  info.curve_header[5] = rec.curve_size;
  info.curve = std::move(rec.curve);
  output_options options;
  options.plane_selector = pick_selector(rec.selector);
  const double gain = pick_gain(rec.gain);

  std::size_t peak = 0;
  const int status =
      run_metered([&] { return test::decode_record(scratch.path("in.NEF"), raw_format::nef, &info, options, gain); }, &peak);
  if (!check_status(status, {0, 1, 2, 3, 4, 5, 6, 7, 101, 102, 103}, "decode_nef_compressed", problem) ||
      !check_peak(peak, file_size, "decode_nef_compressed", problem))
    return false;
  if (!info.curve.empty()) {
    *problem = "decode_nef_compressed did not release the curve table";
    return false;
  }
  if (status != 0) return check_folder({"in.NEF"}, problem);
  std::uint32_t out_w = 0;
  std::uint32_t out_h = 0;
  output_size(rec.width, rec.height, options.plane_selector, true, &out_w, &out_h);
  return check_output_file(scratch.path("in.NEF.TIF"), out_w, out_h, nullptr, problem) &&
         check_folder({"in.NEF", "in.NEF.TIF"}, problem);
}

}  // namespace kelvane::fuzz
