// Compressed PEF files of any code table and stream, laid out as a camera
// lays them out (IFD0, Exif directory, maker note in either form and byte
// order), converted by the PEF road as the program converts a file; the
// status and every output pixel against the tests' plain table reader and
// bit-by-bit decoder; then again by several threads with a small parallel
// threshold and small chunks: the same status and the same output bytes.
#include <string>
#include <vector>

#include "core/convert.h"
#include "fuzz/harness/memory_road.h"
#include "fuzz/harness/alloc_meter.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "fuzz/harness/reference.h"
#include "fuzz/harness/scratch.h"
#include "fuzz/harness/threads_check.h"
#include "tests/support/pef_huffman_encoder.h"
#include "tests/support/pef_huffman_reference.h"

namespace kelvane::fuzz {

bool check_pef_huffman(const std::uint8_t* data, std::size_t size, std::string* problem) {
  input_cursor in(data, size);
  const pef_huffman_record rec = read_pef_huffman_record(&in);
  const unsigned bits = (rec.flags & pef_flag_14_bits) ? 14 : 12;
  const std::size_t stream_size = in.rest_size();
  const std::uint32_t width = 1 + rec.width % 1024u;
  // One bit a sample at the least, and a few samples more.
  const std::uint32_t height = bounded_height(width, 1 + rec.height % 1024u, 8 * std::uint64_t{stream_size} + 16);

  test::pef_huffman_plan plan;
  plan.big_endian = (rec.flags & pef_flag_big_endian) != 0;
  plan.maker_note_big_endian = (rec.flags & pef_flag_maker_note_big_endian) != 0;
  plan.maker_note = (rec.flags & pef_flag_pentax_header) ? test::pef_maker_note_kind::pentax
                                                         : test::pef_maker_note_kind::aoc;
  plan.width = width;
  plan.height = height;
  plan.bits = static_cast<std::uint16_t>(bits);
  plan.table = rec.table;
  plan.stream.assign(in.rest(), in.rest() + stream_size);
  const std::vector<std::uint8_t> file = test::build_pef_huffman(plan).bytes;

  const scratch_folder& scratch = scratch_folder::get();
  scratch.clear();
  output_options options;
  options.plane_selector = pick_selector(rec.selector);
  const double gain = pick_gain(rec.gain);
  raw_image_info info;
  std::size_t peak = 0;
  const int status = run_metered(
      [&] { return convert_bytes(file.data(), file.size(), scratch.path("in.PEF"), raw_road::pef, &info, &options, gain); },
      &peak);
  if (!check_peak(peak, file.size(), "the compressed PEF road", problem)) return false;

  // What the plain readers say: a table that cannot be used, then a plane
  // without pixels, come before the stream. The table's numbers are in the
  // file's order.
  pef_codes codes;
  std::uint32_t out_w = 0;
  std::uint32_t out_h = 0;
  output_size(width, height, options.plane_selector, false, &out_w, &out_h);
  int expected = 0;
  test::pef_reference_result ref;
  if (!test::reference_read_pef_table(rec.table, bits, plan.big_endian, &codes)) {
    expected = 5;
  } else if (out_w == 0 || out_h == 0) {
    expected = 103;
  } else {
    ref = test::reference_decode_pef_huffman(plan.stream.data(), plan.stream.size(), width, height, bits, codes);
    expected = ref.status;
  }
  if (status != expected) {
    *problem = std::to_string(bits) + "-bit " + std::to_string(width) + " x " + std::to_string(height) + ", " +
               std::to_string(stream_size) + " stream bytes: the PEF road returned " + std::to_string(status) +
               ", expected " + std::to_string(expected);
    return false;
  }
  if (status != 0) {
    if (!check_folder({}, problem)) return false;
  } else {
    const plane_pixels want = reference_plane(
        width, height, options.plane_selector, false, [&](std::uint64_t i) { return ref.samples[i]; }, gain);
    if (!check_output_file(scratch.path("in.PEF.TIF"), want.width, want.height, &want.values, problem) ||
        !check_folder({"in.PEF.TIF"}, problem))
      return false;
  }
  return check_several_threads(scratch, "in.PEF", file.data(), file.size(), raw_format::pef, options, gain, status,
                               problem);
}

}  // namespace kelvane::fuzz
