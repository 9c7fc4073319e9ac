// The calls of kelvane/kelvane.h against the built program: the same
// numbers for the same files, the same samples for every plane, whether
// they go into a buffer or through a caller's rows, on one thread or many.
#include "kelvane/kelvane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "container/byte_order.h"
#include "tests/support/camera_nef.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"
#include "tests/support/run_program.h"
#include "tests/support/tiff_readback.h"

namespace kelvane {
namespace {

namespace kv = kelvane::api;

// Runs the built program and the library on the same generated files and requires the same status
// numbers, samples and TIFF bytes from both. The helpers at the top build the files and turn a
// program run into a status and samples; the tests then open each file, size a buffer from
// output_area and decode it, as a caller would. Other tests compare the library with itself: rows
// against buffers, one thread against several, bytes in memory against a path. Files are written
// to a temporary folder of each test, so no test depends on what another left behind.
struct plane_option {
  kv::plane which;
  const char* option;
};

// The one list of outputs that the tests loop over. Each library plane stands beside the option
// that asks the program for the same samples, so a wrong pair here would fail nearly every
// comparison.
const plane_option nef_planes[] = {
    {kv::plane::gb, "-gb"}, {kv::plane::r, "-r"}, {kv::plane::b, "-b"}, {kv::plane::gr, "-gr"},
    {kv::plane::whole_mosaic, "-a"},
};

// What the program gives for a file: the number it prints (0 for a
// conversion) and the output's samples.
struct program_output {
  // No result yet; run_on replaces it before each of its returns.
  int status = -1;
  // Width and height are filled in from libtiff's reading of the output, and stay 0 in a build
  // without it. Comparisons with them therefore sit behind the same #ifdef.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> samples;
};

// The program runs with dir as its current folder and gets the bare name, so its output lands
// beside the input, where the code below looks for it. The result is the refusal number, or 0 with
// the samples.
program_output run_on(const test::temp_dir& dir, const std::string& name, const char* option) {
  program_output out;
  // The library decodes a CRW's image as the program does with -crw.
  const bool crw = name.ends_with("CRW") || name.ends_with("crw");
  const test::program_result r =
      crw ? test::run_kelvane({"-crw", option, name}, dir.path().string())
          : test::run_kelvane({option, name}, dir.path().string());
  const std::string refusal = "false No.";
  if (r.out.rfind(refusal, 0) == 0) {
    // A refusal such as "false No.22" followed by a newline leaves "22" and the newline after the
    // prefix; stoi reads the digits and stops there, giving 22.
    out.status = std::stoi(r.out.substr(refusal.size()));
    EXPECT_EQ(r.exit_code, 1) << r;
    return out;
  }
  EXPECT_EQ(r.exit_code, 0) << r;
  out.status = 0;
  // The ending is added to the full name, not put in place of the old one: packed.NEF gives
  // packed.NEF.TIF.
  const std::string tif = dir.file(name + ".TIF");
  if (!test::file_exists(tif)) return out;  // a measured file
  const std::vector<std::uint8_t> bytes = test::read_file(tif);
  // Samples are taken straight from the file, from byte 162 to the end, two bytes each. The
  // condition on i + 1 keeps the read inside the vector if the length is odd.
  for (std::size_t i = 162; i + 1 < bytes.size(); i += 2) out.samples.push_back(load_u16(bytes.data() + i, true));
#ifdef KELVANE_HAVE_LIBTIFF
  test::gray16_image image;
  EXPECT_TRUE(test::read_gray16_tiff(tif, &image)) << name;
  // Confirms the fixed offset above: an independent reader of the TIFF has to find the same
  // pixels.
  EXPECT_EQ(image.pixels, out.samples) << name;
  out.width = image.width;
  out.height = image.height;
#endif
  // The next option writes to the same name. A file left here would be read as that run's output
  // even if the run wrote none.
  std::filesystem::remove(tif);
  return out;
}

// The number the library gives for the file's plane: opening's, else the
// decode's.
int library_status(const std::string& path, kv::plane which, std::vector<std::uint16_t>* samples = nullptr) {
  // Opening and decoding share one return value, which is how the program reports too: it prints
  // one number whichever step refused. When opening fails, samples is left as the caller had it.
  kv::raw_file file;
  if (const int s = kv::open_raw_file(path.c_str(), &file); s != 0) return s;
  const kv::sample_area area = kv::output_area(file.record, which);
  std::vector<std::uint16_t> buffer(area.samples());
  const int s = kv::decode_to_buffer(file, which, buffer.data(), buffer.size());
  // Handed over even if the decode failed, so the caller has to look at the status before it
  // compares samples.
  if (samples != nullptr) *samples = buffer;
  return s;
}

// Lays samples out as 16-bit words in the file's own byte order, the form the words layout stores.
std::vector<std::uint8_t> words_of(const std::vector<std::uint16_t>& values, bool big_endian) {
  test::byte_buffer b(big_endian);
  for (std::uint16_t v : values) b.u16(v);
  return b.bytes;
}

// The record says 12 bits for both forms, so a words file and a packed file of one size are told
// apart by their data: 40 by 30 samples take 2400 bytes as words and 1800 packed.
test::nef_file uncompressed_nef(std::uint32_t width, std::uint32_t height, bool words, bool big_endian,
                                std::uint32_t seed) {
  const std::vector<std::uint16_t> scene = test::make_camera_scene(width, height, seed, 40);
  test::nef_layout layout;
  layout.big_endian = big_endian;
  layout.width = width;
  layout.height = height;
  layout.bits_per_sample = 12;
  layout.data = words ? words_of(scene, big_endian) : test::pack_12bit(scene);
  return test::build_nef(layout);
}

test::nef_file compressed_nef(std::uint32_t width, std::uint32_t height, bool big_endian, std::uint32_t seed) {
  test::compressed_nef_plan plan;
  plan.big_endian = big_endian;
  plan.width = width;
  plan.height = height;
  plan.samples = test::make_camera_scene(width, height, seed, 40);
  // The first sample serves as the start value; the test for empty keeps samples[0] from being
  // read when there are no samples.
  plan.start_value = plan.samples.empty() ? 0 : plan.samples[0];
  plan.curve = test::camera_curve();
  return test::build_compressed_nef(plan);
}

// The name matters as much as the bytes, since its ending chooses the reader. The text in what
// goes into failure messages.
struct file_case {
  const char* what;
  std::string name;
  std::vector<std::uint8_t> bytes;  // none: the file is not there
};

// Covers both byte orders, odd sizes, each layout, and damaged or refused files. Several tests
// look a case up by its name or write it under that name, so names have to stay distinct.
std::vector<file_case> every_kind_of_file() {
  std::vector<file_case> cases;
  cases.push_back({"packed 12-bit, MM", "packed.NEF", test::build_small_nef(3).bytes});
  cases.push_back({"packed 12-bit, odd size, II", "odd.nef", uncompressed_nef(37, 23, false, false, 5).bytes});
  cases.push_back({"16-bit words, MM", "words.NEF", uncompressed_nef(40, 30, true, true, 6).bytes});
  cases.push_back({"16-bit words, II", "words2.NEF", uncompressed_nef(18, 12, true, false, 7).bytes});
  cases.push_back({"compressed, MM", "comp.NEF", compressed_nef(64, 48, true, 8).bytes});
  cases.push_back({"compressed, odd size, II", "comp2.nef", compressed_nef(33, 17, false, 9).bytes});
  {
    std::vector<std::uint8_t> cut = compressed_nef(64, 48, true, 10).bytes;
    // Takes 900 bytes off the end while the record at the front still promises 64 by 48 samples.
    cut.resize(cut.size() - 900);
    cases.push_back({"compressed, stream cut short", "cut.NEF", cut});
  }
  {
    test::nef_layout layout;
    // The record itself is well formed, so this file opens; it is the decode that refuses it, as
    // later tests check.
    layout.compression = 6;
    layout.data.assign(64, 0x55);
    cases.push_back({"JPEG data", "jpeg.NEF", test::build_nef(layout).bytes});
  }
  {
    test::nef_layout layout;
    layout.width = 0;
    layout.data.assign(64, 0x55);
    cases.push_back({"no width", "empty.NEF", test::build_nef(layout).bytes});
  }
  {
    test::nef_layout layout;
    // Half of one column is none: each plane is 0 by 4 and holds no samples, while the whole
    // mosaic still has 9.
    layout.width = 1;
    layout.height = 9;
    layout.data = test::pack_12bit(std::vector<std::uint16_t>(9, 100));
    cases.push_back({"one column", "column.NEF", test::build_nef(layout).bytes});
  }
  cases.push_back({"not a TIFF", "text.NEF", {'h', 'e', 'l', 'l', 'o'}});
  // No bytes means that no file is written, so the case tests a path that leads nowhere.
  cases.push_back({"missing NEF", "missing.NEF", {}});
  cases.push_back({"missing PEF", "missing.PEF", {}});
  cases.push_back({"PEF, MM", "IMGP0001.PEF",
                   test::build_pef(true, 24, 16, test::pack_12bit(test::make_camera_scene(24, 16, 11, 40)))});
  cases.push_back({"PEF, II, odd size", "imgp0002.pef",
                   test::build_pef(false, 21, 15, test::pack_12bit(test::make_camera_scene(21, 15, 12, 40)))});
  // The record says 24 by 16, which needs 576 bytes when packed, but the data covers 6 rows, 216
  // bytes.
  cases.push_back({"PEF, data cut short", "IMGP0003.PEF",
                   test::build_pef(true, 24, 16, test::pack_12bit(test::make_camera_scene(24, 6, 13, 40)))});
  for (const unsigned bits : {12u, 14u}) {
    test::pef_huffman_plan plan;
    // Byte order follows depth, so two files cover both: 12 bits little-endian and 14 bits
    // big-endian.
    plan.big_endian = bits == 14;
    plan.maker_note_big_endian = plan.big_endian;
    cases.push_back({bits == 12 ? "PEF, compressed, 12 bits" : "PEF, compressed, 14 bits",
                     bits == 12 ? "IMGP0004.PEF" : "IMGP0005.PEF",
                     test::build_pef_huffman(plan, test::pef_scene(30, 18, bits, 14 + bits), 30, 18, bits,
                                             test::camera_pef_codes(bits))
                         .bytes});
  }
  for (const bool low_bits : {false, true}) {
    test::crw_file_plan plan;
    plan.width = 48;
    plan.height = 20;
    // One flag switches depth, byte order, table set and spelling of the ending together, so the
    // two files differ in all four.
    plan.low_bits = low_bits;
    plan.big_endian = low_bits;
    plan.coding.table_set = low_bits ? 2 : 0;
    plan.samples = test::make_camera_scene(plan.width, plan.height, low_bits ? 61 : 62, 40);
    // Brings the scene into the range of the depth, 0 to 1023 for 10 bits and 0 to 4095 for 12,
    // since the low bits hold the two extra bits of each sample.
    for (std::uint16_t& v : plan.samples) v = static_cast<std::uint16_t>(v % (low_bits ? 4096 : 1024));
    cases.push_back({low_bits ? "CRW, 12 bits" : "CRW, 10 bits", low_bits ? "CRW_0002.CRW" : "crw_0001.crw",
                     test::build_crw_file(plan).bytes});
  }
  // The bytes are a good NEF. What is refused is the mixed case of the ending, as endings match in
  // all capitals or all small letters.
  cases.push_back({"a name no reader takes", "photo.Nef", test::build_small_nef(1).bytes});
  return cases;
}

TEST(library, every_file_gives_the_programs_number_and_samples) {
  test::temp_dir dir;
  for (const file_case& c : every_kind_of_file()) {
    // Cases without bytes are left unwritten, so program and library both meet a missing file.
    if (!c.bytes.empty()) test::write_file(dir.file(c.name), c.bytes);
    const bool pef = c.name.ends_with("PEF") || c.name.ends_with("pef");
    for (const plane_option& p : nef_planes) {
      // A PEF's output is a plane for every option: its -a is -b.
      if (pef && p.which == kv::plane::whole_mosaic) continue;
      SCOPED_TRACE(std::string(c.what) + " " + p.option);
      const program_output expected = run_on(dir, c.name, p.option);
      std::vector<std::uint16_t> samples;
      EXPECT_EQ(library_status(dir.file(c.name), p.which, &samples), expected.status);
      // A refused file has no output to compare; equal numbers are all that is asked of it.
      if (expected.status != 0) continue;
      EXPECT_EQ(samples, expected.samples);
#ifdef KELVANE_HAVE_LIBTIFF
      kv::raw_file file;
      // library_status keeps its raw_file to itself, so the file is opened again to get at the
      // record and its area.
      ASSERT_EQ(kv::open_raw_file(dir.file(c.name).c_str(), &file), 0);
      const kv::sample_area area = kv::output_area(file.record, p.which);
      EXPECT_EQ(area.width, expected.width);
      EXPECT_EQ(area.height, expected.height);
#endif
    }
  }
}

// A caller's rows: each row once, in order, as wide as the area.
class gathered_rows final : public kv::row_sink {
 public:
  explicit gathered_rows(std::uint32_t width) : width_(width) {}
  void put_row(std::uint32_t y, const std::uint16_t* samples, std::uint32_t count) override {
    // One mismatch marks the whole run, and later good rows do not clear it. A repeated, skipped
    // or late row shows as y differing from the count so far.
    if (y != next_ || count != width_) in_order = false;
    // Counts calls, even after a mismatch, so rows() gives the number of rows delivered and not
    // the highest y.
    ++next_;
    // Copies the row during the call, so nothing here depends on the pointer once put_row has
    // returned.
    samples_.insert(samples_.end(), samples, samples + count);
  }
  bool in_order = true;
  std::uint32_t rows() const { return next_; }
  const std::vector<std::uint16_t>& samples() const { return samples_; }

 private:
  std::uint32_t width_;
  std::uint32_t next_ = 0;
  std::vector<std::uint16_t> samples_;
};

// Every kind of data, small and large enough for the decoder's threads: the
// caller's rows, on one thread or several, hold what the buffer holds, and
// the buffer what the program writes.
TEST(library, rows_and_buffer_agree_on_any_number_of_threads) {
  test::temp_dir dir;
  struct image_case {
    const char* what;
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  // The big case has 1030 * 1026 = 1,056,780 samples. The small ones may be too little work to be
  // shared out, so without it the thread counts below would prove less.
  const image_case cases[] = {
      {"packed", "p.NEF", uncompressed_nef(50, 30, false, true, 21).bytes},
      {"words", "w.NEF", uncompressed_nef(50, 30, true, false, 22).bytes},
      {"compressed", "c.NEF", compressed_nef(98, 66, true, 23).bytes},
      {"compressed, a million samples", "big.NEF", compressed_nef(1030, 1026, false, 24).bytes},
      {"PEF", "p.PEF", test::build_pef(true, 40, 20, test::pack_12bit(test::make_camera_scene(40, 20, 25, 40)))},
      {"compressed PEF", "h.PEF",
       test::build_pef_huffman(test::pef_huffman_plan{}, test::pef_scene(40, 20, 14, 26), 40, 20, 14,
                               test::camera_pef_codes(14))
           .bytes},
  };
  for (const image_case& c : cases) {
    test::write_file(dir.file(c.name), c.bytes);
    // Opened once and used for all planes and thread counts, so the loop also shows that a decode
    // leaves the raw_file fit for the next one.
    kv::raw_file file;
    ASSERT_EQ(kv::open_raw_file(dir.file(c.name).c_str(), &file), 0) << c.what;
    for (const plane_option& p : nef_planes) {
      SCOPED_TRACE(std::string(c.what) + " " + p.option);
      const kv::sample_area area = kv::output_area(file.record, p.which);
      std::vector<std::uint16_t> buffer(area.samples());
      // The one-thread result is the reference that the other runs are held to.
      ASSERT_EQ(kv::decode_to_buffer(file, p.which, buffer.data(), buffer.size(), 1), 0);
      const bool pef = file.record.format == kv::file_format::pef;
      // For a PEF the program's -a gives one plane, not the mosaic, so there is nothing of the
      // program's to compare. The rows and thread checks below still run for it.
      if (!pef || p.which != kv::plane::whole_mosaic) {
        EXPECT_EQ(buffer, run_on(dir, c.name, p.option).samples);
      }
      // Includes 0 as a thread count, which has to give the same image as any other.
      for (unsigned threads : {1u, 2u, 4u, 0u}) {
        SCOPED_TRACE(threads);
        gathered_rows rows(area.width);
        ASSERT_EQ(kv::decode_to_sink(file, p.which, rows, threads), 0);
        EXPECT_TRUE(rows.in_order);
        EXPECT_EQ(rows.rows(), area.height);
        EXPECT_EQ(rows.samples(), buffer);
        // A fresh buffer of zeros for each run: samples that a decode failed to write cannot pass
        // as those of the run before.
        std::vector<std::uint16_t> again(area.samples());
        ASSERT_EQ(kv::decode_to_buffer(file, p.which, again.data(), again.size(), threads), 0);
        EXPECT_EQ(again, buffer);
      }
    }
  }
}

// The whole mosaic holds every plane: sample (x, y) of the mosaic is
// sample (x / 2, y / 2) of the plane at (x % 2, y % 2). For a PEF too,
// whose program gives planes only.
TEST(library, whole_mosaic_holds_the_four_planes) {
  test::temp_dir dir;
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"m.NEF", compressed_nef(42, 26, true, 31).bytes},
      {"m.PEF", test::build_pef(false, 42, 26, test::pack_12bit(test::make_camera_scene(42, 26, 32, 40)))},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    test::write_file(dir.file(name), bytes);
    kv::raw_file file;
    ASSERT_EQ(kv::open_raw_file(dir.file(name).c_str(), &file), 0);
    const kv::sample_area whole = kv::output_area(file.record, kv::plane::whole_mosaic);
    // Both sides are even, so the four planes of 21 by 13 cover the 42 by 26 mosaic with no row or
    // column left over.
    ASSERT_EQ(whole.width, 42u);
    ASSERT_EQ(whole.height, 26u);
    std::vector<std::uint16_t> mosaic(whole.samples());
    ASSERT_EQ(kv::decode_to_buffer(file, kv::plane::whole_mosaic, mosaic.data(), mosaic.size()), 0);
    for (const plane_option& p : nef_planes) {
      if (p.which == kv::plane::whole_mosaic) continue;
      const kv::sample_area area = kv::output_area(file.record, p.which);
      std::vector<std::uint16_t> plane(area.samples());
      ASSERT_EQ(kv::decode_to_buffer(file, p.which, plane.data(), plane.size()), 0);
      const kv::cell_position at = kv::position_of(p.which);
      // For gb, at row 1 and column 0 of the cell, plane sample x = 3, y = 2 is number 2 * 21 + 3
      // = 45. It has to equal the mosaic's row 5, column 6, number 5 * 42 + 6 = 216. The casts to
      // size_t make the products in that width.
      for (std::uint32_t y = 0; y < area.height; ++y)
        for (std::uint32_t x = 0; x < area.width; ++x)
          ASSERT_EQ(plane[std::size_t{y} * area.width + x],
                    mosaic[std::size_t{2 * y + at.row} * whole.width + 2 * x + at.column])
              << p.option << " " << x << "," << y;
    }
  }
}

TEST(library, a_buffer_too_small_is_an_image_too_large_for_its_output) {
  test::temp_dir dir;
  struct small_case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    // The number for this refusal belongs to the format and layout: 202 for uncompressed NEF, 205
    // for compressed NEF and 2 for PEF. A caller that matches on one number would miss the others.
    int status;
  };
  const small_case cases[] = {
      {"p.NEF", test::build_small_nef(4).bytes, 202},
      {"w.NEF", uncompressed_nef(16, 8, true, true, 41).bytes, 202},
      {"c.NEF", compressed_nef(16, 8, true, 42).bytes, 205},
      {"p.PEF", test::build_pef(true, 16, 8, test::pack_12bit(std::vector<std::uint16_t>(128, 7))), 2},
  };
  for (const small_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir.file(c.name), c.bytes);
    kv::raw_file file;
    ASSERT_EQ(kv::open_raw_file(dir.file(c.name).c_str(), &file), 0);
    const kv::sample_area area = kv::output_area(file.record, kv::plane::r);
    // A fill of 0xBEEF, 48879, is far above the 4095 that 12 bits can hold, so a sample of these
    // images written by mistake would stand out.
    std::vector<std::uint16_t> buffer(area.samples(), 0xBEEF);
    // One sample short is the smallest shortage there is, and so tests the edge of the size check.
    EXPECT_EQ(kv::decode_to_buffer(file, kv::plane::r, buffer.data(), buffer.size() - 1), c.status);
    EXPECT_EQ(buffer, std::vector<std::uint16_t>(area.samples(), 0xBEEF)) << "nothing is written";
    // The same file and buffer succeed at full size, which shows that the size alone was refused
    // and that the refusal left the file usable.
    EXPECT_EQ(kv::decode_to_buffer(file, kv::plane::r, buffer.data(), buffer.size()), 0);
  }
}

TEST(library, opening_reads_the_record) {
  test::temp_dir dir;
  const test::nef_file packed = test::build_small_nef(2);
  test::write_file(dir.file("packed.NEF"), packed.bytes);
  const test::nef_file comp = compressed_nef(64, 48, false, 51);
  test::write_file(dir.file("comp.nef"), comp.bytes);
  const test::nef_file words = uncompressed_nef(20, 10, true, true, 52);
  test::write_file(dir.file("words.NEF"), words.bytes);
  // 24 by 16 gives 384 samples, all zero, packed into 384 * 3 / 2 = 576 bytes. These end the file,
  // so the expected data offset is its size less 576.
  const std::vector<std::uint8_t> pef = test::build_pef(true, 24, 16, test::pack_12bit(std::vector<std::uint16_t>(384)));
  test::write_file(dir.file("a.PEF"), pef);
  const test::pef_huffman_file huffman = test::build_pef_huffman(
      test::pef_huffman_plan{}, test::pef_scene(28, 20, 12, 3), 28, 20, 12, test::camera_pef_codes(12));
  test::write_file(dir.file("h.PEF"), huffman.bytes);
  test::nef_layout jpeg;
  // Width and height are left at the layout's defaults, which the table below expects as 16 by 8.
  jpeg.compression = 6;
  jpeg.data.assign(64, 0x55);
  test::write_file(dir.file("jpeg.NEF"), test::build_nef(jpeg).bytes);
  std::filesystem::copy_file(test::shared_sample("Nikon.nef"), dir.path() / "d70.nef");
  std::filesystem::copy_file(test::shared_sample("CanonRaw.crw"), dir.path() / "canon.crw");

  struct record_case {
    std::string name;
    kv::file_format format;
    std::string model;
    std::uint32_t width, height, data_offset;
    kv::layout_kind layout;
  };
  // Offsets come from the builders or the file size and not from fixed numbers, so a builder may
  // change its header without breaking this table.
  const record_case cases[] = {
      {"packed.NEF", kv::file_format::nef, "NIKON D70", 16, 8, packed.data_offset, kv::layout_kind::nef_packed_12},
      {"comp.nef", kv::file_format::nef, "NIKON D70", 64, 48, comp.data_offset, kv::layout_kind::nef_compressed},
      {"words.NEF", kv::file_format::nef, "NIKON D70", 20, 10, words.data_offset, kv::layout_kind::nef_words},
      {"a.PEF", kv::file_format::pef, "PENTAX *ist DS", 24, 16, static_cast<std::uint32_t>(pef.size() - 576),
       kv::layout_kind::pef_packed},
      {"h.PEF", kv::file_format::pef, "PENTAX K10D", 28, 20, huffman.data_offset, kv::layout_kind::pef_huffman},
      {"jpeg.NEF", kv::file_format::nef, "NIKON D70", 16, 8, 0, kv::layout_kind::none},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::raw_file file;
    ASSERT_EQ(kv::open_raw_file(dir.file(c.name).c_str(), &file), 0);
    EXPECT_EQ(file.record.format, c.format);
    EXPECT_EQ(file.record.model, c.model);
    EXPECT_EQ(file.record.width, c.width);
    EXPECT_EQ(file.record.height, c.height);
    // The JPEG case has no layout and its 0 is a filler in the table, so its offset is not
    // compared.
    if (c.layout != kv::layout_kind::none) {
      EXPECT_EQ(file.record.data_offset, c.data_offset);
    }
    EXPECT_EQ(file.record.layout, c.layout);
    // The built files record no pattern, so plane r gets its colour from the default, with red in
    // the first cell.
    EXPECT_FALSE(file.record.cfa_recorded);
    EXPECT_EQ(kv::colour_of(file.record, kv::plane::r), kv::colour::red);
    // The program's report says the same.
    const test::program_result r = test::run_kelvane({"-r", c.name}, dir.path().string());
    // For the JPEG file the program prints no such report, so there is no text to compare.
    if (c.layout != kv::layout_kind::none) {
      char offset[16];
      // The program prints the offset in hexadecimal without leading zeros, so 4660 would read
      // 0x1234. Eight digits and the NUL fit easily in 16 bytes.
      std::snprintf(offset, sizeof offset, "%x", c.data_offset);
      // Compares the whole output, from the model line to "complete.", so any extra or missing
      // text fails too.
      EXPECT_EQ(r.out, "model=" + c.model + "\nwidth=" + std::to_string(c.width) + " px ,height=" +
                           std::to_string(c.height) + " px ,offset=0x" + offset + "\ncomplete.\n")
          << r;
    }
  }

  // A real D70 file: its size, and its CFAPattern (BGGR) names the colours.
  kv::raw_file d70;
  ASSERT_EQ(kv::open_raw_file(dir.file("d70.nef").c_str(), &d70), 0);
  EXPECT_EQ(d70.record.model, "NIKON D70");
  EXPECT_EQ(d70.record.width, 3040u);
  EXPECT_EQ(d70.record.height, 2014u);
  EXPECT_EQ(d70.record.layout, kv::layout_kind::nef_compressed);
  EXPECT_TRUE(d70.record.cfa_recorded);
  // A plane's name stands for a place in the 2 by 2 cell, not for a colour. In BGGR the cell's
  // first place is blue, so plane r holds blue samples here and plane b red ones.
  EXPECT_EQ(kv::colour_of(d70.record, kv::plane::r), kv::colour::blue);
  EXPECT_EQ(kv::colour_of(d70.record, kv::plane::gr), kv::colour::green);
  EXPECT_EQ(kv::colour_of(d70.record, kv::plane::gb), kv::colour::green);
  EXPECT_EQ(kv::colour_of(d70.record, kv::plane::b), kv::colour::red);

  // A CRW file: its size and the layout of its image, which this sample
  // (the heaps of a camera's file without most of its data) cannot give:
  // the library answers as the program does with -crw.
  kv::raw_file canon;
  ASSERT_EQ(kv::open_raw_file(dir.file("canon.crw").c_str(), &canon), 0);
  EXPECT_EQ(canon.record.format, kv::file_format::crw);
  EXPECT_EQ(canon.record.layout, kv::layout_kind::crw_compressed);
  EXPECT_EQ(canon.record.width, 3152u);
  EXPECT_EQ(canon.record.height, 2068u);
  const test::program_result r = test::run_kelvane({"-crw", "-r", "canon.crw"}, dir.path().string());
  std::vector<std::uint16_t> red(kv::output_area(canon.record, kv::plane::r).samples());
  // Opening succeeds because the record is complete; the gap shows when the image data is decoded.
  // The library returns 22 and the program prints the same number.
  EXPECT_EQ(kv::decode_to_buffer(canon, kv::plane::r, red.data(), red.size()), 22);
  EXPECT_EQ(r.out, "false No.22\n") << r;
}

TEST(library, opening_refusals_are_the_programs_numbers) {
  test::temp_dir dir;
  // A folder with a fitting name passes the check of the ending and fails when it is to be read,
  // with the number of a missing NEF.
  std::filesystem::create_directory(dir.path() / "folder.NEF");
  struct refusal_case {
    std::string path;
    int status;
  };
  // A missing file gives 101 for a NEF but 1 for a PEF or CRW. A name that fits no reader is
  // refused for its ending, whether or not the file exists.
  const refusal_case cases[] = {
      {dir.file("missing.NEF"), 101},
      {dir.file("missing.nef"), 101},
      {dir.file("missing.PEF"), 1},
      {dir.file("missing.CRW"), 1},
      {dir.file("folder.NEF"), 101},
      {dir.file("photo.Nef"), kv::status_bad_extension},
      {dir.file("photo.TIF"), kv::status_bad_extension},
      {"", kv::status_bad_extension},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.path);
    kv::raw_file file;
    // Put in beforehand so that the checks below can tell a record that was reset from one that
    // open_raw_file left alone.
    file.path = "left over";
    file.record.width = 7;
    EXPECT_EQ(kv::open_raw_file(c.path.c_str(), &file), c.status);
    EXPECT_TRUE(file.path.empty());
    EXPECT_EQ(file.record.width, 0u);
  }
  kv::raw_file file;
  // A null path is answered like an empty one, with a status and not a crash.
  EXPECT_EQ(kv::open_raw_file(nullptr, &file), kv::status_bad_extension);
}

TEST(library, a_relative_path_is_the_current_folders) {
  test::temp_dir dir;
  test::write_file(dir.file("rel.NEF"), test::build_small_nef(9).bytes);
  // The current folder belongs to the whole process, so it is kept here to be put back.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  kv::raw_file file;
  const int s = kv::open_raw_file("rel.NEF", &file);
  // Restored before the first ASSERT, which would leave the function at once and strand later
  // tests in a folder about to be deleted.
  std::filesystem::current_path(before);
  ASSERT_EQ(s, 0);
  // file.path holds UTF-8, so it goes through utf8_path before std::filesystem reads it.
  EXPECT_TRUE(std::filesystem::path(test::utf8_path(file.path)).is_absolute()) << file.path;
  // Decoding needs no current folder of its own: the path is kept whole.
  std::vector<std::uint16_t> samples(kv::output_area(file.record, kv::plane::gb).samples());
  // By now the current folder is a different one, so a path kept as "rel.NEF" would not be found.
  EXPECT_EQ(kv::decode_to_buffer(file, kv::plane::gb, samples.data(), samples.size()), 0);
}

TEST(library, plane_positions_and_colours) {
  struct position_case {
    kv::plane which;
    std::uint32_t row, column;
    kv::colour rggb, bggr;
  };
  // The whole mosaic begins at the first cell, so its position and colour are those of plane r.
  const position_case cases[] = {
      {kv::plane::r, 0, 0, kv::colour::red, kv::colour::blue},
      {kv::plane::gr, 0, 1, kv::colour::green, kv::colour::green},
      {kv::plane::gb, 1, 0, kv::colour::green, kv::colour::green},
      {kv::plane::b, 1, 1, kv::colour::blue, kv::colour::red},
      {kv::plane::whole_mosaic, 0, 0, kv::colour::red, kv::colour::blue},
  };
  kv::raw_record rggb;
  kv::raw_record bggr;
  // A fresh record is RGGB. Changing the two corner cells is enough for BGGR, since green sits in
  // the same two places in both.
  bggr.cfa[0][0] = kv::colour::blue;
  bggr.cfa[1][1] = kv::colour::red;
  for (const position_case& c : cases) {
    const kv::cell_position p = kv::position_of(c.which);
    EXPECT_EQ(p.row, c.row);
    EXPECT_EQ(p.column, c.column);
    EXPECT_EQ(kv::colour_of(rggb, c.which), c.rggb);
    EXPECT_EQ(kv::colour_of(bggr, c.which), c.bggr);
  }
  // Planes round down: 7 by 5 gives 3 by 2, and the last column and row belong to no plane. The
  // whole mosaic keeps them, 7 * 5 = 35 samples.
  kv::raw_record odd;
  odd.width = 7;
  odd.height = 5;
  EXPECT_EQ(kv::output_area(odd, kv::plane::r).width, 3u);
  EXPECT_EQ(kv::output_area(odd, kv::plane::r).height, 2u);
  EXPECT_EQ(kv::output_area(odd, kv::plane::whole_mosaic).samples(), 35u);
}

std::optional<kv::file_format> format_by_name(const std::string& name) {
  // Names shorter than three characters are taken whole; size() - 3 would wrap round to a huge
  // number for them and substr would throw.
  const std::string end = name.size() < 3 ? name : name.substr(name.size() - 3);
  if (end == "NEF" || end == "nef") return kv::file_format::nef;
  if (end == "PEF" || end == "pef") return kv::file_format::pef;
  if (end == "CRW" || end == "crw") return kv::file_format::crw;
  // Mixed case ends here too, so photo.Nef has no format and the tests that need one pass over it.
  return std::nullopt;
}

// What a decode of every plane gives: the status, then the samples.
std::vector<std::pair<int, std::vector<std::uint16_t>>> every_plane(const kv::raw_file& file) {
  std::vector<std::pair<int, std::vector<std::uint16_t>>> out;
  for (const plane_option& p : nef_planes) {
    std::vector<std::uint16_t> buffer(kv::output_area(file.record, p.which).samples());
    const int s = kv::decode_to_buffer(file, p.which, buffer.data(), buffer.size());
    // A failed decode adds its status and an empty list, so two roads count as equal without
    // comparing buffers that a refusal may have left half filled.
    out.emplace_back(s, s == 0 ? buffer : std::vector<std::uint16_t>{});
  }
  return out;
}

// The road on bytes in memory is the road on the same bytes in a file: the
// same statuses (cut, damaged and refused files too), records and samples,
// whether the bytes are copied or borrowed.
TEST(library, bytes_in_memory_go_the_road_of_the_same_file) {
  test::temp_dir dir;
  for (const file_case& c : every_kind_of_file()) {
    const std::optional<kv::file_format> format = format_by_name(c.name);
    // Missing files have no bytes to open, and open_bytes needs to be told the format, which a
    // name such as photo.Nef does not give.
    if (c.bytes.empty() || !format) continue;
    SCOPED_TRACE(c.what);
    test::write_file(dir.file(c.name), c.bytes);
    kv::raw_file from_path;
    const kv::status opened = kv::open_path(dir.file(c.name).c_str(), &from_path);
    // Shared ownership of the bytes. The borrowed case hands held over with the pointer, so the
    // raw_file can keep the bytes alive; the copied case passes no owner.
    auto held = std::make_shared<std::vector<std::uint8_t>>(c.bytes);
    for (const bool borrowed : {false, true}) {
      SCOPED_TRACE(borrowed ? "borrowed" : "copied");
      kv::raw_file from_bytes;
      const kv::status s = borrowed ? kv::open_bytes(held->data(), held->size(), *format, &from_bytes, held)
                                    : kv::open_bytes(c.bytes.data(), c.bytes.size(), *format, &from_bytes);
      // Number and stage are compared before the skip below, so files that fail to open are held
      // to the same refusal on both roads.
      EXPECT_EQ(s.number, opened.number);
      EXPECT_EQ(s.stage, opened.stage);
      // Checked for failed openings too: the caller named the format, and the record keeps it.
      EXPECT_EQ(from_bytes.record.format, *format);
      if (!opened.ok()) continue;
      // Bytes given without a name leave the path empty. This is the one field that differs from
      // the file's record on purpose.
      EXPECT_TRUE(from_bytes.path.empty());
      EXPECT_EQ(from_bytes.record.model, from_path.record.model);
      EXPECT_EQ(from_bytes.record.width, from_path.record.width);
      EXPECT_EQ(from_bytes.record.height, from_path.record.height);
      EXPECT_EQ(from_bytes.record.layout, from_path.record.layout);
      EXPECT_EQ(from_bytes.record.bits_per_sample, from_path.record.bits_per_sample);
      EXPECT_EQ(from_bytes.record.white_level, from_path.record.white_level);
      // Compares the status and samples of all five outputs, so files that open but cannot be
      // decoded are covered as well.
      EXPECT_EQ(every_plane(from_bytes), every_plane(from_path));
    }
  }
  // Nothing at all: the walk's refusal of an empty file.
  kv::raw_file empty;
  kv::raw_file empty_file;
  // An empty list here does make a file, one of no bytes, unlike the cases above where no bytes
  // meant no file.
  test::write_file(dir.file("empty.NEF"), {});
  EXPECT_EQ(kv::open_bytes(nullptr, 0, kv::file_format::nef, &empty).number,
            kv::open_path(dir.file("empty.NEF").c_str(), &empty_file).number);
}

// The program's TIFF from the library: the same bytes under the same name,
// the same statuses, from a path or from bytes that name the path.
TEST(library, write_tiff_writes_the_programs_file) {
  test::temp_dir lib_dir;
  // Both sides write the same output name. With a folder each, neither can overwrite the other's
  // file or be compared with itself.
  test::temp_dir program_dir;
  for (const file_case& c : every_kind_of_file()) {
    const std::optional<kv::file_format> format = format_by_name(c.name);
    if (c.bytes.empty() || !format) continue;
    test::write_file(lib_dir.file(c.name), c.bytes);
    test::write_file(program_dir.file(c.name), c.bytes);
    for (const plane_option& p : nef_planes) {
      for (const bool crw : {false, true}) {
        // CRW files run both with and without the option, since crw_images has to match what the
        // program does in each case. Other formats run once.
        if (crw && *format != kv::file_format::crw) continue;
        SCOPED_TRACE(std::string(c.what) + " " + p.option + (crw ? " -crw" : ""));
        const test::program_result r =
            crw ? test::run_kelvane({"-crw", p.option, c.name}, program_dir.path().string())
                : test::run_kelvane({p.option, c.name}, program_dir.path().string());
        const std::string tif = c.name + ".TIF";
        // Not every run leaves a TIFF. Whether one exists is itself part of what the library has
        // to match.
        const bool written = test::file_exists(program_dir.file(tif));
        const std::vector<std::uint8_t> expected = written ? test::read_file(program_dir.file(tif)) : std::vector<std::uint8_t>{};
        // Cleared before the next option, whose output would have this same name.
        std::filesystem::remove(program_dir.file(tif));
        for (const bool bytes : {false, true}) {
          kv::raw_file file;
          // The last argument gives the bytes a path. write_tiff takes its output name from it, so
          // both ways of opening lead to the same file.
          const kv::status opened = bytes ? kv::open_bytes(c.bytes.data(), c.bytes.size(), *format, &file, {},
                                                           lib_dir.file(c.name).c_str())
                                          : kv::open_path(lib_dir.file(c.name).c_str(), &file);
          kv::tiff_options options;
          options.which = p.which;
          options.crw_images = crw;
          // A failed opening goes straight on as the result, since the program also reports one
          // number for the whole run.
          const kv::status s = opened.ok() ? kv::write_tiff(file, options) : opened;
          const std::string refusal = "false No.";
          EXPECT_EQ(s.number, r.out.rfind(refusal, 0) == 0 ? std::stoi(r.out.substr(refusal.size())) : 0) << r;
          EXPECT_EQ(test::file_exists(lib_dir.file(tif)), written);
          if (written) {
            EXPECT_EQ(test::read_file(lib_dir.file(tif)), expected);
          }
          // Removed after each way of opening; otherwise the file written from the path could pass
          // for the one written from bytes.
          std::filesystem::remove(lib_dir.file(tif));
        }
      }
    }
  }
}

TEST(library, write_tiff_takes_the_output_name_as_the_program_does) {
  test::temp_dir dir;
  const std::vector<std::uint8_t> nef = compressed_nef(40, 20, true, 71).bytes;
  test::write_file(dir.file("a.NEF"), nef);
  // Whole mosaic, gain and output name are set together, and the library's options below repeat
  // each of them.
  const test::program_result r = test::run_kelvane({"-a", "-gain", "1.7", "-o", "prog.tif", "a.NEF"}, dir.path().string());
  ASSERT_EQ(r.exit_code, 0) << r;
  kv::raw_file file;
  ASSERT_TRUE(kv::open_bytes(nef.data(), nef.size(), kv::file_format::nef, &file).ok());
  kv::tiff_options options;
  options.which = kv::plane::whole_mosaic;
  options.gain = 1.7;
  // Bytes without a name go nowhere without an output name.
  const kv::status nowhere = kv::write_tiff(file, options);
  // The stage says that the file was opened and decoded as far as needed, and that writing is what
  // could not be done.
  EXPECT_EQ(nowhere.stage, kv::status_stage::write);
  EXPECT_NE(nowhere.number, 0);
  // output_name is a plain pointer into this string, so the string has to outlive the call to
  // write_tiff. The same goes for plain further down.
  const std::string out = dir.file("lib.tif");
  options.output_name = out.c_str();
  std::string written;
  ASSERT_TRUE(kv::write_tiff(file, options, &written).ok());
  // A name that already ends in .tif is kept as it is, small letters included.
  EXPECT_EQ(written, out);
  EXPECT_EQ(test::read_file(out), test::read_file(dir.file("prog.tif")));
  // A name without the ending gets it, as "-o" gives it.
  ASSERT_EQ(test::run_kelvane({"-r", "-o", "plain", "a.NEF"}, dir.path().string()).exit_code, 0);
  const std::string plain = dir.file("lib_plain");
  options.which = kv::plane::r;
  // The options are used again, so the gain goes back to 1.0 to match the program's run without
  // -gain.
  options.gain = 1.0;
  options.output_name = plain.c_str();
  ASSERT_TRUE(kv::write_tiff(file, options, &written).ok());
  EXPECT_EQ(written, plain + ".TIF");
  EXPECT_EQ(test::read_file(plain + ".TIF"), test::read_file(dir.file("plain.TIF")));
}

// Rows at a stride: each where the stride puts it, the gaps untouched; a
// stride below the width or a buffer short of the last row is refused with
// nothing written.
TEST(library, decode_into_a_buffer_with_a_row_stride) {
  test::temp_dir dir;
  test::write_file(dir.file("s.NEF"), compressed_nef(30, 14, false, 81).bytes);
  kv::raw_file file;
  ASSERT_EQ(kv::open_raw_file(dir.file("s.NEF").c_str(), &file), 0);
  for (const plane_option& p : nef_planes) {
    SCOPED_TRACE(p.option);
    const kv::sample_area area = kv::output_area(file.record, p.which);
    std::vector<std::uint16_t> packed(area.samples());
    ASSERT_EQ(kv::decode_to_buffer(file, p.which, packed.data(), packed.size()), 0);
    for (const std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      const std::size_t stride = area.width + extra;
      // The last row needs no gap after it. A 15 by 7 plane at stride 16 takes 6 * 16 + 15 = 111
      // samples, not 7 * 16 = 112.
      const std::size_t need = (area.height - 1) * stride + area.width;
      // Three samples more than the decode is told of, to catch a write past the end it was given.
      std::vector<std::uint16_t> strided(need + 3, 0xBEEF);
      ASSERT_EQ(kv::decode_to_buffer(file, p.which, strided.data(), need, 2, stride), 0);
      // Walks the gap after each row as well as the row itself. The test against size() ends the
      // last row's gap where the vector ends.
      for (std::uint32_t y = 0; y < area.height; ++y)
        for (std::size_t x = 0; x < stride && y * stride + x < strided.size(); ++x) {
          const std::uint16_t v = strided[y * stride + x];
          if (x < area.width)
            ASSERT_EQ(v, packed[std::size_t{y} * area.width + x]) << x << "," << y;
          else
            ASSERT_EQ(v, 0xBEEF) << x << "," << y;
        }
      std::vector<std::uint16_t> short_buffer(need, 0xBEEF);
      // One sample less than the last row needs. The whole buffer is checked afterwards, so the
      // refusal has to come before the first row is written.
      EXPECT_EQ(kv::decode_into(file, p.which, short_buffer.data(), need - 1, 1, stride).stage,
                kv::status_stage::too_large);
      EXPECT_EQ(short_buffer, std::vector<std::uint16_t>(need, 0xBEEF));
    }
    // Twice the room needed, so the stride below the width is the one thing left to refuse.
    std::vector<std::uint16_t> narrow(packed.size() * 2);
    EXPECT_EQ(kv::decode_into(file, p.which, narrow.data(), narrow.size(), 1, area.width - 1).stage,
              kv::status_stage::too_large);
  }
}

// The depth and largest value each layout gives.
TEST(library, the_record_holds_the_depth_and_white_level) {
  test::temp_dir dir;
  std::vector<std::uint8_t> words14;
  {
    test::nef_layout layout;
    layout.width = 8;
    layout.height = 4;
    layout.bits_per_sample = 14;
    // 32 samples for 8 by 4, each 9000: more than the 4095 of 12 bits and within the 16383 of 14.
    layout.data = words_of(std::vector<std::uint16_t>(32, 9000), false);
    words14 = test::build_nef(layout).bytes;
  }
  test::compressed_nef_plan plan;
  plan.width = 32;
  plan.height = 8;
  plan.samples = std::vector<std::uint16_t>(256, 3);
  plan.curve = test::camera_curve();
  // A compressed NEF's samples pass through its curve, so its white level is the curve's largest
  // entry and not the 4095 of the depth.
  const std::uint16_t curve_max = *std::max_element(plan.curve.begin(), plan.curve.end());
  std::vector<file_case> cases = every_kind_of_file();
  cases.push_back({"16-bit words, 14 bits", "w14.NEF", words14});
  cases.push_back({"compressed, camera curve", "curve.NEF", test::build_compressed_nef(plan).bytes});
  {
    test::crw_file_plan crw;
    crw.width = 64;
    crw.height = 24;
    crw.samples = test::make_camera_scene(crw.width, crw.height, 91, 40);
    for (std::uint16_t& v : crw.samples) v = static_cast<std::uint16_t>(v % 1024);
    cases.push_back({"CRW, 10 bits", "ten.crw", test::build_crw_file(crw).bytes});
    crw.low_bits = true;
    crw.big_endian = true;
    crw.coding.table_set = 2;
    // Turns the 10-bit values into 12-bit ones with both low bits set: 0 becomes 3, and 1023
    // becomes 1023 * 4 + 3 = 4095, the top of the range.
    for (std::uint16_t& v : crw.samples) v = static_cast<std::uint16_t>(v * 4 + 3);
    cases.push_back({"CRW, 12 bits", "twelve.CRW", test::build_crw_file(crw).bytes});
  }
  struct depth_case {
    const char* name;
    unsigned bits;
    std::uint32_t white_level;
  };
  // Apart from the curve, the white level is 2 to the power of bits, less 1: 10 gives 1023, 12
  // gives 4095, 14 gives 16383. A 12-bit file stored as words still has 4095, whatever its words
  // could hold. Without a layout both fields are 0.
  const depth_case depths[] = {
      {"packed.NEF", 12, 4095},   {"words.NEF", 12, 4095},    {"w14.NEF", 14, 16383},
      {"curve.NEF", 12, curve_max}, {"IMGP0001.PEF", 12, 4095}, {"IMGP0004.PEF", 12, 4095},
      {"IMGP0005.PEF", 14, 16383}, {"ten.crw", 10, 1023},  {"twelve.CRW", 12, 4095},
      {"jpeg.NEF", 0, 0},
  };
  for (const depth_case& d : depths) {
    SCOPED_TRACE(d.name);
    // Looked up by name, so cases can be added or moved in the list without shifting this table.
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const file_case& f) { return f.name == d.name; });
    ASSERT_NE(c, cases.end());
    test::write_file(dir.file(d.name), c->bytes);
    kv::raw_file file;
    ASSERT_TRUE(kv::open_path(dir.file(d.name).c_str(), &file).ok());
    EXPECT_EQ(file.record.bits_per_sample, d.bits);
    EXPECT_EQ(file.record.white_level, d.white_level);
    if (d.bits == 0) continue;
    // No decoded sample is above it.
    std::vector<std::uint16_t> mosaic(kv::output_area(file.record, kv::plane::whole_mosaic).samples());
    ASSERT_EQ(kv::decode_to_buffer(file, kv::plane::whole_mosaic, mosaic.data(), mosaic.size()), 0);
    // An upper bound, not an equality: a scene need not contain the brightest value its file could
    // hold.
    EXPECT_LE(*std::max_element(mosaic.begin(), mosaic.end()), d.white_level);
  }
}

// A status read on its own: its stage and text, the format kept on failure.
TEST(library, statuses_say_their_stage) {
  test::temp_dir dir;
  struct stage_case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    kv::status_stage stage;
    // A 0 here means that the table does not fix the number; the stage is still checked, and so is
    // that the number is not 0.
    int number;
  };
  std::vector<std::uint8_t> cut = compressed_nef(64, 48, true, 10).bytes;
  cut.resize(cut.size() - 900);
  test::nef_layout jpeg;
  jpeg.compression = 6;
  jpeg.data.assign(64, 0x55);
  const stage_case cases[] = {
      {"missing.PEF", {}, kv::status_stage::open, 1},
      {"text.NEF", {'h', 'i'}, kv::status_stage::walk, 0},
      {"cut.NEF", cut, kv::status_stage::decode, 0},
      {"jpeg.NEF", test::build_nef(jpeg).bytes, kv::status_stage::layout, 208},
      {"photo.TIF", {}, kv::status_stage::name, kv::status_bad_extension},
  };
  for (const stage_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) test::write_file(dir.file(c.name), c.bytes);
    kv::raw_file file;
    kv::status s = kv::open_path(dir.file(c.name).c_str(), &file);
    // Some of these files open and fail later. Decoding goes on from a good opening, so s ends as
    // the status of the first step that refused.
    if (s.ok()) {
      std::vector<std::uint16_t> buffer(kv::output_area(file.record, kv::plane::r).samples());
      s = kv::decode_into(file, kv::plane::r, buffer.data(), buffer.size());
    }
    EXPECT_EQ(s.stage, c.stage);
    if (c.number != 0) {
      EXPECT_EQ(s.number, c.number);
    }
    // Each case has to fail somewhere. This also guards the rows whose number is left open.
    EXPECT_NE(s.number, 0);
    EXPECT_GT(std::strlen(kv::status_text(s)), 0u);
    // PEF is a useful case for this, because the format of the built and default files elsewhere
    // is NEF, and a format lost on failure could look right by chance.
    if (c.name.ends_with("PEF")) {
      EXPECT_EQ(s.format, kv::file_format::pef);
    }
  }
  // A status made with no arguments stands for success, and its text says so.
  EXPECT_STREQ(kv::status_text(kv::status{}), "converted");
  // The string and the three numbers are separate macros; this fails if one is changed without the
  // other.
  EXPECT_STREQ(KELVANE_VERSION_STRING, (std::to_string(KELVANE_VERSION_MAJOR) + "." +
                                        std::to_string(KELVANE_VERSION_MINOR) + "." +
                                        std::to_string(KELVANE_VERSION_PATCH)).c_str());
}

// A caller's rows that stop after some: no row follows the stop.
class stopping_rows final : public kv::row_sink {
 public:
  explicit stopping_rows(std::uint32_t stop_after) : stop_after_(stop_after) {}
  // Keeps each row it is given, even past the stop, so a decoder that goes on too long shows in
  // the row count.
  void put_row(std::uint32_t y, const std::uint16_t* samples, std::uint32_t count) override {
    if (y != rows) in_order = false;
    ++rows;
    got.insert(got.end(), samples, samples + count);
  }
  // Answers from the count of rows received, so it turns true once row number stop_after_ has
  // arrived and stays true from then on.
  bool stop() override { return rows >= stop_after_; }
  std::uint32_t rows = 0;
  bool in_order = true;
  std::vector<std::uint16_t> got;

 private:
  std::uint32_t stop_after_;
};

// A sink that stops: exactly the rows before its stop, the first ones of the
// image, status_stopped; on one thread or several, for every decoder; and the
// next decode of the same file goes through whole.
TEST(library, a_sink_stops_the_decode) {
  test::temp_dir dir;
  struct image_case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  test::crw_file_plan crw;
  crw.width = 64;
  crw.height = 24;
  crw.samples = test::make_camera_scene(64, 24, 95, 40);
  // The plan's low_bits is left at its default, so the samples are kept within 10 bits.
  for (std::uint16_t& v : crw.samples) v = static_cast<std::uint16_t>(v % 1024);
  const image_case cases[] = {
      {"p.NEF", uncompressed_nef(50, 30, false, true, 91).bytes},
      {"w.NEF", uncompressed_nef(50, 30, true, false, 92).bytes},
      {"big.NEF", compressed_nef(1030, 1026, false, 93).bytes},
      {"h.PEF", test::build_pef_huffman(test::pef_huffman_plan{}, test::pef_scene(40, 20, 14, 94), 40, 20, 14,
                                        test::camera_pef_codes(14))
                    .bytes},
      {"p.PEF", test::build_pef(true, 40, 20, test::pack_12bit(test::make_camera_scene(40, 20, 96, 40)))},
      {"c.CRW", test::build_crw_file(crw).bytes},
  };
  for (const image_case& c : cases) {
    test::write_file(dir.file(c.name), c.bytes);
    kv::raw_file file;
    ASSERT_EQ(kv::open_raw_file(dir.file(c.name).c_str(), &file), 0) << c.name;
    const kv::sample_area area = kv::output_area(file.record, kv::plane::whole_mosaic);
    std::vector<std::uint16_t> whole(area.samples());
    // Decoded whole first, as the reference for both the rows before a stop and the decode after
    // it.
    ASSERT_EQ(kv::decode_to_buffer(file, kv::plane::whole_mosaic, whole.data(), whole.size()), 0) << c.name;
    // For a 30-row image these are 1, 15 and 30. The last asks to stop once the whole image has
    // been delivered, and that too has to be reported as stopped and not as converted.
    for (const std::uint32_t after : {1u, area.height / 2, area.height}) {
      for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(c.name + " after " + std::to_string(after) + " rows, threads " + std::to_string(threads));
        stopping_rows rows(after);
        const kv::status s = kv::decode_rows(file, kv::plane::whole_mosaic, rows, threads);
        EXPECT_EQ(s.number, kv::status_stopped);
        EXPECT_EQ(s.stage, kv::status_stage::stopped);
        EXPECT_STRNE(kv::status_text(s), "");
        // An exact count: with several threads, rows decoded ahead of the stop must not reach the
        // sink.
        EXPECT_EQ(rows.rows, after);
        EXPECT_TRUE(rows.in_order);
        // Compares as many samples as were received with the start of the whole image.
        EXPECT_TRUE(std::equal(rows.got.begin(), rows.got.end(), whole.begin()));
        std::vector<std::uint16_t> again(area.samples());
        // Uses the same raw_file and thread count as the stopped run, so anything that run left
        // behind would show here as a failure or a changed sample.
        ASSERT_EQ(kv::decode_to_buffer(file, kv::plane::whole_mosaic, again.data(), again.size(), threads), 0);
        EXPECT_EQ(again, whole);
      }
    }
  }
}

}  // namespace
}  // namespace kelvane
