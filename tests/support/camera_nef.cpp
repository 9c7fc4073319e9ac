/*
 * Builds complete raw test files in memory around a given mosaic, and works out the values a
 * reader should get from them. The plan first selects how the samples are encoded; the bytes are
 * then wrapped in a TIFF layout whose directories point at one another by absolute offset. The
 * start value given to the encoder is also the one written in the maker note, so the two must stay
 * equal. camera_nef_values has to follow the same plan and curve as the builder, or its expected
 * values no longer match the file.
 */
#include "tests/support/camera_nef.h"

#include <string>

#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"

namespace kelvane::test {

std::vector<std::uint16_t> camera_curve() {
  std::vector<std::uint16_t> curve(4096);
  // The lift is zero at both ends and largest in the middle: 0 stays 0, 4095 stays 4095, and 2048
  // becomes 2048 + 2048 * 2047 / 8190 = 2559. The product stays below 2^32, and the curve never
  // falls or passes 4095.
  for (std::uint32_t i = 0; i < 4096; ++i) curve[i] = static_cast<std::uint16_t>(i + i * (4095 - i) / 8190);
  return curve;
}

namespace {

// The raw data of a plan, or empty when the samples cannot be encoded.
std::vector<std::uint8_t> camera_raw_data(const camera_nef_plan& plan, const std::vector<std::uint16_t>& samples,
                                          std::uint32_t width, std::uint32_t height, std::uint16_t start) {
  std::vector<std::uint8_t> data;
  if (plan.compressed && plan.bits == 12) {
    if (!encode_nef_stream(samples, width, height, start, &data)) return {};
  } else if (plan.compressed) {
    layout_stream_plan lp;
    lp.width = width;
    lp.height = height;
    lp.code = nef_code::lossless_14;
    // One start value for all, as the maker note repeats a single value four times.
    for (std::uint16_t& s : lp.start) s = start;
    if (!encode_layout_stream(samples, lp, &data)) return {};
  } else if (plan.bits == 12) {
    data = pack_12bit(samples);
  } else {
    // The words take the file's byte order, unlike the maker note's curve block, which is
    // big-endian in every file.
    byte_buffer words(plan.big_endian);
    for (const std::uint16_t v : samples) words.u16(v);
    data = std::move(words.bytes);
  }
  return data;
}

}  // namespace

std::vector<std::uint8_t> build_camera_nef(const camera_nef_plan& plan, const std::vector<std::uint16_t>& samples,
                                           std::uint32_t width, std::uint32_t height,
                                           const std::vector<std::uint16_t>& curve) {
  const std::uint16_t start = plan.bits == 14 ? 8192 : 2048;
  const std::vector<std::uint8_t> data = camera_raw_data(plan, samples, width, height, start);
  // An empty mosaic ends here too, not just a failed encoding.
  if (data.empty()) return {};
  const std::string make = "NIKON CORPORATION";
  const std::string model = !plan.model.empty() ? plan.model : plan.bits == 14 ? "NIKON D7100" : "NIKON D70";
  // The 12-bit layouts carry the curve (version 0x44 0x10); the 14-bit ones
  // the lossless version 0x46 0x30 and no points.
  const std::vector<std::uint16_t> points = plan.bits == 12 ? curve : std::vector<std::uint16_t>{};
  const std::uint16_t version = plan.bits == 12 ? 0x4410 : 0x4630;
  const int previews = plan.sub_ifds == camera_sub_ifds::raw_only ? 0
                       : plan.sub_ifds == camera_sub_ifds::preview_raw ? 1
                                                                       : 2;
  const std::uint32_t sub_ifd_count = 1 + static_cast<std::uint32_t>(previews);
  // A list is needed only for two or more offsets outside a chain; a single offset sits in the
  // SubIFDs entry itself.
  const bool listed = sub_ifd_count > 1 && !plan.chain;
  const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};  // the previews' stand-in image
  // Two passes: the first finds the offsets, the second writes with them.
  std::uint32_t at[6] = {};  // make, model, raw ifd, exif, maker note, data
  std::uint32_t preview_at[2] = {};
  std::uint32_t list_at = 0, bits_at = 0, jpeg_at = 0;
  byte_buffer b(plan.big_endian);
  // This works because no block's size depends on the value of an offset, so both passes put every
  // block in the same place. Anything added here must keep its size from one pass to the next.
  for (int pass = 0; pass < 2; ++pass) {
    // The SubIFDs in their order: the first preview, the raw directory, the second.
    std::vector<std::uint32_t> order;
    if (previews >= 1) order.push_back(preview_at[0]);
    order.push_back(at[2]);
    if (previews == 2) order.push_back(preview_at[1]);
    // In a chain with two previews this gives first preview, raw directory, second preview, then 0
    // for the end. In the first pass the order holds only zeros, so the links become right in the
    // second.
    auto next_of = [&](std::uint32_t offset) -> std::uint32_t {
      if (!plan.chain) return 0;
      for (std::size_t k = 0; k + 1 < order.size(); ++k)
        if (order[k] == offset) return order[k + 1];
      return 0;
    };
    b = byte_buffer(plan.big_endian);
    put_tiff_header(b, 8);
    put_ifd(b, {long_entry(254, 1), long_entry(256, 160), long_entry(257, 120), short_entry(259, 1),
                {271, type_ascii, static_cast<std::uint32_t>(make.size() + 1), at[0]},
                {272, type_ascii, static_cast<std::uint32_t>(model.size() + 1), at[1]}, long_entry(273, at[5]),
                long_entry(279, 0), long_entry(330, listed ? list_at : order.front(), plan.chain ? 1 : sub_ifd_count),
                long_entry(34665, at[3])});
    at[0] = b.size();
    b.text(make);
    b.align(2);
    at[1] = b.size();
    b.text(model);
    b.align(2);
    if (previews > 0) {
      // Three 16-bit values take 6 bytes, more than the 4 an entry holds, so they stand outside;
      // the previews share them.
      bits_at = b.size();
      for (int i = 0; i < 3; ++i) b.u16(8);
      b.align(4);
    }
    if (listed) {
      list_at = b.size();
      for (const std::uint32_t offset : order) b.u32(offset);
    }
    for (int i = 0; i < previews; ++i) {
      // Both previews are written before the raw directory, whatever their place in the SubIFD
      // order; the list or the chain alone sets that order. They are 640 x 424 and 320 x 212 by
      // their tags and share one image.
      preview_at[i] = b.size();
      put_ifd(b,
              {long_entry(254, 1), long_entry(256, 640u >> i), long_entry(257, 424u >> i), {258, type_short, 3, bits_at},
               short_entry(259, 6), long_entry(273, jpeg_at), short_entry(277, 3), long_entry(279, sizeof jpeg)},
              next_of(preview_at[i]));
    }
    at[2] = b.size();
    put_ifd(b,
            {long_entry(254, 0), long_entry(256, width), long_entry(257, height),
             short_entry(258, static_cast<std::uint16_t>(plan.bits)),
             short_entry(259, plan.compressed ? 34713 : 1), short_entry(262, 32803), long_entry(273, at[5]),
             short_entry(277, 1), long_entry(278, height), long_entry(279, static_cast<std::uint32_t>(data.size()))},
            next_of(at[2]));
    if (previews > 0) {
      jpeg_at = b.size();
      b.raw(jpeg, sizeof jpeg);
    }
    at[3] = b.size();
    // Signature, TIFF header, entry count, two entries, next-directory offset, the 12 bytes before
    // the points, then the points: 60 bytes with none, 60 + 8192 = 8252 with 4096. It must match
    // what is written below, since the Exif entry is written before the note.
    const std::uint32_t maker_size = 10 + 8 + 2 + 12 * 2 + 4 + 12 + 2 * static_cast<std::uint32_t>(points.size());
    put_ifd(b, {long_entry(33434, 0), {37500, type_undefined, maker_size, at[4]}});
    at[4] = b.size();
    // The length is given because the signature holds zero bytes.
    b.raw("Nikon\0\x02\x10\0\0", 10);
    // Offsets inside the maker note count from here, not from the start of the file.
    const std::uint32_t tiff_base = b.size();
    // The maker note's header and directory in the file's byte order.
    put_tiff_header(b, 8);
    // The block follows its directory directly: 8 for the header + 2 + 24 + 4 = 38 from the note's
    // own base.
    const std::uint32_t curve_rel = b.size() + 2 + 12 * 2 + 4 - tiff_base;
    put_ifd(b, {{1, type_undefined, 4, 0x00020100},
                {150, type_undefined, 12 + 2 * static_cast<std::uint32_t>(points.size()), curve_rel}});
    // The version, then the start value of each colour (the first layout
    // uses the first for all four; other readers use each), then the point count.
    b.u16be(version);
    for (int i = 0; i < 4; ++i) b.u16be(start);
    b.u16be(static_cast<std::uint16_t>(points.size()));
    for (const std::uint16_t v : points) b.u16be(v);
    b.align(16);
    at[5] = b.size();
    b.raw(data);
  }
  return b.bytes;
}

std::vector<std::uint8_t> build_camera_nef(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                                           std::uint32_t height, const std::vector<std::uint16_t>& curve) {
  return build_camera_nef(camera_nef_plan{}, samples, width, height, curve);
}

std::vector<std::uint16_t> camera_nef_values(const camera_nef_plan& plan, const std::vector<std::uint16_t>& samples,
                                             const std::vector<std::uint16_t>& curve) {
  // Only 12-bit compressed data goes through the curve. Uncompressed 12-bit files carry one too,
  // but their samples are expected unchanged.
  if (!plan.compressed || plan.bits != 12) return samples;
  std::vector<std::uint16_t> values(samples.size());
  // Each sample is an index, so the curve must have an entry for the largest one; with
  // camera_curve, 2048 gives 2559.
  for (std::size_t i = 0; i < samples.size(); ++i) values[i] = curve[samples[i]];
  return values;
}

}  // namespace kelvane::test
