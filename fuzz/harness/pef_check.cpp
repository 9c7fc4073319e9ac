// PEF: the packed loader and its writer on any record and file, compared
// with the plain bit-by-bit reading of the packed data.
#include "decode/pef_packed.h"
#include "tests/support/decode_record.h"
#include "fuzz/harness/alloc_meter.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "fuzz/harness/reference.h"
#include "fuzz/harness/scratch.h"
#include "tiff_out/plane_output.h"

namespace kelvane::fuzz {

// Works out from the record and the file size alone which status the loader must return, and
// compares pixels only when that status is 0.
bool check_pef(const std::uint8_t* data, std::size_t size, std::string* problem) {
  input_cursor in(data, size);
  const packed_record rec = read_packed_record(&in);
  const std::uint8_t* file = in.rest();
  const std::size_t file_size = in.rest_size();

  const scratch_folder& scratch = scratch_folder::get();
  scratch.clear();
  raw_image_info info;
  info.width = rec.width;
  info.height = rec.height;
  info.data_offset = rec.data_offset;
  info.compression = 1;
  output_options options;
  options.plane_selector = pick_selector(rec.selector);
  const double gain = pick_gain(rec.gain);

  std::size_t peak = 0;
  const int status =
      run_metered([&] {
        return test::decode_record_bytes(file, file_size, scratch.path("in.PEF"), raw_format::pef, &info, options, gain);
      }, &peak);
  if (!check_peak(peak, file_size, "the packed PEF road", problem)) return false;

  // In 128 bits: three times the pixel count may not fit in 64.
  const unsigned __int128 wide_n = static_cast<unsigned __int128>(3) * (std::uint64_t{rec.width} * rec.height) / 2;
  // A count past 32 bits becomes 0 here, but it never reaches the pixel comparison: each such
  // record expects a nonzero status below.
  const std::uint64_t n = wide_n > 0xFFFFFFFFu ? 0 : static_cast<std::uint64_t>(wide_n);
  // Rounded down to whole four-byte items: 3 x 3 pixels give n = 27 / 2 = 13 and item_bytes = 12,
  // so a file that lacks only the thirteenth byte must still decode.
  const std::uint64_t item_bytes = n / 4 * 4;
  int expected = 0;
  const plane_geometry g = pef_plane_geometry(rec.width, rec.height, options.plane_selector);
  // The first match wins, so the order is part of the expectation: 0 x 1 must give 1, not the
  // empty-plane status. In the last case the offset is compared with the file size first, because
  // the subtraction would wrap for an offset past the end.
  if (rec.width == 0 || rec.height == 0)
    expected = 1;
  else if (rec.width < 2 || rec.height < 2)
    expected = 100 + write_empty_plane;
  else if (wide_n > 0xFFFFFFFFu || output_file_bytes(g) > 0xFFFFFFFFu)
    expected = 2;
  else if (item_bytes != 0 && (rec.data_offset > file_size || item_bytes > file_size - rec.data_offset))
    expected = 4;  // without a whole four-byte item the pixels come from the bytes the file has
  if (status != expected) {
    *problem = "the packed PEF road returned " + std::to_string(status) + ", expected " + std::to_string(expected);
    return false;
  }
  if (status != 0) return check_folder({}, problem);

  // Bytes read as 0 past the file's end and also from n on, even where the file continues: for 3 x
  // 3 pixels, offset 13 gives 0 whatever the file holds there.
  auto byte = [&](std::uint64_t j) -> std::uint8_t {
    const std::uint64_t at = rec.data_offset + j;
    return j < n && at < file_size ? file[at] : 0;
  };
  const plane_pixels want = reference_plane(
      rec.width, rec.height, options.plane_selector, false,
      [&](std::uint64_t i) { return reference_sample12(byte, i); }, gain);
  return check_output_file(scratch.path("in.PEF.TIF"), want.width, want.height, &want.values, problem) &&
         check_folder({"in.PEF.TIF"}, problem);
}

}  // namespace kelvane::fuzz
