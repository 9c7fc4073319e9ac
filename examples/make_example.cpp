// Writes the bundled sample, a small compressed NEF made in code and laid
// out as a camera lays it out (Make and Model, a raw SubIFD, a Nikon maker
// note with its curve block), so that other raw readers recognise it too:
//   kelvane_make_example [output path [width height]]
// Without arguments it writes examples/DSC_0001.NEF, 320 x 240 pixels.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/camera_nef.h"
#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(KELVANE_SOURCE_DIR) + "/examples/DSC_0001.NEF";
  const std::uint32_t width = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 320;
  const std::uint32_t height = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 240;
  if (width < 2 || height < 2 || width > 10000 || height > 10000) {
    std::fprintf(stderr, "width and height must lie between 2 and 10000\n");
    return 1;
  }
  // A "NIKON D70" scene with sensor noise, encoded from start value 2048,
  // with a gentle gamma-like lift of the midtones that keeps 0 and 4095 in
  // place as its curve.
  const std::vector<std::uint16_t> scene = kelvane::test::make_camera_scene(width, height, 2026, 24);
  const std::vector<std::uint8_t> bytes =
      kelvane::test::build_camera_nef(scene, width, height, kelvane::test::camera_curve());
  if (bytes.empty()) {
    std::fprintf(stderr, "the scene cannot be encoded\n");
    return 1;
  }
  kelvane::test::write_file(path, bytes);
  std::printf("%s: %u x %u, %zu bytes\n", path.c_str(), width, height, bytes.size());
  return 0;
}
