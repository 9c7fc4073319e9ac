// The one description of each format and each decoder kind, trait by trait,
// and the road on bytes in memory against the road on the same bytes in a
// file.
#include "core/format_traits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container/input_file.h"
#include "core/convert.h"
#include "core/road.h"
#include "core/status_table.h"
#include "decode/decode_raw.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"

namespace kelvane {
namespace {

// What one format is expected to answer, one row per format. The rows are filled by position, so a
// new field must go into each row at the same place.
struct format_case {
  raw_format format;
  const char* name;
  const char* endings[2];
  bool converted;             // without "-crw"
  bool takes_output_name;     // "-o" names a single run's output
  bool whole_mosaic_is_a_plane;
  bool report_from_own_records;
  int empty_walk;             // the walk's status on a file of no bytes
  // The printed numbers of the road's own stops.
  int cannot_open, empty_image, unsupported, too_large_before_layout;
  int walk_16, decode_6, write_1;  // a walk's 16, a decoder's 6, the writer's 1
};

// The rows must keep the order of format_table, as the test pairs them by index. The numbers show
// how a stop is printed: for NEF a walk's 16 becomes 116 and a decoder's 6 becomes 206, while PEF
// and CRW print both unchanged.
const format_case formats[] = {
    {raw_format::nef, "NEF", {"NEF", "nef"}, true, true, false, false, 2, 101, 201, 208, 205, 116, 206, 301},
    {raw_format::pef, "PEF", {"PEF", "pef"}, true, false, true, false, 2, 1, 1, 5, 2, 16, 6, 101},
    {raw_format::crw, "CRW", {"CRW", "crw"}, false, true, false, true, 2, 1, 20, 20, 21, 16, 6, 101},
};

// Makes the result of a road that stopped at this stage without running one. A test that needs a
// decoder kind sets it afterwards.
road_result stopped_at(road_stage stage, int status = 0) {
  road_result r;
  r.stage = stage;
  r.status = status;
  return r;
}

TEST(format_traits, every_format_has_each_trait_it_is_known_by) {
  std::size_t count = 0;
  const format_traits* table = format_table(&count);
  // An assertion that ends the test, because the loop indexes formats with the table's count.
  ASSERT_EQ(count, std::size(formats));
  for (std::size_t i = 0; i < count; ++i) {
    const format_case& c = formats[i];
    const format_traits& t = traits_of(c.format);
    SCOPED_TRACE(c.name);
    // Compares addresses: traits_of must hand out the table's own entry, not a second description
    // that could drift from it.
    EXPECT_EQ(&t, &table[i]);
    EXPECT_EQ(t.format, c.format);
    EXPECT_STREQ(t.name, c.name);
    EXPECT_STREQ(t.endings[0], c.endings[0]);
    EXPECT_STREQ(t.endings[1], c.endings[1]);
    EXPECT_EQ(format_converts(t, false), c.converted);
    EXPECT_TRUE(format_converts(t, true));
    EXPECT_EQ(t.takes_output_name, c.takes_output_name);
    EXPECT_EQ(t.whole_mosaic_is_a_plane, c.whole_mosaic_is_a_plane);
    EXPECT_EQ(t.report_fields != nullptr, c.report_from_own_records);

    // "-a" gives the whole mosaic, or a plane where the format writes one.
    const plane_geometry all = t.geometry(20, 10, plane_all);
    EXPECT_EQ(all.out_width, c.whole_mosaic_is_a_plane ? 10u : 20u);
    EXPECT_EQ(all.out_height, c.whole_mosaic_is_a_plane ? 5u : 10u);

    // A null pointer with size 0 is a file without bytes; the walk must return its status without
    // reading.
    input_file empty;
    empty.open_memory(nullptr, 0);
    raw_image_info info;
    EXPECT_EQ(t.walk(empty, &info), c.empty_walk);

    // The same stop has a different number in each format's scheme: failing to open prints 101 for
    // NEF and 1 for PEF and CRW.
    EXPECT_EQ(printed_status(c.format, stopped_at(road_stage::open)), c.cannot_open);
    EXPECT_EQ(printed_status(c.format, stopped_at(road_stage::size)), c.empty_image);
    EXPECT_EQ(printed_status(c.format, stopped_at(road_stage::layout)), c.unsupported);
    EXPECT_EQ(printed_status(c.format, stopped_at(road_stage::too_large)), c.too_large_before_layout);
    EXPECT_EQ(printed_status(c.format, stopped_at(road_stage::walk, 16)), c.walk_16);
    EXPECT_EQ(printed_status(c.format, stopped_at(road_stage::decode, 6)), c.decode_6);
    EXPECT_EQ(printed_status(c.format, stopped_at(road_stage::write, 1)), c.write_1);
    EXPECT_EQ(printed_status(c.format, stopped_at(road_stage::done)), 0);
  }
}

TEST(format_traits, a_name_chooses_its_format_by_its_last_three_characters) {
  const struct {
    const char* name;
    raw_format format;
  } cases[] = {
      {"a.NEF", raw_format::nef}, {"a.nef", raw_format::nef}, {"NEF", raw_format::nef},
      {"b.PEF", raw_format::pef}, {"b.pef", raw_format::pef}, {"c.CRW", raw_format::crw},
      {"c.crw", raw_format::crw}, {"d.Nef", raw_format::none}, {"d.NEFX", raw_format::none},
      {"d.TIF", raw_format::none}, {"", raw_format::none},    {"EF", raw_format::none},
      {"x.nEF", raw_format::none}, {"crw.NEF", raw_format::nef},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both functions must agree on each name, so that the command line and the conversion cannot
    // differ about a file.
    EXPECT_EQ(choose_format(c.name), c.format);
    EXPECT_EQ(choose_road(c.name), c.format);
  }
}

struct kind_case {
  raw_kind kind;
  const char* name;
  unsigned bits;         // from a layout of 14-bit NEF data and 14-bit PEF codes
  bool data_adds_bits;
  bool curve_white_level;
  raw_format format;
  int too_large;         // printed, once the layout is known
};

// Paired with kind_table by index, so the order matters. The last number depends on the kind, not
// just the format: running out of room prints 202 for packed NEF data but 205 for compressed.
const kind_case kinds[] = {
    {raw_kind::nef_packed_12, "nef_packed_12", 12, false, false, raw_format::nef, 202},
    {raw_kind::nef_words, "nef_words", 14, false, false, raw_format::nef, 202},
    {raw_kind::nef_compressed, "nef_compressed", 14, false, true, raw_format::nef, 205},
    {raw_kind::pef_packed, "pef_packed", 12, false, false, raw_format::pef, 2},
    {raw_kind::pef_huffman, "pef_huffman", 14, false, false, raw_format::pef, 2},
    {raw_kind::crw_compressed, "crw_compressed", 10, true, false, raw_format::crw, 21},
};

TEST(format_traits, every_decoder_kind_has_its_name_depth_and_memory_number) {
  std::size_t count = 0;
  const kind_traits* table = kind_table(&count);
  ASSERT_EQ(count, std::size(kinds));
  // A layout of 14 bits for each format that says its depth.
  raw_layout nef_layout;
  // Both layouts say 14 bits, yet the packed kinds must still answer 12, which shows that their
  // depth does not come from the layout.
  nef_layout.nef().bits = 14;
  raw_layout pef_layout;
  pef_layout.pef().bits = 14;
  const raw_layout crw_layout_of_format;
  for (std::size_t i = 0; i < count; ++i) {
    const kind_case& c = kinds[i];
    SCOPED_TRACE(c.name);
    const raw_layout& layout = c.format == raw_format::nef   ? nef_layout
                               : c.format == raw_format::pef ? pef_layout
                                                             : crw_layout_of_format;
    const kind_traits& k = traits_of(c.kind);
    EXPECT_EQ(&k, &table[i]);
    EXPECT_EQ(k.kind, c.kind);
    EXPECT_STREQ(k.name, c.name);
    EXPECT_EQ(k.sample_bits(layout), c.bits);
    EXPECT_EQ(k.extra_bits != nullptr, c.data_adds_bits);
    EXPECT_EQ(k.white_level != nullptr, c.curve_white_level);
    // Once the kind is known, its own number is printed; without it the format's number for a stop
    // before the layout applies.
    road_result r = stopped_at(road_stage::too_large);
    r.kind = c.kind;
    r.kind_known = true;
    EXPECT_EQ(printed_status(c.format, r), c.too_large);
  }
}

// A layout no decoder reads is an error, never a success.
TEST(format_traits, a_kind_no_decoder_reads_is_refused) {
  raw_layout layout;
  layout.kind = static_cast<raw_kind>(200);
  layout.width = 4;
  layout.height = 4;
  // Size and data are usable, 64 bytes for 16 samples, so the refusal can come from the kind
  // alone.
  input_file file;
  const std::uint8_t bytes[64] = {};
  file.open_memory(bytes, sizeof bytes);
  test::collecting_sink sink(test::whole_mosaic_of(4, 4));
  EXPECT_EQ(decode_raw(file, layout, decode_tuning{}, sink), decode_unknown_kind);
}

// The road gives the same status, report and output bytes whether the
// input's bytes are in a file or in memory, whole or cut short.
TEST(format_traits, the_road_on_bytes_in_memory_answers_as_on_the_file) {
  test::crw_file_plan crw;
  crw.width = 64;
  crw.height = 24;
  // The remainder keeps samples within 10 bits, 0 to 1023; for i = 147, 1029 gives 5.
  for (std::uint16_t i = 0; i < 64 * 24; ++i) crw.samples.push_back(static_cast<std::uint16_t>(i * 7 % 1024));
  const struct {
    const char* name;
    raw_format format;
    std::vector<std::uint8_t> bytes;
    bool crw_images;
  } inputs[] = {
      {"a.NEF", raw_format::nef, test::build_small_nef(3).bytes, false},
      {"b.PEF", raw_format::pef, test::build_pef(false, 8, 4, std::vector<std::uint8_t>(48, 0x5a)), false},
      {"c.CRW", raw_format::crw, test::build_crw_file(crw).bytes, true},
      {"d.CRW", raw_format::crw, test::build_crw_file(crw).bytes, false},
  };
  int outputs = 0;
  for (const auto& in : inputs) {
    // Whole, without the last five bytes, cut in half, and seven bytes long, so that the two roads
    // are compared at stops in different stages.
    for (std::size_t keep : {in.bytes.size(), in.bytes.size() - 5, in.bytes.size() / 2, std::size_t{7}}) {
      SCOPED_TRACE(std::string(in.name) + " cut to " + std::to_string(keep));
      const std::vector<std::uint8_t> bytes(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(keep));
      output_options options;
      options.plane_selector = plane_all;
      options.crw_images = in.crw_images;

      // Each run has a folder of its own, so one run's output cannot be taken for the other's.
      test::temp_dir on_disk;
      const std::string path = on_disk.file(in.name);
      test::write_file(path, bytes);
      raw_image_info file_info;
      const road_result from_file = run_road(path.c_str(), in.format, &file_info, &options, 1.0);
      const std::vector<std::string> file_names = test::folder_names(on_disk.path());
      const std::vector<std::uint8_t> file_output =
          test::file_exists(path + ".TIF") ? test::read_file(path + ".TIF") : std::vector<std::uint8_t>{};

      test::temp_dir in_memory;
      // No input file is written under this name; it decides where the output goes, next to it
      // with ".TIF" added.
      const std::string named = in_memory.file(in.name);
      input_file memory;
      memory.open_memory(bytes.data(), bytes.size());
      raw_image_info memory_info;
      const road_result from_memory =
          run_road_on_to_tiff(memory, named.c_str(), in.format, &memory_info, &options, 1.0);

      EXPECT_EQ(printed_status(in.format, from_memory), printed_status(in.format, from_file));
      EXPECT_EQ(from_memory.stage, from_file.stage);
      EXPECT_EQ(from_memory.status, from_file.status);
      EXPECT_STREQ(memory_info.model, file_info.model);
      EXPECT_EQ(memory_info.width, file_info.width);
      EXPECT_EQ(memory_info.height, file_info.height);
      EXPECT_EQ(memory_info.data_offset, file_info.data_offset);
      // The folder of the file run holds the input besides any output.
      std::vector<std::string> memory_names = test::folder_names(in_memory.path());
      // The memory run has no input on disk, so its name is added before comparing. It goes in
      // front because it is the beginning of the output's name and sorts before it.
      memory_names.insert(memory_names.begin(), in.name);
      EXPECT_EQ(memory_names, file_names);
      // An output made by just one of the runs has already failed the comparison of folder names;
      // here the bytes are compared.
      if (test::file_exists(named + ".TIF")) {
        EXPECT_EQ(test::read_file(named + ".TIF"), file_output);
        ++outputs;
      }
    }
  }
  // Without this count the test would also pass if both roads refused each input and wrote
  // nothing.
  EXPECT_GE(outputs, 3);  // the whole NEF, PEF and CRW with -crw at least
}

}  // namespace
}  // namespace kelvane
