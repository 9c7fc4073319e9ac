#pragma once
// KELVANE from C++: open a camera raw file (Nikon NEF, Pentax PEF, Canon
// CRW), read its record, and decode its Bayer mosaic, or one plane of it,
// into rows of your own or into your buffer. Every call goes the road the
// kelvane program goes and answers with the number the program prints as
// "false No.%d" (0: success). Nothing here throws.
//
//   kelvane::api::raw_file file;
//   if (kelvane::api::open_raw_file("DSC_0001.NEF", &file) != 0) ...
//   const kelvane::api::sample_area area = kelvane::api::output_area(file.record, kelvane::api::plane::r);
//   std::vector<std::uint16_t> red(area.samples());
//   int status = kelvane::api::decode_to_buffer(file, kelvane::api::plane::r, red.data(), red.size());
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The library's version: the program's.
#define KELVANE_VERSION_MAJOR 1
#define KELVANE_VERSION_MINOR 3
#define KELVANE_VERSION_PATCH 0
#define KELVANE_VERSION_STRING "1.3.0"

namespace kelvane::api {

// The name's ending is none of "NEF", "nef", "PEF", "pef", "CRW", "crw".
constexpr int status_bad_extension = 16777201;
// The path is longer than the host allows.
constexpr int status_path_too_long = 16777202;
// The caller's row sink stopped the decode (the program never prints it).
constexpr int status_stopped = 16777203;

// The reader a file's name chooses: its last three characters.
enum class file_format { nef, pef, crw };

// What the file's raw data is; none when this library cannot decode it (an
// image without pixels, a kind of data it does not read). A CRW file is
// decoded as the program decodes it with -crw: its planes, or with
// plane::whole_mosaic the sensor's whole raw area.
enum class layout_kind { none, nef_packed_12, nef_words, nef_compressed, pef_packed, pef_huffman, crw_compressed };

// The numbers are those of a CFAPattern entry.
enum class colour { red = 0, green = 1, blue = 2 };

// What a decode gives: one plane of the mosaic (a quarter of its samples,
// one position of every 2 x 2 cell, named as the program's options name it)
// or the whole mosaic. The numbers are the program's plane selectors.
enum class plane : std::uint32_t { gb = 0, r = 1, b = 2, gr = 3, whole_mosaic = 10 };

// Where a plane lies in the 2 x 2 cell: mosaic row 2 * i + row, column
// 2 * j + column.
struct cell_position {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};

// What the file's directories or heaps say.
struct raw_record {
  file_format format = file_format::nef;
  std::string model;  // the camera model text
  std::uint32_t width = 0;   // samples per mosaic row
  std::uint32_t height = 0;  // mosaic rows
  std::uint32_t data_offset = 0;  // where the raw data begins in the file
  layout_kind layout = layout_kind::none;
  // cfa[y % 2][x % 2]: the colour of mosaic sample (x, y), from the file's
  // CFAPattern entry. A file that records none (cfa_recorded false) is
  // given the usual RGGB.
  colour cfa[2][2] = {{colour::red, colour::green}, {colour::green, colour::blue}};
  bool cfa_recorded = false;
  // Once the layout is known: the significant bits of a sample (10, 12 or
  // 14), and the largest value a decode can give: for a compressed NEF the
  // largest its curve gives, else the depth's 2^bits - 1 (a damaged
  // uncompressed file's words may pass it). 0 while layout is none.
  unsigned bits_per_sample = 0;
  std::uint32_t white_level = 0;
};

// The input an opened file keeps: the file, or the bytes, it was opened
// from (library.cpp).
struct opened_input;

// An opened raw file: its resolved path (empty for bytes opened without a
// name), its record and its input, kept open for every decode; copies share
// the input. Decodes of one file take turns; different files decode at once.
struct raw_file {
  std::string path;
  raw_record record;
  std::shared_ptr<opened_input> input;
};

// Where a status comes from.
enum class status_stage {
  done,       // success
  name,       // the name's ending chooses no reader
  path,       // the path is longer than the host allows
  open,       // the input cannot be opened
  walk,       // the file's directories or heaps cannot be read
  size,       // the raw image has no width or no height
  layout,     // the raw data is of a kind this library does not read
  too_large,  // the image is too large for its output, or memory ran out
  decode,     // the raw data cannot be decoded
  write,      // the output cannot be written
  stopped,    // the caller's sink stopped the decode: status_stopped
};

// A status on its own: the number the program prints as "false No.%d" (0:
// success), the stage that gave it, the stage's own status, and the format
// it was read as (kept on failure too).
struct status {
  int number = 0;
  status_stage stage = status_stage::done;
  int stage_status = 0;
  file_format format = file_format::nef;
  bool ok() const { return number == 0; }
};

// A short text for the status, from the program's one status table.
const char* status_text(const status& s);

// Chooses the reader by the name's ending, resolves the path as the
// program does (relative to the current folder), and reads the record.
// 0 once the record is read (decoding may still fail: record.layout says
// whether it can go on), or the program's number for the name, the path, an
// input that cannot be opened or directories that cannot be read.
int open_raw_file(const char* path, raw_file* file);
status open_path(const char* path, raw_file* file);

// Opens the size bytes at data as a file of format, by the same rules as a
// file of these bytes (the same records and statuses). The bytes are copied,
// unless owner is given: they are then borrowed, and owner is held until the
// last copy of *file goes. name, when given, is the path the bytes stand
// for: the program's output is named after it.
status open_bytes(const void* data, std::size_t size, file_format format, raw_file* file,
                  std::shared_ptr<const void> owner = {}, const char* name = nullptr);

// The position of a plane in the cell, and the colour it holds; the whole
// mosaic is at row 0, column 0.
cell_position position_of(plane which);
colour colour_of(const raw_record& record, plane which);

// The size of what a decode of record gives.
struct sample_area {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t samples() const { return std::size_t{width} * height; }
};
sample_area output_area(const raw_record& record, plane which);

// Decoded rows, in order, each handed over once. put_row must not throw.
class row_sink {
 public:
  virtual ~row_sink() = default;
  // Row y (0 .. area height - 1) of what was asked for: count samples
  // (the area's width), valid during the call.
  virtual void put_row(std::uint32_t y, const std::uint16_t* samples, std::uint32_t count) = 0;
  // Asked after each row: true stops the decode. No row follows, the
  // decoder ends soon after, and the decode answers status_stopped.
  virtual bool stop() { return false; }
};

// Decodes file into sink: 0, or the program's number for the stage that
// failed (the sink may then have had some of the rows), or status_stopped. threads: how many
// the decoder may use, 0 for one per processor up to eight; the samples
// never depend on it.
int decode_to_sink(const raw_file& file, plane which, row_sink& sink, unsigned threads = 0);
status decode_rows(const raw_file& file, plane which, row_sink& sink, unsigned threads = 0);

// Decodes file into samples, row y at samples + y * row_stride (0: the
// area's width, rows without gaps). 0, or the program's number for the
// stage that failed; a row stride below the width, or a buffer smaller than
// (height - 1) * row_stride + width, is answered as an image too large for
// its output. The buffer may have had some rows on failure.
int decode_to_buffer(const raw_file& file, plane which, std::uint16_t* samples, std::size_t capacity,
                     unsigned threads = 0, std::size_t row_stride = 0);
status decode_into(const raw_file& file, plane which, std::uint16_t* samples, std::size_t capacity,
                   unsigned threads = 0, std::size_t row_stride = 0);

// What the program's options choose for its TIFF output.
struct tiff_options {
  plane which = plane::gb;  // none given: the program's default
  double gain = 1.0;
  // The output's name as "-o" takes it (".TIF" added unless it ends in
  // "TIF" or "tif"; a name ending in a separator is a folder); null or
  // empty: the input's path and ".TIF". A PEF's output is always named
  // after its input, as the program names it.
  const char* output_name = nullptr;
  bool crw_images = false;  // "-crw": without it a CRW file is only measured
  unsigned threads = 0;     // as for a decode
};

// Writes the program's TIFF for file: the same bytes, moved into place only
// when complete, and the same status. Nothing is done to the process's
// signals: the host keeps its own handling (the program's own interruption
// handling is the program's). Bytes opened without a name need an output
// name (else the output cannot be created). *output_path, when given,
// receives the output's path once it is written (empty otherwise: a CRW
// file without crw_images is only measured).
status write_tiff(const raw_file& file, const tiff_options& options, std::string* output_path = nullptr);

}  // namespace kelvane::api
