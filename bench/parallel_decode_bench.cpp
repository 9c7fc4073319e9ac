// Compressed PEF and CRW: the decoders reading a camera-sized file, at a
// given number of threads (1 is the one-pass decoder), into a sink that
// only counts what it is given.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "container/crw_reader.h"
#include "container/input_file.h"
#include "decode/crw_decode.h"
#include "decode/pef_huffman.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"

namespace {

// Times the compressed PEF and CRW decoders at 1, 2 and 8 threads on synthetic 3008 x 2008 scenes.
// Each scene file is encoded once, in a function's static object, and then shared by the runs at
// every thread count. A run opens the file and makes one sink before its timed loop, and each
// iteration decodes the whole image into that sink. After the loop the accumulated status and
// sample count decide whether the run is valid, and the rate is reported.
constexpr std::uint32_t scene_width = 3008;
constexpr std::uint32_t scene_height = 2008;
constexpr std::uint64_t scene_samples = std::uint64_t{scene_width} * scene_height;

// Takes the whole mosaic and keeps nothing but a count.
class counting_sink final : public kelvane::row_sink {
 public:
  counting_sink() : identity_(kelvane::sink_table_size), row_(scene_width) {
    geometry.whole_mosaic = true;
    geometry.out_width = scene_width;
    geometry.out_height = scene_height;
    for (std::size_t v = 0; v < identity_.size(); ++v) identity_[v] = static_cast<kelvane::output_sample>(v);
    // table points into identity_'s storage, so identity_ must not be resized after this.
    table = identity_.data();
  }
  kelvane::output_sample* row() override { return row_.data(); }
  // The same row buffer is handed out each time, so a finished row is counted as one full width
  // and the next overwrites it.
  void row_done() override { samples += scene_width; }
  void write_samples(const kelvane::output_sample* s, std::size_t count) override {
    // Marks the pointer as used, although the samples behind it are not read here.
    benchmark::DoNotOptimize(s);
    samples += count;
  }
  std::uint64_t samples = 0;

 private:
  std::vector<kelvane::output_sample> identity_;
  std::vector<kelvane::output_sample> row_;
};

kelvane::decode_tuning tuning_for(benchmark::State& state) {
  kelvane::decode_tuning t;
  t.threads = static_cast<unsigned>(state.range(0));
  return t;
}

// The sink outlives the loop, so its count must be the sum over the iterations: 10 of them need 10
// x 6,040,064 = 60,400,640 samples. A decoder that returns 0 but delivers too few or too many
// samples is thus caught as well.
void report(benchmark::State& state, const counting_sink& sink, int status) {
  if (status != 0 || sink.samples != scene_samples * state.iterations())
    state.SkipWithError("the decoder did not give the whole image");
  state.counters["threads"] = static_cast<double>(state.range(0));
  const double megapixels = static_cast<double>(scene_samples) * static_cast<double>(state.iterations()) / 1e6;
  // kIsRate only divides by the time, which is why the iterations are already multiplied into
  // megapixels.
  state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsRate);
}

// A 12-bit compressed PEF stream in a file of its own, after a few lead bytes.
struct pef_scene_file {
  kelvane::test::temp_dir dir;
  std::string path;
  kelvane::raw_layout layout;
  // dir must stay declared before path: members are initialized in declaration order, and path is
  // made from dir.
  pef_scene_file() : path(dir.file("IMGP0001.PEF")) {
    const kelvane::pef_codes codes = kelvane::test::camera_pef_codes(12);
    const std::vector<std::uint16_t> scene = kelvane::test::pef_scene(scene_width, scene_height, 12, 1);
    const std::vector<std::uint8_t> stream = kelvane::test::encode_pef_huffman(scene, scene_width, scene_height, codes);
    // The 29 lead bytes must agree with data_offset below, which tells the decoder where the
    // stream starts; the layout is filled in by hand, with no header to read it from.
    std::vector<std::uint8_t> bytes(29 + stream.size(), 0x5A);
    std::copy(stream.begin(), stream.end(), bytes.begin() + 29);
    kelvane::test::write_file(path, bytes);
    layout.kind = kelvane::raw_kind::pef_huffman;
    layout.width = scene_width;
    layout.height = scene_height;
    layout.pef().bits = 12;
    layout.data_offset = 29;
    layout.byte_count = stream.size();
    layout.pef().table = codes;
  }
};

void pef_decode_threads(benchmark::State& state) {
  static const pef_scene_file f;
  kelvane::input_file file;
  if (!file.open(f.path.c_str())) state.SkipWithError("the file cannot be opened");
  const kelvane::decode_tuning tuning = tuning_for(state);
  counting_sink sink;
  int status = 0;
  // OR keeps a failure from any iteration; a later success cannot clear it.
  for (auto _ : state) status |= kelvane::decode_pef_huffman(file, f.layout, sink, tuning);
  report(state, sink, status);
}
// Wall-clock time is used because the default CPU time covers the main thread only and would miss
// work done on the decoder's other threads.
BENCHMARK(pef_decode_threads)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A CRW of 12-bit samples with their low bits.
struct crw_scene_file {
  kelvane::test::temp_dir dir;
  std::string path;
  kelvane::crw_layout layout;
  bool ok = false;
  crw_scene_file() : path(dir.file("CRW_0001.CRW")) {
    kelvane::test::crw_file_plan plan;
    plan.width = scene_width;
    plan.height = scene_height;
    plan.low_bits = true;
    plan.coding.table_set = 1;
    const std::vector<std::uint16_t> scene = kelvane::test::make_camera_scene(scene_width, scene_height, 1, 24);
    plan.samples.resize(scene.size());
    // Keeps the low 12 bits, so a scene value of 4100 would become 4.
    for (std::size_t i = 0; i < scene.size(); ++i) plan.samples[i] = static_cast<std::uint16_t>(scene[i] & 4095);
    kelvane::test::write_file(path, kelvane::test::build_crw_file(plan).bytes);
    kelvane::input_file file;
    kelvane::raw_image_info info;
    // The order matters: the header is read only from an opened file, and the layout is chosen
    // only from a header that was read. Any failure leaves ok false, which the benchmark checks
    // before it opens the file.
    ok = file.open(path.c_str()) && kelvane::read_crw_header(file, &info) == 0 &&
         kelvane::choose_crw_layout(info, &layout) == 0;
  }
};

void crw_decode_threads(benchmark::State& state) {
  static const crw_scene_file f;
  kelvane::input_file file;
  if (!f.ok || !file.open(f.path.c_str())) state.SkipWithError("the file cannot be read");
  const kelvane::decode_tuning tuning = tuning_for(state);
  counting_sink sink;
  int status = 0;
  for (auto _ : state) status |= kelvane::decode_crw_file(file, f.layout, sink, tuning);
  report(state, sink, status);
}
BENCHMARK(crw_decode_threads)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
