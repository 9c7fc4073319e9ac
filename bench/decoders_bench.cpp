// Each compressed decoder alone, on a camera-sized file in memory: the
// record walked and the layout chosen once, then the decoder into a sink
// that keeps nothing, with one thread (the serial loop) or one per
// hardware thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/input_file.h"
#include "container/row_sink.h"
#include "core/format_traits.h"
#include "decode/decode_raw.h"
#include "tests/support/camera_nef.h"
#include "tests/support/crw_builder.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"

namespace kelvane {
namespace {

// The size also suits the CRW builder, which needs a width that is a multiple of 8 and a sample
// count that is a multiple of 64: 3008 is 8 x 376, and 3008 x 2000 = 6,016,000 is 64 x 94,000.
constexpr std::uint32_t bench_width = 3008;
constexpr std::uint32_t bench_height = 2000;

// Takes every sample and keeps none (a checksum, so nothing is optimised away).
class counting_sink final : public row_sink {
 public:
  explicit counting_sink(std::uint32_t width, std::uint32_t height)
      : identity_(sink_table_size), row_(width) {
    geometry.whole_mosaic = true;
    geometry.out_width = width;
    geometry.out_height = height;
    for (std::size_t v = 0; v < identity_.size(); ++v) identity_[v] = static_cast<output_sample>(v);
    // The base class's table points into identity_'s own storage, so that vector must not be
    // resized while the sink is in use, and a copied sink would still point at the first one's
    // table.
    table = identity_.data();
  }
  // The same buffer is handed out for each row, so a row overwrites the one before and memory
  // stays at one row.
  output_sample* row() override { return row_.data(); }
  // Reading both ends needs a width of at least 1.
  void row_done() override { sum += row_[0] + row_[row_.size() - 1]; }
  void write_samples(const output_sample* s, std::size_t count) override {
    // An empty run has no first sample to read. The sum depends on how a decoder splits its runs,
    // so it cannot be compared between decoders.
    if (count != 0) sum += s[0];
  }
  std::uint64_t sum = 0;

 private:
  std::vector<output_sample> identity_;
  std::vector<output_sample> row_;
};

std::vector<std::uint8_t> make_file(raw_format format) {
  switch (format) {
    case raw_format::nef: {
      const std::vector<std::uint16_t> scene = test::make_camera_scene(bench_width, bench_height, 1, 24);
      return test::build_camera_nef(scene, bench_width, bench_height, test::camera_curve());
    }
    case raw_format::pef: {
      const std::vector<std::uint16_t> samples = test::pef_scene(bench_width, bench_height, 12, 1);
      test::pef_huffman_plan plan;
      return test::build_pef_huffman(plan, samples, bench_width, bench_height, 12, test::camera_pef_codes(12)).bytes;
    }
    default: {
      const std::vector<std::uint16_t> scene = test::make_camera_scene(bench_width, bench_height, 1, 24);
      test::crw_file_plan plan;
      plan.width = bench_width;
      plan.height = bench_height;
      plan.low_bits = true;
      plan.samples.resize(scene.size());
      // The mask keeps the low 12 bits and wraps instead of clamping: 4100 becomes 4.
      for (std::size_t i = 0; i < scene.size(); ++i) plan.samples[i] = static_cast<std::uint16_t>(scene[i] & 4095);
      return test::build_crw_file(plan).bytes;
    }
  }
}

void decode(benchmark::State& state, raw_format format) {
  static std::vector<std::uint8_t> files[3];
  // The format's number is the index, so only the three real formats have a slot. The static files
  // outlive a call, and later runs with other thread counts reuse the bytes.
  std::vector<std::uint8_t>& bytes = files[static_cast<int>(format)];
  if (bytes.empty()) bytes = make_file(format);
  const format_traits& traits = traits_of(format);
  input_file file;
  file.open_memory(bytes.data(), bytes.size());
  raw_image_info info;
  raw_layout layout;
  // The walk fills the record that the layout is chosen from, so it comes first, and a failed walk
  // skips the choice.
  if (traits.walk(file, &info) != 0 || choose_layout(traits.choose_layout, &info, &layout) != layout_status::ok) {
    state.SkipWithError("the file cannot be walked");
    return;
  }
  decode_tuning tuning;
  tuning.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    // A new sink is made inside the timed loop, so filling its identity table counts towards each
    // pass.
    counting_sink sink(layout.width, layout.height);
    if (decode_raw(file, layout, tuning, sink) != 0) state.SkipWithError("the decoder failed");
    benchmark::DoNotOptimize(sink.sum);
  }
  // The library multiplies this by the iterations and divides by the time: 6.016 a pass at 10 ms a
  // pass shows 601.6 million samples a second.
  state.counters["Msamples"] = benchmark::Counter(static_cast<double>(layout.width) * layout.height / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(decode, nef_compressed, raw_format::nef)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, pef_compressed, raw_format::pef)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, crw, raw_format::crw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvane
