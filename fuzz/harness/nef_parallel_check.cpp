// The parallel compressed decoder on any stream, against the serial one: the
// same status and, when it succeeds, the same rows of the selected plane.
// The input: width and height (16 bits each), the code, the plane selector,
// the threads and the chunk size (a byte each), then the stream.
#include "tiff_out/plane_output.h"
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "decode/nef_codes.h"
#include "decode/nef_rows.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "tests/support/nef_stream_decode.h"

namespace kelvane::fuzz {

namespace {

class collect final : public row_sink {
 public:
  explicit collect(std::uint32_t width) : width_(width), row_(std::max<std::uint32_t>(1, width)) {}
  output_sample* row() override { return row_.data(); }
  void row_done() override { rows.insert(rows.end(), row_.begin(), row_.begin() + width_); }
  void write_samples(const output_sample* r, std::size_t n) override { rows.insert(rows.end(), r, r + n); }
  std::vector<output_sample> rows;

 private:
  std::uint32_t width_;
  std::vector<output_sample> row_;
};

}  // namespace

bool check_nef_parallel(const std::uint8_t* data, std::size_t size, std::string* problem) {
  input_cursor in(data, size);
  const std::uint32_t width = 1 + in.u16() % 2048u;
  std::uint32_t height = 1 + in.u16() % 2048u;
  const nef_code code = static_cast<nef_code>(in.u8() % nef_code_count);
  const std::uint32_t selector = pick_selector(in.u8());
  const unsigned threads = 2 + in.u8() % 7;
  const std::size_t chunk = 1 + in.u8();
  const std::size_t stream_size = in.rest_size();
  // A copy of exactly the stream's size, so a read past it is caught.
  std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[stream_size + (stream_size == 0)]);
  std::copy(in.rest(), in.rest() + stream_size, stream.get());
  // No more samples than the stream could hold, and a few more.
  height = bounded_height(width, height, 8 * std::uint64_t{stream_size} / 2 + 16);

  std::vector<output_sample> table(65536);
  for (std::uint32_t v = 0; v < table.size(); ++v) table[v] = static_cast<output_sample>(v * 40503u + 1);
  nef_stream_setup s;
  s.width = width;
  s.height = height;
  s.codes.before = s.codes.after = nef_code_table(code).data();
  for (int i = 0; i < 4; ++i) s.start[i / 2][i % 2] = static_cast<std::uint16_t>(1000 + 300 * i);
  s.lut = table.data();
  s.geometry = nef_plane_geometry(width, height, selector);
  // Values past the code's depth make a damaged stream, on both decoders.
  const bool fourteen = code == nef_code::lossy_14 || code == nef_code::lossy_14_after_split ||
                        code == nef_code::lossless_14;
  s.out_of_range = fourteen ? 0xC000 : 0xF000;

  collect serial_rows(s.geometry.out_width);
  bit_reader bits(stream.get(), stream_size);
  const int serial = decode_stream_serial(bits, s, serial_rows);
  collect parallel_rows(s.geometry.out_width);
  const parallel_result run = test::decode_stream_parallel(stream.get(), stream_size, s, threads, parallel_rows, chunk);
  if (run.end != parallel_end::done) return true;  // too short to split at this chunk size
  const int parallel = run.status;
  if (!check_status(parallel, {0, nef_bad_length_code, nef_incomplete}, "decode_stream_parallel", problem))
    return false;
  if (parallel != serial) {
    *problem = "the parallel decoder gave status " + std::to_string(parallel) + ", the serial one " +
               std::to_string(serial);
    return false;
  }
  if (serial == 0 && parallel_rows.rows != serial_rows.rows) {
    *problem = "the parallel decoder gave other rows than the serial one";
    return false;
  }
  return true;
}

}  // namespace kelvane::fuzz
