// Writes a camera-like compressed NEF for whole-process timing, laid out as
// a camera lays it out (Make and Model, a raw SubIFD, Exif, a Nikon maker
// note with its curve), so that other raw tools read it too:
//   kelvane_make_scene OUTPUT WIDTH HEIGHT [SEED]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"

using namespace kelvane::test;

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
  const std::uint16_t start = 2048;
  const std::vector<std::uint16_t> samples = make_camera_scene(width, height, seed, 24);
  std::vector<std::uint8_t> stream;
  if (!encode_nef_stream(samples, width, height, start, &stream)) {
    std::fprintf(stderr, "the scene cannot be encoded\n");
    return 1;
  }
  std::vector<std::uint16_t> curve(4096);
  for (std::uint32_t i = 0; i < 4096; ++i) curve[i] = static_cast<std::uint16_t>(i + i * (4095 - i) / 8190);

  const std::string make = "NIKON CORPORATION";
  const std::string model = "NIKON D70";
  // Two passes: the first finds the offsets, the second writes with them.
  std::uint32_t at[6] = {};  // make, model, raw ifd, exif, maker note, data
  byte_buffer b(true);
  for (int pass = 0; pass < 2; ++pass) {
    b = byte_buffer(true);
    put_tiff_header(b, 8);
    put_ifd(b, {long_entry(254, 1), long_entry(256, 160), long_entry(257, 120), short_entry(259, 1),
                {271, type_ascii, static_cast<std::uint32_t>(make.size() + 1), at[0]},
                {272, type_ascii, static_cast<std::uint32_t>(model.size() + 1), at[1]}, long_entry(273, at[5]),
                long_entry(279, 0), long_entry(330, at[2]), long_entry(34665, at[3])});
    at[0] = b.size();
    b.text(make);
    b.align(2);
    at[1] = b.size();
    b.text(model);
    b.align(2);
    at[2] = b.size();
    put_ifd(b, {long_entry(254, 0), long_entry(256, width), long_entry(257, height), short_entry(258, 12),
                short_entry(259, 34713), short_entry(262, 32803), long_entry(273, at[5]), short_entry(277, 1),
                long_entry(278, height), long_entry(279, static_cast<std::uint32_t>(stream.size()))});
    at[3] = b.size();
    const std::uint32_t maker_size = 10 + 8 + 2 + 12 * 2 + 4 + 12 + 2 * 4096;
    put_ifd(b, {long_entry(33434, 0), {37500, type_undefined, maker_size, at[4]}});
    at[4] = b.size();
    b.raw("Nikon\0\x02\x10\0\0", 10);
    const std::uint32_t tiff_base = b.size();
    b.raw({'M', 'M', 0, 42, 0, 0, 0, 8});
    const std::uint32_t curve_rel = b.size() + 2 + 12 * 2 + 4 - tiff_base;
    put_ifd(b, {{1, type_undefined, 4, 0x00020100}, {150, type_undefined, 12 + 2 * 4096, curve_rel}});
    // The version, then the start value of each colour (this layout uses
    // the first for all four; other readers use each), then the point count.
    b.u16be(0x4410);
    for (int i = 0; i < 4; ++i) b.u16be(start);
    b.u16be(4096);
    for (const std::uint16_t v : curve) b.u16be(v);
    b.align(16);
    at[5] = b.size();
    b.raw(stream);
  }
  write_file(argv[1], b.bytes);
  std::printf("%s: %u x %u, %zu bytes, stream of %zu bytes\n", argv[1], width, height, b.bytes.size(), stream.size());
  return 0;
}
