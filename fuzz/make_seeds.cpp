// Writes the seed corpora of the fuzz targets, made by the fixture builder:
// every kind of file in both byte orders, valid and broken, into
// <folder>/<target>/. Usage: make_seeds <folder>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/harness/fuzz_input.h"
#include "tests/support/crw_builder.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/nef_reference_decoder.h"
#include "tests/support/pef_huffman_encoder.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using kelvane::fuzz::code_record;
using kelvane::fuzz::compressed_record;
using kelvane::fuzz::layout_record;
using kelvane::fuzz::packed_record;
using kelvane::fuzz::pef_huffman_record;
using kelvane::fuzz::stream_record;
namespace t = kelvane::test;

// Set once by main from its argument. put builds its paths on it, so no seed may be written before
// that.
std::filesystem::path root;
int written = 0;

// Writes one seed, making the target's folder when needed. A second seed of the same name in the
// same target replaces the first, so the callers build the varying settings into the name.
void put(const std::string& target, const std::string& name, const bytes& b) {
  const auto folder = root / target;
  std::filesystem::create_directories(folder);
  std::FILE* f = std::fopen((folder / name).string().c_str(), "wb");
  // The close is checked as well, since buffered bytes may reach the disk only then. A failure
  // ends the whole program with 1 and leaves the seeds already written in place.
  if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
    std::exit(1);
  }
  ++written;
}

// A camera-like mosaic: smooth shading, an edge, a little noise; 12-bit.
std::vector<std::uint16_t> scene(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-20, 20);
  std::vector<std::uint16_t> s(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // In a 16-wide scene the pixel at x = 15, y = 7 is 600 + 600 + 175 + 1500 = 2875 before
      // noise. Wide scenes pass the 12-bit limit: at x = 200 in a 256-wide one the sum is above
      // 10000 and is held to 4095 on the next line.
      int v = 600 + 40 * static_cast<int>(x) + 25 * static_cast<int>(y) + (x > w / 2 ? 1500 : 0) + noise(rng);
      s[std::size_t{y} * w + x] = static_cast<std::uint16_t>(v < 0 ? 0 : v > 4095 ? 4095 : v);
    }
  return s;
}

// Works on its own copy, so the caller's bytes stay whole for the next variant. A keep at or past
// the end changes nothing.
bytes truncated(bytes b, std::size_t keep) {
  if (keep < b.size()) b.resize(keep);
  return b;
}

// Returns a copy with four bytes overwritten at offset at. When they would not fit, the copy comes
// back unchanged, so an offset past the end yields a valid file instead of a broken one.
bytes with_u32(bytes b, std::size_t at, std::uint32_t v, bool big_endian) {
  if (at + 4 > b.size()) return b;
  // Big-endian shifts by 24, 16, 8, 0 and little-endian by 0, 8, 16, 24. The value 0x7FFFFFFF
  // therefore becomes 7F FF FF FF or FF FF FF 7F.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (big_endian ? 24 - 8 * i : 8 * i));
  return b;
}

// Every TIFF-structured file: uncompressed and compressed NEF, PEF, broken ones.
std::vector<std::pair<std::string, bytes>> tiff_files() {
  std::vector<std::pair<std::string, bytes>> out;
  for (bool be : {true, false}) {
    const std::string order = be ? "mm" : "ii";
    for (int sub : {-1, 0, 1, 2, 3}) {
      for (std::uint32_t strips : {1u, 3u}) {
        for (bool maker : {true, false}) {
          t::nef_layout layout;
          layout.big_endian = be;
          layout.sub_ifds = sub;
          layout.strip_count = strips;
          layout.maker_note = maker;
          layout.width = 16;
          layout.height = 8;
          layout.curve = {0, 16, 32, 64};
          // The samples must be packed for the size set just above: 16 x 8 at 12 bits is 192
          // bytes, also when the layout asks for three strips.
          layout.data = t::pack_12bit(scene(layout.width, layout.height, 1));
          out.push_back({"nef_" + order + "_sub" + std::to_string(sub) + "_strips" + std::to_string(strips) +
                             (maker ? "_maker" : ""),
                         t::build_nef(layout).bytes});
        }
      }
    }
    // Compressed, with a curve, and odd sizes.
    for (std::uint32_t w : {16u, 5u, 2u, 1u}) {
      t::nef_layout layout;
      layout.big_endian = be;
      layout.compression = 34713;
      layout.width = w;
      layout.height = 6;
      layout.curve_start = 512;
      // Gives 64 points, from 0 up to 4032 * 3 = 12096, which fits 16 bits.
      for (int i = 0; i < 4096; i += 64) layout.curve.push_back(static_cast<std::uint16_t>(i * 3));
      // The start value is taken from the layout itself, so the number stored in the file and the
      // one the stream was coded from cannot drift apart.
      t::encode_nef_stream(scene(w, 6, 2), w, 6, layout.curve_start, &layout.data);
      out.push_back({"nef_" + order + "_compressed_w" + std::to_string(w), t::build_nef(layout).bytes});
    }
    // Odd-sized uncompressed mosaic, count not a multiple of 8.
    {
      t::nef_layout layout;
      layout.big_endian = be;
      layout.width = 5;
      layout.height = 3;
      // 5 x 3 is 15 samples, or 180 bits, so the data ends in the middle of its 23rd byte.
      layout.data = t::pack_12bit(scene(5, 3, 3));
      out.push_back({"nef_" + order + "_odd", t::build_nef(layout).bytes});
    }
    out.push_back({"pef_" + order, t::build_pef(be, 16, 4, t::pack_12bit(scene(16, 4, 4)))});
    out.push_back({"pef_" + order + "_odd", t::build_pef(be, 6, 3, t::pack_12bit(scene(6, 3, 5)))});

    // Broken ones.
    t::nef_layout layout;
    layout.big_endian = be;
    // Width and height are the layout's defaults here. The good file is built once, and the broken
    // ones below are patched or shortened copies of it.
    layout.data = t::pack_12bit(scene(layout.width, layout.height, 6));
    const t::nef_file good = t::build_nef(layout);
    out.push_back({"nef_" + order + "_cut_half", truncated(good.bytes, good.bytes.size() / 2)});
    // The TIFF header is 8 bytes with the first directory's offset in bytes 4 to 7, so keeping 6
    // cuts that offset in half.
    out.push_back({"nef_" + order + "_cut_header", truncated(good.bytes, 6)});
    // The offset at byte 4 is replaced by the largest positive signed 32-bit value, and on the
    // next line by 0x80000000, which is negative when read as signed.
    out.push_back({"nef_" + order + "_first_ifd_far", with_u32(good.bytes, 4, 0x7FFFFFFF, be)});
    out.push_back({"nef_" + order + "_first_ifd_neg", with_u32(good.bytes, 4, 0x80000000, be)});
    // good.curve_offset locates the curve in the built file, so this cut follows the curve if the
    // builder moves it.
    out.push_back({"nef_" + order + "_curve_cut", truncated(good.bytes, good.curve_offset + 7)});
    // The first directory's next offset pointing back at itself.
    {
      t::byte_buffer b(be);
      t::put_tiff_header(b, 8);
      t::put_ifd(b, {t::long_entry(256, 8), t::long_entry(257, 8)}, 8);
      out.push_back({"loop_" + order, b.bytes});
    }
    // Width and height at the extremes, and a strip offset past the end.
    for (std::uint32_t v : {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      t::byte_buffer b(be);
      t::put_tiff_header(b, 8);
      // With a height of 2 the products sit around the 32-bit limit: 0x7FFFFFFF * 2 still fits,
      // while 0x80000000 * 2 wraps to 0. A width of 0 gets height 4, so that only the width is
      // empty. The same v serves as strip offset and byte count.
      t::put_ifd(b, {t::long_entry(256, v), t::long_entry(257, v == 0 ? 4 : 2), t::short_entry(259, 1),
                     t::long_entry(273, v), t::long_entry(279, v)});
      b.raw(bytes(64, 0x5A));
      char name[64];
      std::snprintf(name, sizeof name, "extreme_%s_%08x", order.c_str(), v);
      out.push_back({name, b.bytes});
    }
    // A SubIFD list whose middle element is 0, and one counting far past the file.
    {
      t::byte_buffer b(be);
      t::put_tiff_header(b, 8);
      // The first directory starts at 8 and takes 2 + 3 * 12 + 4 = 42 bytes, so the list written
      // after it starts at 50. Its three numbers end at 62, where the second directory begins.
      // Adding an entry to the first directory moves both offsets. The Exif pointer, tag 34665,
      // leads back to the directory at 8.
      t::put_ifd(b, {t::long_entry(256, 4), t::long_entry(330, 50, 3), t::long_entry(34665, 8)});
      b.u32(62);
      b.u32(0);
      b.u32(62);
      t::put_ifd(b, {t::long_entry(256, 16), t::long_entry(257, 2)});
      out.push_back({"sub_zero_" + order, b.bytes});
      // 8 + 2 + 12 is the second entry, the SubIFD one; its count follows the two-byte tag and
      // two-byte type, at 26. The buffer is patched in place, so the valid seed has to be stored
      // first.
      b.put_u32_at(8 + 2 + 12 + 4, 0xFFFFFFFF);
      out.push_back({"sub_count_huge_" + order, b.bytes});
    }
  }
  return out;
}

std::vector<std::pair<std::string, bytes>> crw_files() {
  std::vector<std::pair<std::string, bytes>> out;
  for (bool be : {false, true}) {
    const std::string order = be ? "mm" : "ii";
    for (int depth : {0, 1, 2, 4}) {
      t::typical_crw_plan layout;
      layout.big_endian = be;
      layout.size_record_depth = depth;
      out.push_back({"crw_" + order + "_depth" + std::to_string(depth), t::build_typical_crw(layout)});
    }
    t::typical_crw_plan bare;
    bare.big_endian = be;
    // The bare file is the base for the damaged copies below, which patch it at fixed places from
    // its start or its end.
    bare.extra_records = false;
    const bytes good = t::build_typical_crw(bare);
    out.push_back({"crw_" + order + "_bare", good});
    out.push_back({"crw_" + order + "_cut", truncated(good, good.size() - 3)});
    // A CRW file ends with the four-byte offset of its directory table, so patching the last four
    // bytes sends the reader far outside the file. The cut seed above loses three of those bytes.
    out.push_back({"crw_" + order + "_table_far", with_u32(good, good.size() - 4, 0xFFFFFFF0u, be)});
    bytes no_sig = good;
    // The signature HEAPCCDR starts at byte 6, so this changes its third letter and leaves the
    // byte order mark and header length intact.
    no_sig[8] = 'X';
    out.push_back({"crw_" + order + "_no_signature", no_sig});
  }
  return out;
}

// The code a later-layout file's rows start with, and whether its split row
// applies, from its version bytes and bit depth, as the plain decoder reads
// them.
struct seed_layout {
  bool first = false;
  kelvane::nef_code code = kelvane::nef_code::lossy_12;
  bool interpolated = false;
};
// Fills in just the fields set here, then lets the tests' reference decoder choose, so that the
// seeds follow the same version rules as the checks and keep no table of their own.
seed_layout seed_layout_for(std::uint8_t v0, std::uint8_t v1, unsigned bits, std::size_t csize) {
  kelvane::raw_image_info info;
  info.bits_per_sample = bits;
  // The two version bytes form one number with v0 on top: 0x44 and 0x20 give 0x4420.
  info.nef().curve_header[0] = static_cast<std::uint16_t>(v0 << 8 | v1);
  info.nef().curve_header[5] = static_cast<std::uint16_t>(csize);
  t::reference_choice choice;
  t::reference_choose(info, &choice);
  seed_layout l;
  l.first = choice.first_layout;
  // A depth other than 14 falls to the 12-bit codes.
  l.code = bits == 14 ? (choice.lossless ? kelvane::nef_code::lossless_14 : kelvane::nef_code::lossy_14)
                      : (choice.lossless ? kelvane::nef_code::lossless_12 : kelvane::nef_code::lossy_12);
  l.interpolated = choice.curve == t::reference_curve::interpolated;
  return l;
}
// The code for the rows from the split on. It has lossy forms only, so it matters just for plans
// with a split row.
kelvane::nef_code after_split(unsigned bits) {
  return bits == 14 ? kelvane::nef_code::lossy_14_after_split : kelvane::nef_code::lossy_12_after_split;
}

// A stream the layout decodes to values near a gentle scene: the first layout
// from one start value, the later ones from four and, when asked, a split row.
bytes layout_stream(const seed_layout& l, unsigned bits, std::uint32_t w, std::uint32_t h, const std::uint16_t start[4],
                    std::uint32_t split_row, unsigned seed) {
  bytes stream;
  // The first layout uses start[0] alone and ignores the split row. Its samples come from the
  // 12-bit scene even when bits is 14.
  if (l.first) {
    t::encode_nef_stream(scene(w, h, seed), w, h, start[0], &stream);
    return stream;
  }
  t::layout_stream_plan plan;
  plan.width = w;
  plan.height = h;
  plan.code = l.code;
  plan.split_code = after_split(bits);
  plan.split_row = split_row;
  std::copy(start, start + 4, plan.start);
  // The values are drawn for the finished plan and then encoded with it, so each plan field, the
  // start values included, must be set before this line.
  t::encode_layout_stream(t::random_encodable_values(plan, seed, bits == 14 ? 300 : 80), plan, &stream);
  return stream;
}

// The 16-bit words of a scene in the file's byte order.
bytes word_data(std::uint32_t w, std::uint32_t h, unsigned bits, bool be, unsigned seed) {
  t::byte_buffer out(be);
  // A 12-bit value is stretched over the 14-bit range: 4095 becomes 4095 * 4 + 3 = 16383, the
  // largest 14-bit number, and 0 becomes 3.
  for (std::uint16_t v : scene(w, h, seed)) out.u16(bits == 14 ? static_cast<std::uint16_t>(v * 4 + 3) : v);
  return out.bytes;
}

void put_layout_seeds() {
  namespace f = kelvane::fuzz;
  struct version {
    std::uint8_t v0, v1;
  };
  // The first layout, the interpolated curve and its quarter range, the
  // lossless code, the versions that skip 2110 bytes, plain points.
  const version versions[] = {{0x44, 0x10}, {0x44, 0x20}, {0x44, 0x40}, {0x46, 0x30},
                              {0x49, 0x10}, {0x44, 0x58}, {0x46, 0x58}, {0x42, 0x30}};
  // Runs on through both byte orders and depths, 18 steps for each pair and 72 in all, so it stays
  // inside 8 bits. It spreads selectors, gains and scene seeds over the files; a new case in the
  // middle changes the later ones.
  std::uint8_t option = 0;
  for (bool be : {true, false}) {
    const std::string order = be ? "mm" : "ii";
    for (unsigned bits : {12u, 14u}) {
      for (const version& v : versions) {
        // Variant 0 is 10 x 6 with 5 curve points; variant 1 is 7 x 5 with 17 points and the block
        // placed by the block_last flag.
        for (int variant = 0; variant < 2; ++variant, ++option) {
          const std::uint32_t w = variant == 0 ? 10 : 7;
          const std::uint32_t h = variant == 0 ? 6 : 5;
          layout_record r;
          r.v0 = v.v0;
          r.v1 = v.v1;
          // The second 12-bit variant records bits_none, yet its stream below is still coded for
          // 12 bits.
          r.bits = bits == 14 ? f::bits_14 : (variant == 0 ? f::bits_12 : f::bits_none);
          r.compression = f::compression_nikon;
          r.flags = static_cast<std::uint8_t>((be ? f::layout_flag_big_endian : 0) | f::layout_flag_split_row |
                                              (variant == 1 ? f::layout_flag_block_last : 0));
          r.skip_fill = static_cast<std::uint8_t>(0xA5 + variant);
          const std::uint16_t base = bits == 14 ? 2000 : 500;
          // Four start values 100 apart: 500 to 800 at 12 bits, 2000 to 2300 at 14. The record and
          // the encoder get the same array, as the stream would otherwise decode to other values.
          for (int i = 0; i < 4; ++i) r.start[i] = static_cast<std::uint16_t>(base + 100 * i);
          const std::uint32_t top = bits == 14 ? 16383 : 4095;
          const std::size_t n = variant == 0 ? 5 : 17;
          // The points rise with the square of i and end exactly at top. For n = 5 and top = 4095
          // they are 0, 255, 1023, 2303 and 4095. n has to be at least 2, or the divisor is zero.
          for (std::size_t i = 0; i < n; ++i)
            r.points.push_back(static_cast<std::uint16_t>(top * i * i / ((n - 1) * (n - 1))));
          r.csize = static_cast<std::uint16_t>(n);
          r.width = static_cast<std::uint16_t>(w - 1);
          r.height = static_cast<std::uint16_t>(h - 1);
          r.selector = option;
          r.gain = static_cast<std::uint8_t>(option % 4);
          // The layout depends on the version, the depth and the point count, and it must be known
          // before the split row is chosen on the next line.
          const seed_layout l = seed_layout_for(v.v0, v.v1, bits, n);
          // Only the interpolated curve takes a split row, here halfway down the 6 rows. The flag
          // for it is set in r.flags in either case, with the row left at 0 for the others.
          r.split_row = l.interpolated && variant == 0 ? 3 : 0;
          const bytes stream = layout_stream(l, bits, w, h, r.start, r.split_row, 20 + option);
          char name[64];
          std::snprintf(name, sizeof name, "%s_%u_%02x%02x_%ux%u", order.c_str(), bits, v.v0, v.v1, w, h);
          put("nef_layouts", name, write_record(r, stream));
          // The same with the block cut short: before the start values, inside
          // the points, before the split row, inside the 2110-byte gap.
          for (std::uint16_t cut : {1, 6, 16, 300, 1200}) {
            // The last cut is aimed at the 2110-byte gap, so versions whose block has no gap leave
            // it out.
            if (cut == 1200 && !t::curve_block_skips(v.v0, v.v1)) continue;
            // Copied from r for each cut, so that a cut does not carry over to the next. The
            // stream stays whole; only the curve block is shortened.
            layout_record c = r;
            c.cut = cut;
            c.flags = static_cast<std::uint8_t>(c.flags | f::layout_flag_block_last);
            std::snprintf(name, sizeof name, "%s_%u_%02x%02x_%ux%u_cut%u", order.c_str(), bits, v.v0, v.v1, w, h, cut);
            put("nef_layouts", name, write_record(c, stream));
          }
        }
      }
      // 16-bit words: 12-bit with a byte count of exactly 2 x w x h, 14-bit
      // with the data's own count; and the same data cut short.
      for (std::uint32_t w : {6u, 5u}) {
        layout_record r;
        r.v0 = 0x44;
        r.v1 = 0x10;
        r.bits = bits == 14 ? f::bits_14 : f::bits_12;
        // The two depths take different count kinds. At 12 bits the count has to be exactly 2 x w
        // x h, which is 40 bytes for 5 x 4.
        r.compression = bits == 14 ? f::compression_data_count : f::compression_words_count;
        r.flags = be ? f::layout_flag_big_endian : 0;
        r.width = static_cast<std::uint16_t>(w - 1);
        r.height = 3;
        r.selector = static_cast<std::uint8_t>(option++);
        const bytes words = word_data(w, 4, bits, be, 30 + w);
        char name[64];
        std::snprintf(name, sizeof name, "%s_%u_words_%u", order.c_str(), bits, w);
        put("nef_layouts", name, write_record(r, words));
        std::snprintf(name, sizeof name, "%s_%u_words_%u_short", order.c_str(), bits, w);
        // Three bytes are one whole word and half of the word before it, so the data ends inside a
        // sample: 48 bytes become 45.
        put("nef_layouts", name, write_record(r, truncated(words, words.size() - 3)));
      }
    }
    // Packed 12-bit, and kinds that are refused.
    {
      layout_record r;
      r.v0 = 0x44;
      r.v1 = 0x10;
      r.bits = f::bits_12;
      r.compression = f::compression_data_count;
      r.flags = be ? f::layout_flag_big_endian : 0;
      r.width = 7;
      r.height = 3;
      // 8 x 4 samples at 12 bits fill exactly 48 bytes. The refused kinds below reuse this data,
      // so that just the one changed field tells them from the accepted seed.
      const bytes packed = t::pack_12bit(scene(8, 4, 40));
      put("nef_layouts", order + "_packed", write_record(r, packed));
      for (std::uint8_t bits : {std::uint8_t{f::bits_16}, std::uint8_t{f::bits_list}}) {
        layout_record b = r;
        b.bits = bits;
        put("nef_layouts", order + "_bits_" + std::to_string(bits), write_record(b, packed));
      }
      layout_record other = r;
      other.compression = f::compression_other;
      put("nef_layouts", order + "_compression_other", write_record(other, packed));
    }
  }
}

void put_code_seeds() {
  namespace f = kelvane::fuzz;
  for (std::uint8_t kind = 0; kind < f::code_kind_count; ++kind) {
    const unsigned bits = kind == f::code_lossy_14 || kind == f::code_lossless_14 ? 14 : 12;
    seed_layout l;
    l.first = kind == f::code_first_layout;
    l.code = kind == f::code_lossy_12 || kind == f::code_first_layout ? kelvane::nef_code::lossy_12
             : kind == f::code_lossless_12                            ? kelvane::nef_code::lossless_12
             : kind == f::code_lossy_14                               ? kelvane::nef_code::lossy_14
                                                                      : kelvane::nef_code::lossless_14;
    // Split rows are kept to the two lossy codes; the first layout and the lossless codes get 0
    // for the same size case.
    const bool lossy = kind == f::code_lossy_12 || kind == f::code_lossy_14;
    struct size_case {
      std::uint32_t w, h, split;
    };
    // The cases cover an odd width, a split in the middle, a single column split after its first
    // row, and a mosaic large enough for many chunks.
    for (const size_case sc : {size_case{9, 5, 0}, size_case{16, 8, 3}, size_case{1, 4, 1}, size_case{300, 40, 0}}) {
      code_record r;
      r.code = kind;
      // The cast keeps the low 8 bits, so a width of 300 is stored as 44.
      r.threads = static_cast<std::uint8_t>(sc.w);
      r.chunk = static_cast<std::uint8_t>(sc.w == 300 ? 40 : 3);
      r.split_row = static_cast<std::uint16_t>(lossy ? sc.split : 0);
      r.width = static_cast<std::uint16_t>(sc.w - 1);
      r.height = static_cast<std::uint16_t>(sc.h - 1);
      for (int i = 0; i < 4; ++i) r.start[i] = static_cast<std::uint16_t>((bits == 14 ? 3000 : 700) + 50 * i);
      const bytes stream = layout_stream(l, bits, sc.w, sc.h, r.start, r.split_row, 50 + kind + sc.w);
      const std::string name = "kind" + std::to_string(kind) + "_" + std::to_string(sc.w) + "x" + std::to_string(sc.h) +
                               (r.split_row ? "_split" : "");
      put("nef_codes", name, write_record(r, stream));
      // Two thirds of the stream under an unchanged record, so the size still promises all samples
      // while the data stops early.
      put("nef_codes", name + "_cut", write_record(r, truncated(stream, stream.size() * 2 / 3)));
    }
    // A stream of 96 one-bits with the other fields at their defaults, made once for each code.
    code_record ones;
    ones.code = kind;
    ones.width = 7;
    put("nef_codes", "kind" + std::to_string(kind) + "_ff", write_record(ones, bytes(12, 0xFF)));
  }
}

// Compressed PEFs: both depths, byte orders and maker note forms, camera-like
// and random code tables, odd sizes, and streams cut, flipped or coded
// under another table.
void put_pef_huffman_seeds() {
  namespace f = kelvane::fuzz;
  // One generator with a fixed seed serves all the tables in this function. Adding, removing or
  // reordering a draw changes the random tables that come after it.
  std::mt19937 rng(2027);
  struct size_case {
    std::uint32_t w, h;
  };
  // Counts the 48 combinations from 0 to 47 and picks the options by remainder, so the seeds vary
  // without another nested loop.
  int k = 0;
  for (const unsigned bits : {12u, 14u}) {
    for (std::uint8_t form = 0; form < 8; ++form) {
      for (const size_case sc : {size_case{16, 6}, size_case{7, 3}, size_case{64, 20}}) {
        // k grows by one per size and there are three sizes, so k % 3 == 1 is the 7 x 3 case: it
        // gets random codes, and the other two get camera codes. A fourth size would break that
        // pairing.
        const bool random_codes = (k % 3) == 1;
        const kelvane::pef_codes codes =
            random_codes ? t::random_pef_codes(rng, bits, k % 2 == 0) : t::camera_pef_codes(bits);
        pef_huffman_record r;
        // The three bits of form land in bits 1 to 3: form 5 becomes 0x0A. Eight forms thus run
        // through all settings of those bits.
        r.flags = static_cast<std::uint8_t>((bits == 14 ? f::pef_flag_14_bits : 0) | (form << 1));
        // Read back from the flags just built, because the code table's numbers have to be in the
        // file's own byte order for the table to be understood.
        const bool file_be = (r.flags & f::pef_flag_big_endian) != 0;
        r.table = t::pef_code_table_bytes(codes, file_be, k % 4 == 3 ? &rng : nullptr);
        // The check adds one back after taking the remainder by 1024: 16 is stored as 15 and read
        // as 1 + 15.
        r.width = static_cast<std::uint16_t>(sc.w - 1);
        r.height = static_cast<std::uint16_t>(sc.h - 1);
        r.selector = static_cast<std::uint8_t>(k);
        r.gain = static_cast<std::uint8_t>(k / 5);
        const std::vector<std::uint16_t> samples = t::pef_scene(sc.w, sc.h, bits, 30 + k);
        const bytes stream = t::encode_pef_huffman(samples, sc.w, sc.h, codes, k % 2 == 1);
        const std::string name = "pef" + std::to_string(bits) + "_form" + std::to_string(form) + "_" +
                                 std::to_string(sc.w) + "x" + std::to_string(sc.h);
        put("pef_huffman", name, write_record(r, stream));
        // Damaged copies are made for the 16 x 6 size alone, which keeps the corpus small. By the
        // remainder above, their streams are coded with camera codes.
        if (sc.w == 16) {
          put("pef_huffman", name + "_cut", write_record(r, truncated(stream, stream.size() * 2 / 3)));
          bytes flipped = stream;
          // Flips a single bit in the middle byte, so the first half of the stream is unchanged
          // and the damage comes partway through the decode.
          flipped[flipped.size() / 2] ^= 0x10;
          put("pef_huffman", name + "_flipped", write_record(r, flipped));
          pef_huffman_record other = r;
          other.table = t::pef_code_table_bytes(t::random_pef_codes(rng, bits, true), file_be);
          put("pef_huffman", name + "_other_table", write_record(other, stream));
        }
        ++k;
      }
    }
  }
  pef_huffman_record empty;
  put("pef_huffman", "no_table", write_record(empty, bytes(16, 0x55)));
  pef_huffman_record ones;
  // The table is written for 12 bits in little-endian order, to go with flags left at their
  // default.
  ones.table = t::pef_code_table_bytes(t::camera_pef_codes(12), false);
  ones.width = 31;
  put("pef_huffman", "ff_bytes", write_record(ones, bytes(40, 0xFF)));
}

// CRW image records around coded streams, and whole CRW image files for
// the whole-run target.
void put_crw_image_seeds() {
  using kelvane::fuzz::crw_image_record;
  namespace k = kelvane::fuzz;
  const struct {
    std::uint8_t w, h, flags;
  } cases[] = {
      {5, 2, 0},                                             // 64 x 24
      {14, 26, k::crw_flag_low_bits},                        // 136 x 48
      {0, 0, k::crw_flag_big_endian},                        // 24 x 24 (raised to 24 x 32 by the blocks)
      {30, 10, k::crw_flag_low_bits | k::crw_flag_big_endian | k::crw_flag_gap_ff},
      {5, 2, k::crw_flag_no_markers | k::crw_flag_no_table_record},
  };
  for (const auto& c : cases) {
    const std::uint32_t w = 8 * (3 + c.w % 64);
    // The height is raised until the sample count is a multiple of 64. 24 x 22 is 528, which
    // leaves 16, while 24 x 24 is 576 = 9 * 64. Since w is a multiple of 8, the loop ends within a
    // few steps.
    std::uint32_t h = 22 + c.h % 64;
    while ((std::uint64_t{w} * h) % 64 != 0) ++h;
    std::vector<std::uint16_t> values = scene(w, h, c.w + c.h);
    // Brings the 12-bit scene into 10 bits by wrapping, not clamping: 1500 becomes 476. This also
    // adds sharp jumps to the smooth shading.
    for (std::uint16_t& v : values) v = static_cast<std::uint16_t>(v % 1024);
    for (std::uint32_t set = 0; set < 3; ++set) {
      t::crw_stream_plan coding;
      // Each table set has its own coding variation: set 1 turns on ff_for_zero_first, set 2
      // runs_before_end, and set 0 neither.
      coding.table_set = set;
      coding.ff_for_zero_first = set == 1;
      coding.runs_before_end = set == 2;
      const bytes stream = t::encode_crw_stream(values, w, h, coding);
      crw_image_record r;
      // The record keeps the raw case numbers, not the computed w and h.
      r.width = c.w;
      r.height = c.h;
      r.flags = c.flags;
      r.table = set;
      r.selector = static_cast<std::uint8_t>(set + c.w);
      r.gain = static_cast<std::uint8_t>(c.h);
      // The flags are part of the name because the first and last cases are both 64 x 24 and would
      // otherwise overwrite each other.
      const std::string name = std::to_string(w) + "x" + std::to_string(h) + "_f" + std::to_string(c.flags) +
                               "_set" + std::to_string(set);
      put("crw_image", name, write_record(r, stream));
      put("crw_image", name + "_cut", write_record(r, truncated(stream, stream.size() / 2)));

      // The whole file is built from the same samples and coding as the record. Of the case's
      // flags, only the byte order carries over into it.
      t::crw_file_plan plan;
      plan.width = w;
      plan.height = h;
      plan.big_endian = (c.flags & k::crw_flag_big_endian) != 0;
      plan.samples = values;
      plan.coding = coding;
      const bytes file = t::build_crw_file(plan).bytes;
      put("convert", "crw_image_" + name, file);
      put("crw", "crw_image_" + name, file);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <folder>\n");
    return 2;
  }
  // Has to come before the first put, which would otherwise write relative to the current folder.
  root = argv[1];

  const auto tiff = tiff_files();
  const auto crw = crw_files();
  for (const auto& [name, b] : tiff) {
    put("walk", name, b);
    put("convert", name, b);
  }
  for (const auto& [name, b] : crw) {
    put("crw", name, b);
    put("convert", name, b);
  }
  // The first TIFF file, a big-endian NEF, goes in as a file of the wrong kind for the CRW reader.
  // tiff_files always returns entries, so front is valid.
  put("crw", "tiff_nef", tiff.front().second);

  // Shared by the NEF, PEF and compressed loops of both byte orders. It ends at 52, well within 8
  // bits.
  std::uint8_t option = 0;
  for (bool be : {true, false}) {
    const std::string order = be ? "mm" : "ii";
    // Uncompressed NEF records: the built file with its own record, and broken records.
    for (std::uint32_t w : {16u, 5u, 8u}) {
      const std::uint32_t h = w == 5 ? 3 : 4;
      t::nef_layout layout;
      layout.big_endian = be;
      layout.width = w;
      layout.height = h;
      layout.data = t::pack_12bit(scene(w, h, 7));
      const t::nef_file f = t::build_nef(layout);
      for (int k = 0; k < 3; ++k, ++option) {
        // The selector changes with each seed and the gain with every third one, so the two do not
        // move in step.
        const packed_record r{w, h, f.data_offset, option, static_cast<std::uint8_t>(option / 3)};
        put("nef_unpack", "nef_" + order + "_" + std::to_string(w) + "_" + std::to_string(k), write_record(r, f.bytes));
      }
      // This offset is 16 below 2^32, so adding even the 23 bytes of the 5 x 3 mosaic wraps a
      // 32-bit sum back to a small number.
      put("nef_unpack", "nef_" + order + "_far_" + std::to_string(w), write_record(packed_record{w, h, 0xFFFFFFF0u, 0, 0}, f.bytes));
      // The sample count is close to 2^48: too large for 32 bits, but not for 64.
      put("nef_unpack", "nef_" + order + "_huge_" + std::to_string(w), write_record(packed_record{0xFFFFFFFFu, 0x10000u, 8, 0, 0}, f.bytes));
      put("nef_unpack", "nef_" + order + "_zero_" + std::to_string(w), write_record(packed_record{0, h, f.data_offset, 0, 0}, f.bytes));

      const bytes pef = t::build_pef(be, w, h, layout.data);
      // The pixel data is the last thing in the built PEF, so its offset is the file size less the
      // data size. Bytes added behind it by the builder would make this wrong.
      const std::uint32_t pef_offset = static_cast<std::uint32_t>(pef.size() - layout.data.size());
      for (int k = 0; k < 3; ++k, ++option) {
        const packed_record r{w, h, pef_offset, option, static_cast<std::uint8_t>(option / 3)};
        put("pef", "pef_" + order + "_" + std::to_string(w) + "_" + std::to_string(k), write_record(r, pef));
      }
      // Without its last byte the file is too short for the final sample, while the record still
      // asks for the full size.
      put("pef", "pef_" + order + "_cut_" + std::to_string(w), write_record(packed_record{w, h, pef_offset, 0, 0}, truncated(pef, pef.size() - 1)));
      // 0x80000000 * 3 is 0x180000000, which in 32 bits would shrink to 0x80000000.
      put("pef", "pef_" + order + "_huge_" + std::to_string(w), write_record(packed_record{0x80000000u, 3, 8, 0, 0}, pef));
    }

    // Compressed NEF records and bare streams.
    for (std::uint32_t w : {16u, 3u, 2u, 1u}) {
      // Six rows for each width, down to a single column, where a row has no second sample to
      // code.
      const std::uint32_t h = 6;
      const std::uint16_t start = 700;
      const auto samples = scene(w, h, 8 + w);
      bytes stream;
      t::encode_nef_stream(samples, w, h, start, &stream);
      std::vector<std::uint16_t> curve;
      for (int i = 0; i < 4096; i += 32) curve.push_back(static_cast<std::uint16_t>(i * 2));
      // This target's input is put together by hand: eight leading bytes, then the stream. w - 1
      // and h - 1 each go into one byte with a zero byte behind, so sizes above 256 would need
      // that second byte.
      bytes parallel = {static_cast<std::uint8_t>(w - 1), 0, static_cast<std::uint8_t>(h - 1), 0, 0,
                        static_cast<std::uint8_t>(w), 3, 5};
      parallel.insert(parallel.end(), stream.begin(), stream.end());
      put("nef_parallel", "stream_w" + std::to_string(w) + "_" + order, parallel);
      put("nef_stream", "stream_w" + std::to_string(w) + "_" + order,
          write_record(stream_record{static_cast<std::uint16_t>(w - 1), static_cast<std::uint16_t>(h - 1), start, 0,
                                     be ? curve : std::vector<std::uint16_t>{}},
                       stream));

      t::nef_layout layout;
      layout.big_endian = be;
      layout.compression = 34713;
      layout.width = w;
      layout.height = h;
      // Must be the start the stream was coded from, both here and in the record below.
      layout.curve_start = start;
      layout.data = stream;
      const t::nef_file f = t::build_nef(layout);
      for (int k = 0; k < 2; ++k, ++option) {
        compressed_record r;
        r.width = w;
        r.height = h;
        r.byte_count = static_cast<std::uint32_t>(stream.size());
        r.data_offset = f.data_offset;
        r.start_value = start;
        r.selector = option;
        r.gain = static_cast<std::uint8_t>(k);
        r.curve = curve;
        put("nef_compressed", "nef_" + order + "_w" + std::to_string(w) + "_" + std::to_string(k), write_record(r, f.bytes));
      }
      compressed_record broken;
      broken.width = w;
      // With w = 16 this is 2^34 samples, and the byte count on the next line is far larger than
      // the file. The data offset stays valid, so the sizes are the broken part.
      broken.height = 0x40000000u;
      broken.byte_count = 0xFFFFFFFFu;
      broken.data_offset = f.data_offset;
      put("nef_compressed", "nef_" + order + "_broken_w" + std::to_string(w), write_record(broken, f.bytes));
    }
  }
  // Streams that break: ten 1-bits, a cut final code, 0xFF bytes.
  {
    // A larger scene, for the parallel decoder's chunks to fall into step.
    const std::uint32_t w = 256, h = 32;
    bytes stream;
    t::encode_nef_stream(scene(w, h, 3), w, h, 1000, &stream);
    // The width of 256 is stored as 255, the largest value that fits in the first byte.
    bytes parallel = {static_cast<std::uint8_t>(w - 1), 0, static_cast<std::uint8_t>(h - 1), 0, 0, 5, 6, 60};
    parallel.insert(parallel.end(), stream.begin(), stream.end());
    put("nef_parallel", "scene_256x32", parallel);
  }
  // FF C0 is eight and then two 1-bits, followed by zeros.
  put("nef_stream", "ten_ones", write_record(stream_record{3, 0, 100, 0, {}}, bytes{0xFF, 0xC0, 0x00}));
  put("nef_stream", "cut_code", write_record(stream_record{3, 0, 100, 0, {}}, bytes{0xB5, 0x7D, 0xCF}));
  put("nef_stream", "ff_bytes", write_record(stream_record{7, 1, 4000, 2, {1, 2}}, bytes(24, 0xFF)));
  // Not one byte of stream follows the record, so the decoder runs out before its first code.
  put("nef_stream", "empty", write_record(stream_record{0, 0, 0, 0, {}}, bytes{}));

  // These four share no state except the count in put and write under names of their own, so their
  // order is free.
  put_layout_seeds();
  put_code_seeds();
  put_pef_huffman_seeds();
  put_crw_image_seeds();

  // Reached only when all writes succeeded. The number counts calls of put, so a file written to
  // two targets counts twice.
  std::printf("make_seeds: %d seeds in %s\n", written, root.string().c_str());
  return 0;
}
