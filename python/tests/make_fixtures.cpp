// Writes the Python tests' raw files into a folder, made by the fixture
// builders: every format and layout in both byte orders, files the program
// refuses (cut, damaged, of a kind it does not read), and one large
// camera-like NEF. Usage: make_fixtures FOLDER
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/camera_nef.h"
#include "tests/support/crw_builder.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"

namespace {

namespace t = kelvane::test;
using bytes = std::vector<std::uint8_t>;

// Set once in main before the first put, which joins each file name to it.
std::filesystem::path root;

// Writes b under root, or ends the program with status 1 so that no fixture goes missing
// unnoticed. An empty b gives an empty file: fwrite then returns 0, which equals b.size().
void put(const std::string& name, const bytes& b) {
  std::FILE* f = std::fopen((root / name).string().c_str(), "wb");
  // The conditions run left to right, so a null f does not reach fwrite. fclose is checked too,
  // since buffered bytes may fail to reach the disk only at that point.
  if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_fixtures: cannot write %s\n", name.c_str());
    std::exit(1);
  }
}

bytes words_of(const std::vector<std::uint16_t>& values, bool big_endian) {
  t::byte_buffer b(big_endian);
  for (std::uint16_t v : values) b.u16(v);
  return b.bytes;
}

// With words set, each sample is a 16-bit word in the file's byte order; otherwise pack_12bit
// packs the samples and is not told the byte order. A depth of 14 therefore goes together with
// words.
bytes uncompressed_nef(std::uint32_t width, std::uint32_t height, bool words, bool big_endian, unsigned bits,
                       std::uint32_t seed) {
  std::vector<std::uint16_t> scene = t::make_camera_scene(width, height, seed, 40);
  // Stretches 12-bit values to 14 bits and fills the two new low bits from the old ones: 5 becomes
  // 20 + 1 = 21, and 4095 becomes 16380 + 3 = 16383, the 14-bit maximum.
  if (bits == 14)
    for (std::uint16_t& v : scene) v = static_cast<std::uint16_t>(v * 4 + (v & 3));
  t::nef_layout layout;
  layout.big_endian = big_endian;
  layout.width = width;
  layout.height = height;
  layout.bits_per_sample = static_cast<std::uint16_t>(bits);
  layout.data = words ? words_of(scene, big_endian) : t::pack_12bit(scene);
  return t::build_nef(layout).bytes;
}

bytes compressed_nef(std::uint32_t width, std::uint32_t height, bool big_endian, std::uint32_t seed) {
  t::compressed_nef_plan plan;
  plan.big_endian = big_endian;
  plan.width = width;
  plan.height = height;
  plan.samples = t::make_camera_scene(width, height, seed, 40);
  // An empty scene has no first sample to index, so it starts from 0.
  plan.start_value = plan.samples.empty() ? 0 : plan.samples[0];
  plan.curve = t::camera_curve();
  return t::build_compressed_nef(plan).bytes;
}

bytes pef_huffman(std::uint32_t width, std::uint32_t height, unsigned bits, bool big_endian, std::uint32_t seed) {
  t::pef_huffman_plan plan;
  plan.big_endian = big_endian;
  plan.maker_note_big_endian = big_endian;
  return t::build_pef_huffman(plan, t::pef_scene(width, height, bits, seed), width, height, bits,
                              t::camera_pef_codes(bits))
      .bytes;
}

// low_bits switches depth, byte order and table set together: 12-bit big-endian with set 2, or
// 10-bit little-endian with set 0.
bytes crw(std::uint32_t width, std::uint32_t height, bool low_bits, std::uint32_t seed) {
  t::crw_file_plan plan;
  plan.width = width;
  plan.height = height;
  plan.low_bits = low_bits;
  plan.big_endian = low_bits;
  plan.coding.table_set = low_bits ? 2 : 0;
  plan.samples = t::make_camera_scene(width, height, seed, 40);
  // Keeps each sample within the chosen depth; at 10 bits, 1500 becomes 1500 - 1024 = 476.
  for (std::uint16_t& v : plan.samples) v = static_cast<std::uint16_t>(v % (low_bits ? 4096 : 1024));
  return t::build_crw_file(plan).bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fixtures FOLDER\n");
    return 2;
  }
  root = argv[1];
  std::filesystem::create_directories(root);

  // Every layout the decoders read.
  put("packed_mm.NEF", uncompressed_nef(40, 26, false, true, 12, 1));
  // 37 x 23 is 851 samples, an odd number, so the last 12-bit sample has no partner to fill three
  // bytes with.
  put("packed_ii_odd.nef", uncompressed_nef(37, 23, false, false, 12, 2));
  put("words_mm.NEF", uncompressed_nef(40, 30, true, true, 12, 3));
  put("words_ii.nef", uncompressed_nef(18, 12, true, false, 12, 4));
  put("words14.NEF", uncompressed_nef(24, 16, true, false, 14, 5));
  put("compressed_mm.NEF", compressed_nef(64, 48, true, 6));
  put("compressed_ii_odd.nef", compressed_nef(33, 17, false, 7));
  put("IMGP0001.PEF", t::build_pef(true, 24, 16, t::pack_12bit(t::make_camera_scene(24, 16, 8, 40))));
  put("imgp0002.pef", t::build_pef(false, 21, 15, t::pack_12bit(t::make_camera_scene(21, 15, 9, 40))));
  put("IMGP0004.PEF", pef_huffman(30, 18, 12, false, 10));
  put("IMGP0005.PEF", pef_huffman(30, 18, 14, true, 11));
  put("ten.crw", crw(64, 24, false, 12));
  put("twelve.CRW", crw(64, 24, true, 13));

  // Files the program refuses, each at its own stage.
  {
    bytes cut = compressed_nef(64, 48, true, 14);
    // Only the end is lost, so the headers' sizes promise more than is there. The file must be
    // longer than 900 bytes, as size() is unsigned.
    cut.resize(cut.size() - 900);
    put("cut.NEF", cut);
  }
  {
    t::nef_layout layout;
    layout.compression = 6;
    layout.data.assign(64, 0x55);
    put("jpeg.NEF", t::build_nef(layout).bytes);
  }
  {
    t::nef_layout layout;
    // Data is present all the same, so the zero width is the odd thing here.
    layout.width = 0;
    layout.data.assign(64, 0x55);
    put("nowidth.NEF", t::build_nef(layout).bytes);
  }
  {
    t::nef_layout layout;
    layout.width = 1;
    layout.height = 9;
    layout.data = t::pack_12bit(std::vector<std::uint16_t>(9, 100));
    put("column.NEF", t::build_nef(layout).bytes);
  }
  put("text.NEF", {'h', 'e', 'l', 'l', 'o'});
  // The header says 24 x 16, 384 samples, but the data holds 24 x 6, 144 samples.
  put("IMGP0003.PEF", t::build_pef(true, 24, 16, t::pack_12bit(t::make_camera_scene(24, 6, 15, 40))));
  put("short.crw", crw(48, 20, false, 16));

  // Frames of one size for a stack: compressed NEFs of different scenes.
  std::filesystem::create_directories(root / "frames");
  // Names run from DSC_0001 to DSC_0006. The byte order alternates, big-endian first, while the
  // size stays the same; seeds 100 to 105 make the scenes differ.
  for (std::uint32_t i = 0; i < 6; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/DSC_%04u.NEF", i + 1);
    put(name, compressed_nef(64, 48, i % 2 == 0, 100 + i));
  }

  // A camera-sized file (3008 x 2000, 6 MP, camera-like layout), for the
  // decode that runs while another thread does.
  {
    const std::uint32_t w = 3008, h = 2000;
    put("large.NEF", t::build_camera_nef(t::make_camera_scene(w, h, 17, 24), w, h, t::camera_curve()));
  }
  return 0;
}
