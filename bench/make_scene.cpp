// Writes a camera-like raw file of every kind the program reads, laid out
// as a camera lays it out, so that other raw tools read it too; for
// whole-process timing and for trying the program without a camera (LibRaw
// reads all but the packed PEF):
//   kelvane_make_scene OUTPUT WIDTH HEIGHT [SEED [KIND]]
// The kind of file follows OUTPUT's ending, and KIND says which of its
// kinds (the first is the default):
//   NEF/nef: compressed (Nikon's 12-bit compression with a curve)
//   PEF/pef: compressed12, compressed14 (Pentax's compression), packed (the
//            *ist DS's packed 12-bit data)
//   CRW/crw: low-bits (12-bit samples), no-low-bits (10-bit samples);
//            Canon's compression, table set SEED % 3
// It prints the file's name, size and byte count.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/camera_nef.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"

namespace {

bool ends_with(const std::string& name, const char* upper, const char* lower) {
  return name.size() >= 3 && (name.compare(name.size() - 3, 3, upper) == 0 || name.compare(name.size() - 3, 3, lower) == 0);
}

// 12-bit samples, most significant bit first, two in three bytes.
std::vector<std::uint8_t> pack_msb_12(const std::vector<std::uint16_t>& samples) {
  std::vector<std::uint8_t> out((samples.size() * 12 + 7) / 8, 0);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint16_t v = samples[i] & 4095;
    const std::size_t bit = i * 12;
    const std::size_t byte = bit / 8;
    if (bit % 8 == 0) {
      out[byte] = static_cast<std::uint8_t>(v >> 4);
      out[byte + 1] = static_cast<std::uint8_t>(out[byte + 1] | ((v & 15) << 4));
    } else {
      out[byte] = static_cast<std::uint8_t>(out[byte] | (v >> 8));
      out[byte + 1] = static_cast<std::uint8_t>(v & 255);
    }
  }
  return out;
}

std::vector<std::uint8_t> make_pef(const std::string& kind, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t seed) {
  if (kind == "packed") {
    std::vector<std::uint16_t> samples = kelvane::test::pef_scene(width, height, 12, seed);
    return kelvane::test::build_pef(true, width, height, pack_msb_12(samples));
  }
  const unsigned bits = kind == "compressed14" ? 14 : 12;
  const std::vector<std::uint16_t> samples = kelvane::test::pef_scene(width, height, bits, seed);
  kelvane::test::pef_huffman_plan plan;
  return kelvane::test::build_pef_huffman(plan, samples, width, height, bits, kelvane::test::camera_pef_codes(bits))
      .bytes;
}

std::vector<std::uint8_t> make_crw(const std::string& kind, const std::vector<std::uint16_t>& scene,
                                   std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  kelvane::test::crw_file_plan plan;
  plan.width = width;
  plan.height = height;
  plan.low_bits = kind != "no-low-bits";
  plan.coding.table_set = seed % 3;
  plan.samples.resize(scene.size());
  const std::uint16_t mask = plan.low_bits ? 4095 : 1023;
  for (std::size_t i = 0; i < scene.size(); ++i)
    plan.samples[i] = static_cast<std::uint16_t>((plan.low_bits ? scene[i] : scene[i] >> 2) & mask);
  return kelvane::test::build_crw_file(plan).bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: kelvane_make_scene OUTPUT WIDTH HEIGHT [SEED [KIND]]\n"
                 "  OUTPUT ending in NEF: KIND compressed\n"
                 "  OUTPUT ending in PEF: KIND compressed12, compressed14 or packed\n"
                 "  OUTPUT ending in CRW: KIND low-bits or no-low-bits\n");
    return 2;
  }
  const std::uint32_t width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::uint32_t height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const std::uint32_t seed = argc > 4 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1;
  const std::string name = argv[1];
  const bool nef = ends_with(name, "NEF", "nef");
  const bool pef = ends_with(name, "PEF", "pef");
  const bool crw = ends_with(name, "CRW", "crw");
  const std::string kind = argc > 5 ? argv[5] : nef ? "compressed" : pef ? "compressed12" : "low-bits";
  const bool known = (nef && kind == "compressed") ||
                     (pef && (kind == "compressed12" || kind == "compressed14" || kind == "packed")) ||
                     (crw && (kind == "low-bits" || kind == "no-low-bits"));
  if (!known) {
    std::fprintf(stderr, "kelvane_make_scene: %s files of kind \"%s\" are not made (see the usage)\n",
                 nef || pef || crw ? name.c_str() + name.size() - 3 : "such", kind.c_str());
    return 2;
  }
  if (width < 2 || height < 2 || width > 20000 || height > 20000) {
    std::fprintf(stderr, "width and height must lie between 2 and 20000\n");
    return 2;
  }
  std::vector<std::uint8_t> file;
  if (pef) {
    file = make_pef(kind, width, height, seed);
  } else {
    const std::vector<std::uint16_t> scene = kelvane::test::make_camera_scene(width, height, seed, 24);
    if (crw) {
      file = make_crw(kind, scene, width, height, seed);
      if (file.empty()) {
        std::fprintf(stderr, "the scene cannot be coded (width a multiple of 8, width x height of 64)\n");
        return 1;
      }
    } else {
      file = kelvane::test::build_camera_nef(scene, width, height, kelvane::test::camera_curve());
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "the scene cannot be encoded\n");
    return 1;
  }
  kelvane::test::write_file(argv[1], file);
  std::printf("%s: %u x %u, %zu bytes\n", argv[1], width, height, file.size());
  return 0;
}
