// Writes a camera-like compressed NEF for whole-process timing, laid out as
// a camera lays it out, so that other raw tools read it too:
//   kelvane_make_scene OUTPUT WIDTH HEIGHT [SEED]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/camera_nef.h"
#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kelvane_make_scene OUTPUT WIDTH HEIGHT [SEED]\n");
    return 2;
  }
  const std::uint32_t width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::uint32_t height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const std::uint32_t seed = argc > 4 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1;
  if (width < 2 || height < 2 || width > 20000 || height > 20000) {
    std::fprintf(stderr, "width and height must lie between 2 and 20000\n");
    return 2;
  }
  const std::vector<std::uint16_t> samples = kelvane::test::make_camera_scene(width, height, seed, 24);
  const std::vector<std::uint8_t> file =
      kelvane::test::build_camera_nef(samples, width, height, kelvane::test::camera_curve());
  if (file.empty()) {
    std::fprintf(stderr, "the scene cannot be encoded\n");
    return 1;
  }
  kelvane::test::write_file(argv[1], file);
  std::printf("%s: %u x %u, %zu bytes\n", argv[1], width, height, file.size());
  return 0;
}
