// Uncompressed NEF: the unpacker and its writer on any record and file,
// compared with the plain bit-by-bit reading of the packed stream.
#include <memory>

#include "decode/nef_unpack.h"
#include "decode/packed_12.h"
#include "fuzz/harness/alloc_meter.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "fuzz/harness/reference.h"
#include "fuzz/harness/scratch.h"
#include "tests/support/decode_record.h"
#include "tiff_out/plane_output.h"

namespace kelvane::fuzz {

namespace {

// unpack_12bit on the file's bytes themselves, for a count around what they
// hold, against the reference; bytes past the data read as 0.
bool check_unpack_12bit(const std::uint8_t* bytes, std::size_t size, std::size_t extra, std::string* problem) {
  const std::size_t count = 2 * size / 3 + extra % 8;
  std::unique_ptr<std::uint16_t[]> samples(new std::uint16_t[count + 1]);
  samples[count] = 0xBEEF;
  unpack_12bit(bytes, size, samples.get(), count);
  auto byte = [&](std::uint64_t j) -> std::uint8_t { return j < size ? bytes[j] : 0; };
  for (std::size_t i = 0; i < count; ++i) {
    if (samples[i] != reference_sample12(byte, i)) {
      *problem = "unpack_12bit sample " + std::to_string(i) + " differs from the reference";
      return false;
    }
  }
  if (samples[count] != 0xBEEF) {
    *problem = "unpack_12bit wrote past count";
    return false;
  }
  return true;
}

}  // namespace

bool check_nef_unpack(const std::uint8_t* data, std::size_t size, std::string* problem) {
  input_cursor in(data, size);
  const packed_record rec = read_packed_record(&in);
  const std::uint8_t* file = in.rest();
  const std::size_t file_size = in.rest_size();
  if (!check_unpack_12bit(file, file_size, rec.selector, problem)) return false;

  const scratch_folder& scratch = scratch_folder::get();
  scratch.clear();
  raw_image_info info;
  info.width = rec.width;
  info.height = rec.height;
  info.data_offset = rec.data_offset;
  info.compression = 0x10000;
  output_options options;
  options.plane_selector = pick_selector(rec.selector);
  const double gain = pick_gain(rec.gain);

  std::size_t peak = 0;
  const int status =
      run_metered([&] {
        return test::decode_record_bytes(file, file_size, scratch.path("in.NEF"), raw_format::nef, &info, options, gain);
      }, &peak);
  if (!check_peak(peak, file_size, "the uncompressed road", problem)) return false;

  const std::uint64_t count = std::uint64_t{rec.width} * rec.height;
  const std::uint64_t item_bytes = (3 * count) / 8 * 4;
  const plane_geometry g = nef_plane_geometry(rec.width, rec.height, options.plane_selector);
  int expected = 0;
  if (count == 0)
    expected = 1;
  else if (g.out_width == 0 || g.out_height == 0)
    expected = 100 + write_empty_plane;
  else if (output_file_bytes(g) > 0xFFFFFFFFu)  // no TIFF holds it
    expected = 2;
  else if (count > 0xFFFFFFFFu / 2)  // the sample array's bytes do not fit in 32 bits (2 * count may wrap)
    expected = 2;
  else if (item_bytes != 0 && (rec.data_offset > file_size || item_bytes > file_size - rec.data_offset))
    expected = 6;  // without a whole four-byte item the samples come from the bytes the file has
  if (status != expected) {
    *problem = "the uncompressed road returned " + std::to_string(status) + ", expected " + std::to_string(expected);
    return false;
  }
  if (status != 0) return check_folder({}, problem);

  auto byte = [&](std::uint64_t j) -> std::uint8_t {
    const std::uint64_t at = rec.data_offset + j;
    return at < file_size ? file[at] : 0;
  };
  const plane_pixels want = reference_plane(
      rec.width, rec.height, options.plane_selector, true, [&](std::uint64_t i) { return reference_sample12(byte, i); },
      gain);
  return check_output_file(scratch.path("in.NEF.TIF"), want.width, want.height, &want.values, problem) &&
         check_folder({"in.NEF.TIF"}, problem);
}

}  // namespace kelvane::fuzz
