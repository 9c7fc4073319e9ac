// The compressed-NEF stream decoder and the curve pass on any stream: exact
// buffers, so any read or write past them is caught.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "decode/nef_compressed.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "tests/support/nef_reference_decoder.h"
#include "tests/support/nef_stream_decode.h"

namespace kelvane::fuzz {

bool check_nef_stream(const std::uint8_t* data, std::size_t size, std::string* problem) {
  input_cursor in(data, size);
  const stream_record rec = read_stream_record(&in);
  const std::size_t stream_size = in.rest_size();
  // A copy of exactly the stream's size, so a read past it is caught.
  std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[stream_size + (stream_size == 0)]);
  std::copy(in.rest(), in.rest() + stream_size, stream.get());

  // Sizes a few samples beyond what the stream can hold, so both complete
  // and incomplete streams are met.
  const std::uint32_t width = 1 + rec.width % 4096u;
  const std::uint32_t height = bounded_height(width, 1 + rec.height % 4096u, 8 * std::uint64_t{stream_size} / 5 + 16);
  const std::size_t count = std::size_t{width} * height;

  std::unique_ptr<std::uint16_t[]> samples(new std::uint16_t[count]);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<std::uint16_t>(stream_size == 0 ? i * 40503u : stream[i % stream_size] * 257u + i);
  std::vector<std::uint16_t> reference(samples.get(), samples.get() + count);
  const int status = test::decode_nef_stream(stream.get(), stream_size, width, height, rec.start_value, samples.get());
  if (!check_status(status, {0, nef_bad_length_code, nef_incomplete}, "decode_nef_stream", problem)) return false;

  // The table decoder must give what the bit-by-bit decoder gives.
  const int reference_status =
      test::reference_decode_nef_stream(stream.get(), stream_size, width, height, rec.start_value, reference.data());
  if (status != reference_status) {
    *problem = "decode_nef_stream gave status " + std::to_string(status) + ", the bit-by-bit decoder " +
               std::to_string(reference_status);
    return false;
  }
  if (status == 0 && !std::equal(reference.begin(), reference.end(), samples.get())) {
    *problem = "decode_nef_stream and the bit-by-bit decoder give different samples";
    return false;
  }

  // The curve pass on whatever the samples hold; after a complete decode
  // its values are checked against the rule as well.
  std::vector<std::uint16_t> before(samples.get(), samples.get() + count);
  const std::size_t curve_size = rec.curve.size();
  std::unique_ptr<std::uint16_t[]> curve(new std::uint16_t[curve_size + (curve_size == 0)]);
  std::copy(rec.curve.begin(), rec.curve.end(), curve.get());
  {
    raw_image_info info;
    info.nef().curve = rec.curve;
    info.nef().curve_header[5] = static_cast<std::uint16_t>(curve_size);
    nef_layout layout;
    layout.data = nef_data::compressed;
    layout.first_layout = true;
    std::vector<std::uint16_t> lookup(65536);
    build_nef_lookup(&info, layout, lookup.data());
    for (std::size_t i = 0; i < count; ++i) samples[i] = lookup[samples[i]];
  }
  for (std::size_t i = 0; status == 0 && i < count; ++i) {
    std::uint16_t want = before[i];
    if (curve_size != 0) {
      const long index = static_cast<std::int16_t>(before[i]);
      want = curve[static_cast<std::size_t>(std::clamp<long>(index, 0, static_cast<long>(curve_size) - 1))];
    }
    if (samples[i] != want) {
      *problem = "the curve lookup gave " + std::to_string(samples[i]) + " for " + std::to_string(before[i]) +
                 ", expected " + std::to_string(want);
      return false;
    }
  }
  return true;
}

}  // namespace kelvane::fuzz
