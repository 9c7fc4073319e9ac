// Bare compressed streams under every prefix code: the in-memory decoder at
// one thread and at several threads with small chunks, against the plain
// bit-by-bit decoder of the tests. Both must end with the same status and,
// when they succeed, give the same samples.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decode/nef_compressed.h"
#include "decode/nef_layout.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "tests/support/nef_reference_decoder.h"
#include "tests/support/nef_stream_decode.h"

namespace kelvane::fuzz {

namespace {

constexpr std::size_t max_chunks = 256;

const char* code_name(nef_code code) {
  switch (code) {
    case nef_code::lossy_12: return "12-bit lossy";
    case nef_code::lossy_12_after_split: return "12-bit lossy after split";
    case nef_code::lossless_12: return "12-bit lossless";
    case nef_code::lossy_14: return "14-bit lossy";
    case nef_code::lossy_14_after_split: return "14-bit lossy after split";
    case nef_code::lossless_14: return "14-bit lossless";
  }
  return "?";
}

// A record whose layout uses the kind's code, with a curve that changes no
// value (the later layouts still hold values to 0..0x3fff); the expected
// codes and split row go to *want.
raw_image_info record_for(code_kind kind, const code_record& rec, std::uint32_t width, std::uint32_t height,
                          nef_layout* want) {
  raw_image_info info;
  info.width = width;
  info.height = height;
  info.compression = 34713;
  const bool depth_14 = kind == code_lossy_14 || kind == code_lossless_14;
  info.bits_per_sample = depth_14 ? 14 : 12;
  for (int i = 0; i < 4; ++i) info.nef().curve_header[1 + i] = rec.start[i];
  *want = nef_layout{};
  want->data = nef_data::compressed;
  want->bits = depth_14 ? 14 : 12;
  switch (kind) {
    case code_lossy_12:
    case code_lossy_14: {
      // An interpolated curve of two points, 0 and the top of the range: the
      // identity, and the split row applies.
      const std::uint16_t top = depth_14 ? 0x4000 : 0x1000;
      info.nef().curve_header[0] = 0x4420;
      info.nef().curve_header[5] = 2;
      info.nef().curve = {0, top};
      info.nef().curve_split_row = rec.split_row;
      want->code = depth_14 ? nef_code::lossy_14 : nef_code::lossy_12;
      want->split_row = rec.split_row;
      want->split_code = rec.split_row == 0 ? want->code
                                            : (depth_14 ? nef_code::lossy_14_after_split : nef_code::lossy_12_after_split);
      want->curve = nef_curve::interpolated;
      break;
    }
    case code_lossless_12:
    case code_lossless_14:
      info.nef().curve_header[0] = 0x4620;
      info.nef().curve_split_row = rec.split_row;  // no split in a lossless layout
      want->code = want->split_code = depth_14 ? nef_code::lossless_14 : nef_code::lossless_12;
      want->curve = nef_curve::identity;
      break;
    default:
      info.nef().curve_header[0] = 0x4410;  // no points: values pass unchanged
      want->code = want->split_code = nef_code::lossy_12;
      want->first_layout = true;
      want->curve = nef_curve::nearest_end;
      break;
  }
  return info;
}

bool same_choice(const nef_layout& got, const nef_layout& want) {
  return got.data == want.data && got.bits == want.bits && got.code == want.code &&
         got.split_code == want.split_code && got.split_row == want.split_row && got.curve == want.curve &&
         got.first_layout == want.first_layout;
}

// "" when the samples agree, else where they first differ.
std::string first_difference(const std::vector<std::uint16_t>& got, const std::vector<std::uint16_t>& want,
                             std::uint32_t width) {
  for (std::size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      return "sample (" + std::to_string(i % width) + ", " + std::to_string(i / width) + ") is " +
             std::to_string(got[i]) + ", the reference gives " + std::to_string(want[i]);
  return "";
}

}  // namespace

bool check_nef_codes(const std::uint8_t* data, std::size_t size, std::string* problem) {
  input_cursor in(data, size);
  const code_record rec = read_code_record(&in);
  const code_kind kind = static_cast<code_kind>(rec.code % code_kind_count);
  const unsigned threads = 2 + rec.threads % 7u;
  // Small chunks, but no more than a few hundred of them: seams are what
  // the small sizes are for, and more of them only slow each run down.
  const std::size_t chunk = std::max<std::size_t>(1 + std::size_t{rec.chunk}, in.rest_size() / max_chunks + 1);
  const std::uint32_t width = 1 + rec.width % 2048u;
  const std::size_t stream_size = in.rest_size();
  // No more samples than the stream could hold (two bits each at the least), and a few more.
  const std::uint32_t height = bounded_height(width, 1 + rec.height % 2048u, 4 * std::uint64_t{stream_size} + 16);
  // A copy of exactly the stream's size, so a read past it is caught.
  std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[stream_size + (stream_size == 0)]);
  std::copy(in.rest(), in.rest() + stream_size, stream.get());
  const std::size_t count = std::size_t{width} * height;

  nef_layout want;
  const raw_image_info info = record_for(kind, rec, width, height, &want);
  nef_layout layout;
  if (choose_nef_layout(&info, &layout) != 0 || !same_choice(layout, want)) {
    *problem = "choose_nef_layout did not pick the " + std::string(code_name(want.code)) + " layout it was built for";
    return false;
  }

  const test::reference_result ref = test::reference_decode_nef_layout(stream.get(), stream_size, info);
  char what[160];
  std::snprintf(what, sizeof what, "%s%s code, %u x %u, split row %u, %zu stream bytes", code_name(layout.code),
                layout.first_layout ? " (first layout)" : "", width, height, layout.split_row, stream_size);

  struct run_case {
    unsigned threads;
    std::size_t chunk;
  };
  for (const run_case rc : {run_case{1, 0}, run_case{threads, chunk}}) {
    std::vector<std::uint16_t> samples(count);  // exactly the image, so a write past it is caught
    const int status = test::decode_nef_layout_stream(stream.get(), stream_size, &info, layout, rc.threads, samples.data(),
                                                rc.chunk);
    const std::string where = std::string(what) + ", " + std::to_string(rc.threads) + " thread(s)" +
                              (rc.chunk ? ", chunks of " + std::to_string(rc.chunk) + " bytes" : "");
    if (!check_status(status, {0, nef_bad_length_code, nef_incomplete}, "decode_nef_layout_stream", problem))
      return false;
    if (status != ref.status) {
      *problem = where + ": decode_nef_layout_stream returned " + std::to_string(status) + ", the reference " +
                 std::to_string(ref.status);
      return false;
    }
    if (status != 0) continue;
    if (const std::string d = first_difference(samples, ref.samples, width); !d.empty()) {
      *problem = where + ": " + d;
      return false;
    }
  }
  return true;
}

}  // namespace kelvane::fuzz
