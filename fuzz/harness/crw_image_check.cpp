// CRW images: a file built from the record (size, byte order, low bits,
// table record, gap and markers) around the stream bytes, converted by the
// program's road with -crw, against the tests' plain decoder; then again by
// several threads with a small parallel threshold and small chunks: the
// same status and the same output bytes.
#include "container/crw_reader.h"
#include "core/road.h"
#include "core/status_table.h"
#include "decode/crw_decode.h"
#include "fuzz/harness/memory_road.h"
#include "fuzz/harness/alloc_meter.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "fuzz/harness/reference.h"
#include "fuzz/harness/scratch.h"
#include "fuzz/harness/threads_check.h"
#include "tests/support/crw_builder.h"
#include "tests/support/crw_reference_decoder.h"

namespace kelvane::fuzz {

namespace {

// The file a record and its stream describe, and what the road is asked.
struct crw_plan_from_record {
  test::crw_file_plan plan;
  bool size_fits = false;
  unsigned table_set = 0;
  std::uint32_t selector = 0;
  double gain = 1.0;
};

crw_plan_from_record plan_from_record(input_cursor* in) {
  crw_plan_from_record r;
  const crw_image_record rec = read_crw_image_record(in);
  test::crw_file_plan& p = r.plan;
  p.width = 8 * (3 + rec.width % 64);
  p.height = 22 + rec.height % 64;
  if (rec.flags & crw_flag_odd_size) {
    p.width += 4;  // not a multiple of 8
  } else {
    while ((std::uint64_t{p.width} * p.height) % 64 != 0) ++p.height;
  }
  p.big_endian = (rec.flags & crw_flag_big_endian) != 0;
  p.low_bits = (rec.flags & crw_flag_low_bits) != 0;
  p.markers = (rec.flags & crw_flag_no_markers) == 0;
  p.gap_fill = (rec.flags & crw_flag_gap_ff) != 0 ? 0xFF : 0x00;
  p.table_record = (rec.flags & crw_flag_no_table_record) == 0;
  p.table_value = rec.table;
  p.sensor_record = (rec.flags & crw_flag_no_sensor_record) == 0;
  p.stream = std::vector<std::uint8_t>(in->rest(), in->rest() + in->rest_size());
  // The low bits: any values, from the record's seed.
  p.samples.resize(std::size_t{p.width} * p.height);
  std::uint32_t x = rec.seed * 2654435761u + 1;
  for (std::uint16_t& v : p.samples) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<std::uint16_t>(x & 3);
  }
  r.size_fits = p.sensor_record && p.width % 8 == 0;
  r.table_set = !p.table_record ? 0 : rec.table > 2 ? 2 : rec.table;
  r.selector = pick_selector(rec.selector);
  r.gain = pick_gain(rec.gain);
  return r;
}

}  // namespace

bool check_crw_image(const std::uint8_t* data, std::size_t size, std::string* problem) {
  input_cursor in(data, size);
  const crw_plan_from_record r = plan_from_record(&in);
  const test::crw_file f = test::build_crw_file(r.plan);

  const scratch_folder& scratch = scratch_folder::get();
  scratch.clear();
  output_options options;
  options.plane_selector = r.selector;
  options.crw_images = true;
  decode_tuning tuning;
  tuning.threads = 1;

  std::size_t peak = 0;
  raw_image_info info;
  const int status = run_metered(
      [&] {
        return printed_status(raw_format::crw,
                              run_road_bytes(f.bytes.data(), f.bytes.size(), scratch.path("in.CRW"), raw_format::crw,
                                             &info, &options, r.gain, &tuning));
      },
      &peak);
  // A row, the stream's and the low bits' read buffers, the writer's block
  // and table: fixed room, whatever the image.
  if (!check_peak(peak, f.bytes.size(), "the CRW road", problem, std::size_t{2} << 20)) return false;

  // Without a sensor record the heaps hold no size: the reader refuses the
  // file before the conversion looks at it.
  int expected = r.plan.sensor_record ? crw_not_readable : crw_no_sensor_size;
  test::crw_reference_result want;
  if (r.size_fits) {
    test::crw_reference_input ref;
    ref.width = r.plan.width;
    ref.height = r.plan.height;
    ref.table_set = r.table_set;
    ref.low_bits = test::reference_has_low_bits(f.bytes);
    ref.raw_offset = f.raw_offset;
    ref.raw_length = f.raw_length;
    want = test::reference_decode_crw(f.bytes, ref);
    expected = want.status;
  }
  if (status != expected) {
    *problem = "the CRW road returned " + std::to_string(status) + ", expected " + std::to_string(expected);
    return false;
  }
  if (status != 0) {
    if (!check_folder({}, problem)) return false;
  } else {
    const plane_pixels plane = reference_plane(
        r.plan.width, r.plan.height, r.selector, true, [&](std::uint64_t i) { return want.samples[i]; }, r.gain);
    if (!check_output_file(scratch.path("in.CRW.TIF"), plane.width, plane.height, &plane.values, problem) ||
        !check_folder({"in.CRW.TIF"}, problem))
      return false;
  }
  return check_several_threads(scratch, "in.CRW", f.bytes.data(), f.bytes.size(), raw_format::crw, options, r.gain,
                               status, problem);
}

}  // namespace kelvane::fuzz
