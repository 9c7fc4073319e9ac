#pragma once
// Builds raw files in code: TIFF directories in either byte order, SubIFD
// lists, Exif and MakerNote directories with a curve block, packed 12-bit
// data. Tests describe the file they need instead of shipping blobs.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kelvane::test {

// A growing file image whose numbers go out in the chosen byte order.
class byte_buffer {
 public:
  explicit byte_buffer(bool big_endian_words = false) : big_endian(big_endian_words) {}

  bool big_endian;
  std::vector<std::uint8_t> bytes;

  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }
  void u8(std::uint8_t v) { bytes.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u16be(std::uint16_t v);
  void raw(const void* data, std::size_t n);
  void raw(std::initializer_list<std::uint8_t> data) {
    for (std::uint8_t v : data) bytes.push_back(v);
  }
  void raw(const std::vector<std::uint8_t>& data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
  void text(const std::string& s, bool terminator = true);
  void pad_to(std::size_t offset, std::uint8_t fill = 0);
  void align(std::size_t a) { pad_to((bytes.size() + a - 1) / a * a); }
  void put_u16_at(std::size_t pos, std::uint16_t v);
  void put_u32_at(std::size_t pos, std::uint32_t v);
};

constexpr std::uint16_t type_byte = 1;
constexpr std::uint16_t type_ascii = 2;
constexpr std::uint16_t type_short = 3;
constexpr std::uint16_t type_long = 4;
constexpr std::uint16_t type_undefined = 7;

struct ifd_entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;  // a SHORT fills the first two bytes of the field, the rest as a LONG
};

inline ifd_entry short_entry(std::uint16_t tag, std::uint16_t v) { return {tag, type_short, 1, v}; }
inline ifd_entry long_entry(std::uint16_t tag, std::uint32_t v, std::uint32_t count = 1) {
  return {tag, type_long, count, v};
}

// Appends a directory (count, entries, next offset) and returns its offset.
// next_field, when given, receives the position of the next-directory offset.
std::uint32_t put_ifd(byte_buffer& b, const std::vector<ifd_entry>& entries, std::uint32_t next = 0,
                      std::size_t* next_field = nullptr);

// The 8-byte TIFF header with the first directory's offset.
void put_tiff_header(byte_buffer& b, std::uint32_t first_ifd);

// 12-bit samples packed most significant bit first, two in three bytes; an
// odd count ends with the last sample's high byte and a zero low half.
std::vector<std::uint8_t> pack_12bit(const std::vector<std::uint16_t>& samples);

// The MakerNote's curve block, always big-endian: the version bytes v0 v1,
// then (2110 bytes later when v0 is 0x49 or v1 is 0x58) the four start values
// and the number of points, then the points; the split row at byte 562 when
// asked for (written over whatever the block holds there, the block padded up
// to reach it).
struct curve_block_plan {
  std::uint8_t v0 = 0x44;
  std::uint8_t v1 = 0x10;
  std::uint16_t start[4] = {};
  std::vector<std::uint16_t> points;
  int csize = -1;              // the number of points the block declares; -1: points.size()
  bool put_split_row = false;  // write split_row at byte 562
  std::uint16_t split_row = 0;
  std::uint8_t skip_fill = 0xA5;  // the bytes of the 2110-byte gap
  std::size_t cut = 0;            // above 0: the block keeps only its first cut bytes
};

// Where the fields of a curve block lie.
constexpr std::size_t curve_block_skip = 2110;
constexpr std::size_t curve_split_row_at = 562;
inline bool curve_block_skips(std::uint8_t v0, std::uint8_t v1) { return v0 == 0x49 || v1 == 0x58; }
inline std::size_t curve_block_header_at(std::uint8_t v0, std::uint8_t v1) {
  return 2 + (curve_block_skips(v0, v1) ? curve_block_skip : 0);
}
inline std::size_t curve_block_points_at(std::uint8_t v0, std::uint8_t v1) {
  return curve_block_header_at(v0, v1) + 10;
}

std::vector<std::uint8_t> build_curve_block(const curve_block_plan& plan);

// A typical NEF: IFD0 describing a preview, a SubIFD list whose last element
// is the raw image's directory, an Exif directory, and a MakerNote whose
// tag 150 points at a curve block.
struct nef_layout {
  bool big_endian = true;
  std::uint32_t width = 16;
  std::uint32_t height = 8;
  std::uint16_t compression = 1;  // stored as a SHORT
  std::string model = "NIKON D70";
  // 0: SubIFDs count 0; 1: count 1 (the raw directory itself); 2 and more:
  // a list of that many, previews first, the raw directory last; -1: no SubIFDs,
  // the raw directory's tags go into IFD0.
  int sub_ifds = 2;
  // Of the sub_ifds - 1 previews, how many come after the raw directory:
  // 1 with sub_ifds 3 is the later Nikon bodies' order (preview, raw,
  // preview), 0 the older bodies' (preview, raw).
  int previews_after_raw = 0;
  // The SubIFDs entry has count 1 and names the first of the directories,
  // each of which names the next in its next-directory offset (sub_ifds 2
  // and more).
  bool sub_ifd_chain = false;
  // NewSubfileType entries (tag 254): 1 (a reduced-resolution image) in IFD0
  // and in every preview, 0 in the raw directory.
  bool subfile_types = false;
  std::uint32_t strip_count = 1;  // above 1: StripOffsets points at a table of that many
  bool maker_note = true;         // with a curve block
  std::uint16_t curve_start = 0;  // curve_header[1], the predictor's start value
  std::vector<std::uint16_t> curve;  // curve entries; curve_header[5] = curve.size()
  std::vector<std::uint8_t> data;    // the raw data, placed last
  // Later layouts. bits_per_sample 0 writes no BitsPerSample entry; a count
  // above 1 makes the entry's value an offset (of a list of that many 8s).
  std::uint16_t bits_per_sample = 0;
  std::uint32_t bits_per_sample_count = 1;
  std::uint16_t compression_type = type_short;  // type_long: Compression stored as a LONG
  // The whole curve block, in place of the one made from curve_start and curve.
  std::vector<std::uint8_t> curve_block;
  bool use_curve_block = false;
  // The curve block is the last thing in the file (the data comes before the
  // Exif and MakerNote directories), so a cut block ends the file.
  bool curve_block_last = false;
  // The StripByteCounts value; 0xFFFFFFFF: the data's size.
  std::uint32_t byte_count = 0xFFFFFFFFu;
};

struct nef_file {
  std::vector<std::uint8_t> bytes;
  std::uint32_t data_offset = 0;
  std::uint32_t curve_offset = 0;  // 0 when there is no curve block
  std::uint32_t maker_note_offset = 0;
};

nef_file build_nef(const nef_layout& layout);

// A small NEF for runs of the program: 16 × 8 samples of uncompressed packed
// data that differ with the seed, so files of different seeds convert to
// different pixels.
std::vector<std::uint16_t> small_mosaic(unsigned seed);
nef_file build_small_nef(unsigned seed);

// The lines the program prints, without their line ends, when it converts a
// NEF of build_small_nef's layout (a NIKON D70 of 16 × 8 samples) whose raw
// data starts at nef.data_offset.
std::vector<std::string> small_nef_report(const nef_file& nef);

// The whole success report of a single-file run, as printed.
std::string success_report(const std::string& model, std::uint32_t width, std::uint32_t height,
                           std::uint32_t offset);

// A PEF: one directory with the size, the model, the compression and the
// strip offset, then the data.
std::vector<std::uint8_t> build_pef(bool big_endian, std::uint32_t width, std::uint32_t height,
                                    const std::vector<std::uint8_t>& data, const std::string& model = "PENTAX *ist DS",
                                    std::uint16_t compression = 1);

}  // namespace kelvane::test
