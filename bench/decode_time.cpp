// Times the library's decode_to_buffer on one file, the C++ side of the
// Python module's benchmark (bench/python_bench.py):
//   kelvane_decode_time FILE PLANE THREADS REPEATS
// PLANE: gb, r, b, gr or a (the whole mosaic). Prints the best and the
// median time of the repeats in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelvane/kelvane.h"

namespace kv = kelvane::api;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: kelvane_decode_time FILE PLANE THREADS REPEATS\n");
    return 2;
  }
  const std::string name = argv[2];
  const kv::plane which = name == "gb"  ? kv::plane::gb
                          : name == "r" ? kv::plane::r
                          : name == "b" ? kv::plane::b
                          : name == "gr" ? kv::plane::gr
                                         : kv::plane::whole_mosaic;
  const unsigned threads = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  const int repeats = std::max(1, std::atoi(argv[4]));
  kv::raw_file file;
  if (const int s = kv::open_raw_file(argv[1], &file); s != 0) {
    std::fprintf(stderr, "false No.%d\n", s);
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < repeats; ++i) {
    // As the module does: the buffer made for each decode.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint16_t> samples(kv::output_area(file.record, which).samples());
    const int s = kv::decode_to_buffer(file, which, samples.data(), samples.size(), threads);
    const auto end = std::chrono::steady_clock::now();
    if (s != 0) {
      std::fprintf(stderr, "false No.%d\n", s);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.3f %.3f\n", ms.front(), ms[ms.size() / 2]);
  return 0;
}
