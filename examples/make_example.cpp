// Writes the bundled sample, a small compressed NEF made in code:
//   kelvane_make_example [output path [width height]]
// Without arguments it writes examples/DSC_0001.NEF, 320 x 240 pixels.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(KELVANE_SOURCE_DIR) + "/examples/DSC_0001.NEF";
  kelvane::test::compressed_nef_plan plan;
  plan.width = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 320;
  plan.height = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 240;
  if (plan.width < 2 || plan.height < 2 || plan.width > 10000 || plan.height > 10000) {
    std::fprintf(stderr, "width and height must lie between 2 and 10000\n");
    return 1;
  }
  plan.model = "NIKON D70";
  plan.start_value = 2048;
  plan.samples = kelvane::test::make_camera_scene(plan.width, plan.height, 2026, 24);
  // A gentle gamma-like lift of the midtones that keeps 0 and 4095 in place.
  plan.curve.resize(4096);
  for (std::uint32_t i = 0; i < 4096; ++i) plan.curve[i] = static_cast<std::uint16_t>(i + i * (4095 - i) / 8190);
  const kelvane::test::nef_file file = kelvane::test::build_compressed_nef(plan);
  if (file.bytes.empty()) {
    std::fprintf(stderr, "the scene cannot be encoded\n");
    return 1;
  }
  kelvane::test::write_file(path, file.bytes);
  std::printf("%s: %u x %u, %zu bytes, stream of %zu bytes at 0x%x\n", path.c_str(), plan.width, plan.height,
              file.bytes.size(), file.bytes.size() - file.data_offset, file.data_offset);
  return 0;
}
