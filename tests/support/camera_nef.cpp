/*
 * Assembles a big-endian TIFF file in memory around an encoded NEF stream. build_camera_nef
 * encodes the samples first and stops with an empty result when that fails. It then writes the
 * same blocks twice in one fixed order: each pass records in at[] where a block began, and the
 * directories of the second pass point there. This holds only while a pass takes the same number
 * of bytes whatever at[] contains.
 */
#include "tests/support/camera_nef.h"

#include <string>

#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"

namespace kelvane::test {

std::vector<std::uint16_t> camera_curve() {
  std::vector<std::uint16_t> curve(4096);
  // The ends stay at 0 and 4095 and the lift peaks in the middle: 2048 gains 2048 * 2047 / 8190 =
  // 511 and becomes 2559.
  for (std::uint32_t i = 0; i < 4096; ++i) curve[i] = static_cast<std::uint16_t>(i + i * (4095 - i) / 8190);
  return curve;
}

std::vector<std::uint8_t> build_camera_nef(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                                           std::uint32_t height, const std::vector<std::uint16_t>& curve) {
  const std::uint16_t start = 2048;
  std::vector<std::uint8_t> stream;
  if (!encode_nef_stream(samples, width, height, start, &stream)) return {};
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
    // Signature, inner TIFF header, entry count, two entries, next-directory offset, curve block
    // head, curve: 60 + 8192 = 8252 for 4096 points. It must match the bytes written below.
    const std::uint32_t maker_size = 10 + 8 + 2 + 12 * 2 + 4 + 12 + 2 * static_cast<std::uint32_t>(curve.size());
    put_ifd(b, {long_entry(33434, 0), {37500, type_undefined, maker_size, at[4]}});
    at[4] = b.size();
    b.raw("Nikon\0\x02\x10\0\0", 10);
    const std::uint32_t tiff_base = b.size();
    b.raw({'M', 'M', 0, 42, 0, 0, 0, 8});
    // Offsets in the maker note count from its own TIFF header, not from the file's start: 8 + 30
    // = 38, just behind this directory.
    const std::uint32_t curve_rel = b.size() + 2 + 12 * 2 + 4 - tiff_base;
    put_ifd(b, {{1, type_undefined, 4, 0x00020100}, {150, type_undefined, 12 + 2 * static_cast<std::uint32_t>(curve.size()), curve_rel}});
    // The version, then the start value of each colour (this layout uses
    // the first for all four; other readers use each), then the point count.
    b.u16be(0x4410);
    for (int i = 0; i < 4; ++i) b.u16be(start);
    b.u16be(static_cast<std::uint16_t>(curve.size()));
    for (const std::uint16_t v : curve) b.u16be(v);
    b.align(16);
    at[5] = b.size();
    b.raw(stream);
  }
  return b.bytes;
}

}  // namespace kelvane::test
