// Writes a camera-like compressed NEF for whole-process timing, laid out as
// a camera lays it out, so that other raw tools read it too:
//   kelvane_make_scene OUTPUT WIDTH HEIGHT [SEED]
// An OUTPUT whose name ends in CRW or crw gets a Canon CRW instead: the
// same scene as 12-bit samples (low bits and Canon's compression, table
// set SEED % 3). One that ends in PEF or pef gets a compressed PEF of BITS
// (12, the default, or 14) bits:
//   kelvane_make_scene OUTPUT.PEF WIDTH HEIGHT [SEED [BITS]]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/camera_nef.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"

namespace {

// A compressed PEF as a camera lays it out: Pentax's scene, camera-like codes.
int write_pef(const char* path, std::uint32_t width, std::uint32_t height, std::uint32_t seed, const char* bits_arg) {
  const unsigned bits = bits_arg != nullptr ? static_cast<unsigned>(std::strtoul(bits_arg, nullptr, 10)) : 12;
  if (bits != 12 && bits != 14) {
    std::fprintf(stderr, "BITS must be 12 or 14\n");
    return 2;
  }
  const kelvane::pef_codes codes = kelvane::test::camera_pef_codes(bits);
  const std::vector<std::uint16_t> scene = kelvane::test::pef_scene(width, height, bits, seed);
  const std::vector<std::uint8_t> file =
      kelvane::test::build_pef_huffman(kelvane::test::pef_huffman_plan{}, scene, width, height, bits, codes).bytes;
  kelvane::test::write_file(path, file);
  std::printf("%s: %u x %u, %u-bit, %zu bytes\n", path, width, height, bits, file.size());
  return 0;
}

bool ends_with(const std::string& name, const char* upper, const char* lower) {
  return name.size() >= 3 && (name.compare(name.size() - 3, 3, upper) == 0 || name.compare(name.size() - 3, 3, lower) == 0);
}

}  // namespace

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
  const std::string name = argv[1];
  if (ends_with(name, "PEF", "pef")) return write_pef(argv[1], width, height, seed, argc > 5 ? argv[5] : nullptr);
  const std::vector<std::uint16_t> samples = kelvane::test::make_camera_scene(width, height, seed, 24);
  if (name.size() >= 3 && (name.compare(name.size() - 3, 3, "CRW") == 0 || name.compare(name.size() - 3, 3, "crw") == 0)) {
    kelvane::test::crw_file_plan plan;
    plan.width = width;
    plan.height = height;
    plan.low_bits = true;
    plan.coding.table_set = seed % 3;
    plan.samples.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) plan.samples[i] = static_cast<std::uint16_t>(samples[i] & 4095);
    const kelvane::test::crw_file crw = kelvane::test::build_crw_file(plan);
    if (crw.bytes.empty()) {
      std::fprintf(stderr, "the scene cannot be coded (width a multiple of 8, width x height of 64)\n");
      return 1;
    }
    kelvane::test::write_file(argv[1], crw.bytes);
    std::printf("%s: %u x %u, %zu bytes\n", argv[1], width, height, crw.bytes.size());
    return 0;
  }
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
