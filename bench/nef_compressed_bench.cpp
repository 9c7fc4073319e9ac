// Compressed NEF: the table decoder against the bit-by-bit reference on a
// camera-sized scene, and whole conversions beside a plain copy of the bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "container/input_file.h"
#include "decode/nef_compressed.h"
#include "tests/support/decode_record.h"
#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/nef_reference_decoder.h"
#include "tests/support/nef_stream_decode.h"

namespace {

constexpr std::uint32_t scene_width = 3008;
constexpr std::uint32_t scene_height = 2000;
// One factor is widened first, so the product is computed in 64 bits; it is 6,016,000.
constexpr std::uint64_t scene_samples = std::uint64_t{scene_width} * scene_height;
// The stream is encoded with this start value, so each decode below has to be given the same one.
constexpr std::uint16_t scene_start = 2048;

// The scene, its stream, and a compressed NEF holding it, made once.
struct scene {
  std::vector<std::uint16_t> samples;
  std::vector<std::uint16_t> curve;
  std::vector<std::uint8_t> stream;
  // The NEF at path lies in this directory, so both belong to the one scene that lives until the
  // program ends.
  kelvane::test::temp_dir dir;
  std::string path;
  std::uint32_t data_offset = 0;

  scene() {
    samples = kelvane::test::make_camera_scene(scene_width, scene_height, 1, 32);
    curve.resize(4096);
    // A rising curve that stays within 12 bits: entry 0 gives 0, entry 2048 gives 4194304 / 4095 =
    // 1024, and entry 4095 gives 4095.
    for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<std::uint16_t>(i * i / 4095);
    kelvane::test::compressed_nef_plan plan;
    plan.width = scene_width;
    plan.height = scene_height;
    plan.samples = samples;
    plan.start_value = scene_start;
    plan.curve = curve;
    // The bare stream feeds the decoder benchmarks, and the file built from the same samples and
    // start value feeds the conversions. Those also take their byte count from this stream, so the
    // two encodings must stay equal in length.
    kelvane::test::encode_nef_stream(samples, scene_width, scene_height, scene_start, &stream);
    const kelvane::test::nef_file f = kelvane::test::build_compressed_nef(plan);
    path = dir.file("DSC_0001.NEF");
    kelvane::test::write_file(path, f.bytes);
    data_offset = f.data_offset;
  }
};

// The scene is built on the first call. Each benchmark calls this before its loop, so the cost of
// building stays out of the timings.
const scene& the_scene() {
  static const scene s;
  return s;
}

// Call this after the loop, when the iteration count is final. A plain rate is divided by time
// alone, so the total is multiplied out here: 10 passes make 60.16 million samples, and over half
// a second that shows 120.32.
void report(benchmark::State& state, std::uint64_t samples_per_iteration) {
  const double n = static_cast<double>(samples_per_iteration) * static_cast<double>(state.iterations());
  state.counters["Msamples"] = benchmark::Counter(n / 1e6, benchmark::Counter::kIsRate);
  state.counters["stream_MB"] = static_cast<double>(the_scene().stream.size()) / 1e6;
}

void compressed_decode_production(benchmark::State& state) {
  const scene& s = the_scene();
  // One buffer serves all passes, so its allocation is not timed.
  std::vector<std::uint16_t> out(scene_samples);
  for (auto _ : state) {
    const int status =
        kelvane::test::decode_nef_stream(s.stream.data(), s.stream.size(), scene_width, scene_height, scene_start, out.data());
    benchmark::DoNotOptimize(status);
    // Makes the compiler treat the samples written to memory as observed, so that the stores
    // cannot be dropped.
    benchmark::ClobberMemory();
  }
  // Checked once, outside the timing, on what the last pass left in the buffer. The status itself
  // is not tested, so this comparison is what exposes a bad decode.
  if (out != s.samples) state.SkipWithError("production decoder gave other samples");
  report(state, scene_samples);
}
BENCHMARK(compressed_decode_production)->Unit(benchmark::kMillisecond);

// Same stream, buffer handling and check as the production benchmark, so the two rates differ by
// the decoder alone.
void compressed_decode_reference(benchmark::State& state) {
  const scene& s = the_scene();
  std::vector<std::uint16_t> out(scene_samples);
  for (auto _ : state) {
    const int status = kelvane::test::reference_decode_nef_stream(s.stream.data(), s.stream.size(), scene_width,
                                                                  scene_height, scene_start, out.data());
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  if (out != s.samples) state.SkipWithError("reference decoder gave other samples");
  report(state, scene_samples);
}
BENCHMARK(compressed_decode_reference)->Unit(benchmark::kMillisecond);

// The same stream through the decoder at a given number of threads (0: one
// per hardware thread); 1 is the serial decoder.
void compressed_decode_threads(benchmark::State& state) {
  const scene& s = the_scene();
  std::vector<std::uint16_t> out(scene_samples);
  kelvane::raw_image_info info;
  info.width = scene_width;
  info.height = scene_height;
  // This call has no start value argument, so the value travels in the record.
  info.nef().curve_header[1] = scene_start;
  kelvane::nef_layout layout;
  layout.data = kelvane::nef_data::compressed;
  layout.first_layout = true;
  const unsigned threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const int status = kelvane::test::decode_nef_layout_stream(s.stream.data(), s.stream.size(), &info, layout, threads,
                                                         out.data());
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  if (out != s.samples) state.SkipWithError("decoder gave other samples");
  // For an argument of 0 the counter shows the machine's hardware thread count instead of 0.
  state.counters["threads"] = threads == 0 ? std::thread::hardware_concurrency() : threads;
  report(state, scene_samples);
}
// Wall time is used because the CPU time of the calling thread would leave out work done on other
// threads. The rate counter follows it too.
BENCHMARK(compressed_decode_threads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The conversion road from a walked record: read, decode, curve, write the output,
// with one thread or one per hardware thread.
void compressed_convert(benchmark::State& state, std::uint32_t plane_selector) {
  const scene& s = the_scene();
  kelvane::output_options options;
  options.plane_selector = plane_selector;
  options.decode_threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    // The conversion gets the record through a pointer it may write to, so each pass starts from a
    // fresh one. Building it, with its copy of the 4096-entry curve, is kept out of the timing.
    state.PauseTiming();
    kelvane::raw_image_info info;
    info.width = scene_width;
    info.height = scene_height;
    // The size and offset locate the stream inside the file, as no walk is made here to find them.
    info.byte_count = static_cast<std::uint32_t>(s.stream.size());
    info.data_offset = s.data_offset;
    info.nef().curve_header[1] = scene_start;
    info.nef().curve_header[5] = static_cast<std::uint16_t>(s.curve.size());
    info.nef().curve = s.curve;
    info.compression = 34713;
    state.ResumeTiming();
    if (kelvane::test::decode_record(s.path, kelvane::raw_format::nef, &info, options, 1.0) != 0)
      state.SkipWithError("conversion failed");
  }
  report(state, scene_samples);
}
BENCHMARK_CAPTURE(compressed_convert, one_plane, kelvane::plane_gb)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(compressed_convert, whole_mosaic, kelvane::plane_all)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for a conversion: read the input file and write an output file
// of the same size as the conversion's, doing nothing to the bytes.
void compressed_copy_baseline(benchmark::State& state, std::uint64_t output_bytes) {
  const scene& s = the_scene();
  const std::string out_path = s.dir.file("copy.bin");
  std::vector<std::uint8_t> out(output_bytes);
  for (auto _ : state) {
    kelvane::input_file in;
    if (!in.open(s.path.c_str())) state.SkipWithError("cannot open input");
    // The array is left uninitialised, so no time goes on clearing bytes that the read then
    // overwrites.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[in.size()]);
    in.read_exact(0, bytes.get(), in.size());
    // The input is repeated until the output is full, and the last piece is cut to fit: 5 bytes
    // into 12 are copied as 5, 5 and 2. The step is the input's size, so the input must not be
    // empty.
    for (std::size_t at = 0; at < out.size(); at += in.size())
      std::memcpy(out.data() + at, bytes.get(), std::min<std::size_t>(in.size(), out.size() - at));
    // Opening with "wb" truncates the file, so each pass writes it anew at the same path.
    std::FILE* f = std::fopen(out_path.c_str(), "wb");
    if (f == nullptr) state.SkipWithError("cannot create output");
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
  report(state, scene_samples);
}
// One plane has a quarter of the samples at two bytes each, hence half the sample count in bytes:
// 162 + 3,008,000 = 3,008,162.
BENCHMARK_CAPTURE(compressed_copy_baseline, one_plane, 162 + scene_samples / 2)->Unit(benchmark::kMillisecond);
// The whole mosaic takes two bytes for each sample: 162 + 12,032,000 = 12,032,162.
BENCHMARK_CAPTURE(compressed_copy_baseline, whole_mosaic, 162 + 2 * scene_samples)->Unit(benchmark::kMillisecond);

}  // namespace
