// plane_stats FILE: decodes the -gr plane of a raw file (even rows, odd
// columns of the mosaic) into a buffer and prints its size, colour, mean,
// least and greatest sample. Exit code 0, or 1 with the library's status.
#include <kelvane/kelvane.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const char* colour_name(kelvane::api::colour c) {
  switch (c) {
    case kelvane::api::colour::red: return "red";
    case kelvane::api::colour::green: return "green";
    case kelvane::api::colour::blue: return "blue";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  namespace kv = kelvane::api;
  if (argc != 2) {
    std::fprintf(stderr, "usage: plane_stats FILE\n");
    return 2;
  }
  kv::raw_file file;
  if (const int s = kv::open_raw_file(argv[1], &file); s != 0) {
    std::printf("false No.%d\n", s);
    return 1;
  }
  const kv::plane which = kv::plane::gr;
  const kv::sample_area area = kv::output_area(file.record, which);
  std::vector<std::uint16_t> samples;
  try {
    samples.resize(area.samples());
  } catch (...) {
    std::fprintf(stderr, "plane_stats: out of memory\n");
    return 1;
  }
  if (const int s = kv::decode_to_buffer(file, which, samples.data(), samples.size()); s != 0) {
    std::printf("false No.%d\n", s);
    return 1;
  }
  std::uint64_t sum = 0;
  std::uint16_t least = 65535;
  std::uint16_t greatest = 0;
  for (const std::uint16_t v : samples) {
    sum += v;
    if (v < least) least = v;
    if (v > greatest) greatest = v;
  }
  const double mean = samples.empty() ? 0.0 : static_cast<double>(sum) / static_cast<double>(samples.size());
  std::printf("model=%s\n", file.record.model.c_str());
  std::printf("plane=%ux%u colour=%s\n", area.width, area.height, colour_name(kv::colour_of(file.record, which)));
  std::printf("mean=%.3f min=%u max=%u\n", mean, static_cast<unsigned>(least), static_cast<unsigned>(greatest));
  return 0;
}
