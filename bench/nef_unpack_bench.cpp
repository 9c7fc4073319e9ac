// Uncompressed NEF conversion beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "container/raw_image_info.h"
#include "core/convert.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"

namespace kelvane {
namespace {

// Measures how fast an uncompressed 12-bit NEF is converted, to one plane or to the whole mosaic,
// against a plain read and write of the same input. One synthetic file is built on first use and
// shared by the three benchmarks. Each iteration creates its output under a fixed name, then
// deletes it off the clock. The rates all count the full 6.016 Mpx frame, so they compare directly
// even when one plane is asked for.
constexpr std::uint32_t bench_width = 3008;
constexpr std::uint32_t bench_height = 2000;

struct unpack_scene {
  test::temp_dir dir;
  std::string path = dir.file("DSC_0001.NEF");
  std::string copy_path = dir.file("copy.bin");
  unpack_scene() {
    std::vector<std::uint16_t> s(std::size_t{bench_width} * bench_height);
    // The fixed seed repeats the same samples in every run; the largest possible, 2999 + 63 =
    // 3062, stays below the 12-bit limit of 4096.
    std::mt19937 rng(7);
    for (std::uint32_t y = 0; y < bench_height; ++y)
      for (std::uint32_t x = 0; x < bench_width; ++x)
        s[std::size_t{y} * bench_width + x] = static_cast<std::uint16_t>((x + y) % 3000 + rng() % 64);
    test::nef_layout layout;
    layout.width = bench_width;
    layout.height = bench_height;
    layout.compression = 1;
    layout.data = test::pack_12bit(s);
    test::write_file(path, test::build_nef(layout).bytes);
  }
};

unpack_scene& scene() {
  // Built by the first benchmark that asks, ahead of its timed loop, then kept until the program
  // exits.
  static unpack_scene s;
  return s;
}

// Each run writes a new file, as a conversion of a new raw file does: on
// ext4, replacing an existing file by rename also starts its writeback.
void fresh_target(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  std::remove(path.c_str());
  state.ResumeTiming();
}

void report_pixels(benchmark::State& state) {
  // The library multiplies this per-iteration value by the iteration count and divides by the
  // time: 10 iterations in 2 s give 30.08.
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(bench_width) * bench_height / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void convert(benchmark::State& state, std::uint32_t selector) {
  unpack_scene& sc = scene();
  output_options opts;
  opts.plane_selector = selector;
  for (auto _ : state) {
    raw_image_info info;
    if (convert_file(sc.path.c_str(), raw_road::nef, &info, &opts, 1.0) != 0)
      state.SkipWithError("conversion failed");
    fresh_target(state, sc.path + ".TIF");
  }
  report_pixels(state);
}

void BM_uncompressed_to_one_plane(benchmark::State& state) { convert(state, plane_gr); }
void BM_uncompressed_to_whole_mosaic(benchmark::State& state) { convert(state, plane_all); }

// The floor: read the input file whole and write an output of the same size.
void BM_copy_baseline(benchmark::State& state) {
  unpack_scene& sc = scene();
  for (auto _ : state) {
    std::FILE* in = std::fopen(sc.path.c_str(), "rb");
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    // new char[] leaves the buffer unfilled, so the floor does not include the zeroing a vector
    // would do.
    std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(size)]);
    const std::size_t got = std::fread(buf.get(), 1, static_cast<std::size_t>(size), in);
    std::fclose(in);
    std::FILE* out = std::fopen(sc.copy_path.c_str(), "wb");
    std::fwrite(buf.get(), 1, got, out);
    // Closing hands the last buffered bytes to the system, so it stays inside the timed part,
    // before the file is removed.
    std::fclose(out);
    fresh_target(state, sc.copy_path);
  }
  report_pixels(state);
}

BENCHMARK(BM_copy_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_uncompressed_to_one_plane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_uncompressed_to_whole_mosaic)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvane
