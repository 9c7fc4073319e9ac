// The one status table: every failure's number and its words, and the
// words the program's reason lines take from it.
#include "core/status_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "cli/command_line.h"
#include "container/crw_reader.h"
#include "container/tiff_walk.h"
#include "decode/crw_decode.h"
#include "decode/nef_compressed.h"
#include "decode/nef_unpack.h"
#include "decode/pef_huffman.h"
#include "decode/pef_packed.h"
#include "tiff_out/plane_output.h"
#include "tests/support/files.h"

namespace kelvane {
namespace {

// Gives the format an entry's result is looked up under. The default serves NEF entries; an entry
// for any input would land there too, so the caller has to skip those before it asks.
raw_format format_of_input(status_input input) {
  switch (input) {
    case status_input::pef: return raw_format::pef;
    case status_input::crw: return raw_format::crw;
    default: return raw_format::nef;
  }
}

// Rebuilds from an entry the result that should lead back to it, so that a lookup with this result
// can be compared with the entry itself. Stage and status are copied as they stand.
road_result result_of(const status_entry& e) {
  road_result r;
  r.stage = e.stage;
  r.status = e.status;
  // any_kind marks an entry that holds whatever the decoder and is no raw_kind, so it is not cast.
  // Such an entry is looked up with the kind fields at their defaults, as for a failure met before
  // the layout is known.
  if (e.kind != any_kind) {
    r.kind = static_cast<raw_kind>(e.kind);
    // Set together with kind: the value alone does not say that a decoder was chosen.
    r.kind_known = true;
  }
  return r;
}

// Each entry's number is the one the road's result prints, and its words
// are the ones a reason line gives for that result.
TEST(status_table, every_entry_is_the_number_its_stage_prints_with_its_words) {
  std::size_t count = 0;
  const status_entry* entries = status_entries(&count);
  // Keeps the loop below from passing on an empty or badly shortened table, where it would have
  // little or nothing to check.
  ASSERT_GT(count, 60u);
  std::set<std::pair<int, std::string>> seen;  // (input, number+words)
  for (std::size_t i = 0; i < count; ++i) {
    const status_entry& e = entries[i];
    SCOPED_TRACE(testing::Message() << "entry " << i << ": " << e.number << " " << e.words);
    // Fatal, because the next line builds a std::string from the pointer, which must not be null.
    ASSERT_NE(e.words, nullptr);
    EXPECT_GT(std::string(e.words).size(), 10u);
    // An entry for any input names no single format to look it up under, so only its words are
    // checked. Without this skip format_of_input would take it for a NEF's.
    if (e.input == status_input::any) continue;
    // The key is input, stage and status packed into one number, with the kind beside it: input 1,
    // stage 4, status 6 gives 1406. This stays unique while a status is below 100 and a stage
    // below 10; past that, two different failures could share a key and be reported as duplicates.
    // The printed number is left out of the key on purpose of the table: several failures may
    // share one, as a PEF's open and size both print 1.
    EXPECT_TRUE(seen.insert({static_cast<int>(e.input) * 1000 + static_cast<int>(e.stage) * 100 + e.status,
                             std::to_string(e.kind)})
                    .second)
        << "one failure, two entries";
    const raw_format format = format_of_input(e.input);
    // A round trip through the lookup. If another entry matched this result first, with a
    // different number or other words, this line or the next would show it, so the two also guard
    // the order of the entries.
    EXPECT_EQ(printed_status(format, result_of(e)), e.number);
    EXPECT_STREQ(status_words(format, result_of(e)), e.words);
    // By number, the words include the entry's own.
    EXPECT_NE(status_words(format, e.number).find(e.words), std::string::npos);
  }
}

// Every stage and status of every format, by its decoder kind where the
// kind tells statuses apart: the number printed. A decoder kind's entry comes
// before the stage's general one (a NEF's memory that runs out: 202 for the
// uncompressed decoders, 205 for the compressed one and before the layout is
// known); a status no entry lists prints by its stage's rule.
TEST(status_table, every_stage_and_status_prints_its_number) {
  // Kinds are held as ints in the cases so that any_kind, which is no raw_kind, can stand in the
  // same column as the real ones.
  constexpr int none = any_kind;
  constexpr int packed = static_cast<int>(raw_kind::nef_packed_12);
  constexpr int words = static_cast<int>(raw_kind::nef_words);
  constexpr int compressed = static_cast<int>(raw_kind::nef_compressed);
  constexpr int pef_packed = static_cast<int>(raw_kind::pef_packed);
  constexpr int pef_huffman = static_cast<int>(raw_kind::pef_huffman);
  constexpr int crw = static_cast<int>(raw_kind::crw_compressed);
  // The first four fields make up the result to look up, the last two are what is expected of it.
  // The unlisted rows show the stage's rule at work: decode status 6 with no kind prints 206 for a
  // NEF and 6 for a PEF.
  const struct {
    raw_format format;
    road_stage stage;
    int status;
    int kind;
    int number;
    // Needed beside the number, since an entry and the rule can agree: pef_short_data prints 4
    // both with pef_packed, from an entry, and with no kind, from the rule.
    bool listed;  // an entry holds it (else the stage's rule gives the number)
  } cases[] = {
      {raw_format::nef, road_stage::done, 0, none, 0, false},
      {raw_format::nef, road_stage::open, 0, none, 101, true},
      {raw_format::nef, road_stage::walk, walk_short_header, none, 102, true},
      {raw_format::nef, road_stage::walk, walk_no_entry_count, none, 103, true},
      {raw_format::nef, road_stage::walk, walk_short_entry, none, 104, true},
      {raw_format::nef, road_stage::walk, walk_next_seek_failed, none, 105, true},
      {raw_format::nef, road_stage::walk, walk_no_next_offset, none, 106, true},
      {raw_format::nef, road_stage::walk, walk_bad_byte_order, none, 110, true},
      {raw_format::nef, road_stage::walk, walk_exif_seek_failed, none, 111, true},
      {raw_format::nef, road_stage::walk, walk_maker_note_seek_failed, none, 112, true},
      {raw_format::nef, road_stage::walk, walk_sub_ifd_seek_failed, none, 113, true},
      {raw_format::nef, road_stage::walk, walk_first_seek_failed, none, 114, true},
      {raw_format::nef, road_stage::walk, walk_curve_seek_failed, none, 115, true},
      {raw_format::nef, road_stage::walk, walk_runaway, none, 116, true},
      {raw_format::nef, road_stage::walk, walk_cannot_open, none, 101, false},
      {raw_format::nef, road_stage::size, 0, none, 201, true},
      {raw_format::nef, road_stage::too_large, 0, none, 205, true},
      {raw_format::nef, road_stage::too_large, 0, packed, 202, true},
      {raw_format::nef, road_stage::too_large, 0, words, 202, true},
      {raw_format::nef, road_stage::too_large, 0, compressed, 205, true},
      {raw_format::nef, road_stage::decode, unpack_too_large, packed, 202, true},
      {raw_format::nef, road_stage::decode, unpack_too_large, words, 202, true},
      {raw_format::nef, road_stage::decode, unpack_short_data, packed, 206, true},
      {raw_format::nef, road_stage::decode, unpack_short_data, words, 206, true},
      {raw_format::nef, road_stage::decode, nef_short_stream, compressed, 204, true},
      {raw_format::nef, road_stage::decode, nef_too_large, compressed, 205, true},
      {raw_format::nef, road_stage::decode, nef_bad_length_code, compressed, 206, true},
      {raw_format::nef, road_stage::decode, nef_incomplete, compressed, 207, true},
      {raw_format::nef, road_stage::decode, 6, none, 206, false},
      {raw_format::nef, road_stage::layout, 0, none, 208, true},
      {raw_format::nef, road_stage::write, write_cannot_create, none, 301, true},
      {raw_format::nef, road_stage::write, write_failed, none, 302, true},
      {raw_format::nef, road_stage::write, write_empty_plane, none, 303, true},
      {raw_format::pef, road_stage::open, 0, none, 1, true},
      {raw_format::pef, road_stage::size, 0, none, 1, true},
      {raw_format::pef, road_stage::walk, walk_short_header, none, 2, true},
      {raw_format::pef, road_stage::walk, walk_no_entry_count, none, 3, true},
      {raw_format::pef, road_stage::walk, walk_short_entry, none, 4, true},
      {raw_format::pef, road_stage::walk, walk_next_seek_failed, none, 5, true},
      {raw_format::pef, road_stage::walk, walk_no_next_offset, none, 6, true},
      {raw_format::pef, road_stage::walk, walk_bad_byte_order, none, 10, true},
      {raw_format::pef, road_stage::walk, walk_exif_seek_failed, none, 11, true},
      {raw_format::pef, road_stage::walk, walk_maker_note_seek_failed, none, 12, true},
      {raw_format::pef, road_stage::walk, walk_sub_ifd_seek_failed, none, 13, true},
      {raw_format::pef, road_stage::walk, walk_first_seek_failed, none, 14, true},
      {raw_format::pef, road_stage::walk, walk_curve_seek_failed, none, 15, true},
      {raw_format::pef, road_stage::walk, walk_runaway, none, 16, true},
      {raw_format::pef, road_stage::too_large, 0, none, 2, true},
      {raw_format::pef, road_stage::too_large, 0, pef_packed, 2, true},
      {raw_format::pef, road_stage::too_large, 0, pef_huffman, 2, true},
      {raw_format::pef, road_stage::decode, pef_too_large, pef_packed, 2, true},
      {raw_format::pef, road_stage::decode, pef_huffman_too_large, pef_huffman, 2, true},
      {raw_format::pef, road_stage::decode, pef_short_data, pef_packed, 4, true},
      {raw_format::pef, road_stage::decode, pef_bad_stream, pef_huffman, 16, true},
      {raw_format::pef, road_stage::decode, pef_stream_ends, pef_huffman, 17, true},
      {raw_format::pef, road_stage::decode, pef_short_data, none, 4, false},
      {raw_format::pef, road_stage::decode, 6, none, 6, false},
      {raw_format::pef, road_stage::layout, 0, none, 5, true},
      {raw_format::pef, road_stage::write, write_cannot_create, none, 101, true},
      {raw_format::pef, road_stage::write, write_failed, none, 102, true},
      {raw_format::pef, road_stage::write, write_empty_plane, none, 103, true},
      {raw_format::crw, road_stage::open, 0, none, 1, true},
      {raw_format::crw, road_stage::walk, crw_bad_byte_order, none, 2, true},
      {raw_format::crw, road_stage::walk, crw_bad_signature, none, 3, true},
      {raw_format::crw, road_stage::walk, crw_root_table_outside, none, 11, true},
      {raw_format::crw, road_stage::walk, crw_records_past_end, none, 12, true},
      {raw_format::crw, road_stage::walk, crw_heaps_runaway, none, 13, true},
      {raw_format::crw, road_stage::walk, crw_no_sensor_size, none, 14, true},
      {raw_format::crw, road_stage::walk, 16, none, 16, false},
      {raw_format::crw, road_stage::size, 0, none, 20, false},
      {raw_format::crw, road_stage::layout, 0, none, 20, true},
      {raw_format::crw, road_stage::too_large, 0, none, 21, true},
      {raw_format::crw, road_stage::too_large, 0, crw, 21, true},
      {raw_format::crw, road_stage::decode, crw_not_readable, crw, 20, true},
      {raw_format::crw, road_stage::decode, crw_too_large, crw, 21, true},
      {raw_format::crw, road_stage::decode, crw_data_ends, crw, 22, true},
      {raw_format::crw, road_stage::decode, crw_bad_stream, crw, 23, true},
      {raw_format::crw, road_stage::write, write_cannot_create, none, 101, true},
      {raw_format::crw, road_stage::write, write_failed, none, 102, true},
      {raw_format::crw, road_stage::write, write_empty_plane, none, 103, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.format) << " stage " << static_cast<int>(c.stage)
                                    << " status " << c.status << " kind " << c.kind);
    road_result r;
    r.stage = c.stage;
    r.status = c.status;
    // A row without a kind leaves kind_known alone, which is what makes a NEF's too_large print
    // 205 there and 202 with a packed kind.
    if (c.kind != none) {
      r.kind = static_cast<raw_kind>(c.kind);
      r.kind_known = true;
    }
    EXPECT_EQ(printed_status(c.format, r), c.number);
    const status_entry* e = find_status_entry(c.format, r);
    // Fails both ways: when a listed failure loses its entry, even if the rule still gives the
    // right number, and when an entry appears for a failure meant to go by the rule.
    EXPECT_EQ(e != nullptr, c.listed);
    // The check above does not stop the test, so a missing entry must not be followed here; for
    // unlisted rows null is the expected answer.
    if (e != nullptr) {
      EXPECT_EQ(e->number, c.number);
      EXPECT_EQ(e->stage, c.stage);
      // A general entry may serve a result of a known kind, but another kind's entry may not. For
      // a row with no kind only a general entry passes, as none is any_kind itself.
      EXPECT_TRUE(e->kind == any_kind || e->kind == c.kind);
    }
  }
}

// Every number a file can print has words: each stage's statuses as the
// readers, decoders and the writer give them.
TEST(status_table, every_number_a_conversion_prints_has_words) {
  const struct {
    raw_format format;
    std::vector<int> numbers;
  } printed[] = {
      {raw_format::nef, {101, 102, 103, 104, 105, 106, 110, 111, 112, 113, 114, 115, 116, 201, 202, 204, 205, 206, 207,
                         208, 301, 302, 303}},
      {raw_format::pef, {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16, 17, 101, 102, 103}},
      {raw_format::crw, {1, 2, 3, 11, 12, 13, 20, 21, 22, 23, 101, 102, 103}},
  };
  for (const auto& p : printed)
    for (const int n : p.numbers) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(p.format) << " " << n);
      // Asked by number, status_words gives a string that is empty when the format has no words
      // for that number, so emptiness is the failure looked for.
      EXPECT_FALSE(status_words(p.format, n).empty());
    }
  // These two failures concern the name or the path and not the image, so the words must be the
  // same whichever format is asked.
  for (const raw_format f : {raw_format::nef, raw_format::pef, raw_format::crw}) {
    EXPECT_EQ(status_words(f, status_bad_extension), "the name ends in none of NEF, nef, PEF, pef, CRW, crw");
    EXPECT_EQ(status_words(f, status_path_too_long), "a path is longer than the system takes");
    // 0 is what the done stage prints; it is no failure and so has no words.
    EXPECT_EQ(status_words(f, 0), "");
  }
  // The lookup by number stays within the format asked, so the words of a PEF's 1 must not turn up
  // for a NEF.
  EXPECT_EQ(status_words(raw_format::nef, 1), "");  // a PEF's and a CRW's number only
}

// One number for different failures: the road's result tells them apart,
// the number alone gives the words of each.
TEST(status_table, one_number_of_several_failures) {
  // Both results print 1 for a PEF and carry the default status, so the stage alone has to choose
  // the words.
  road_result open;
  open.stage = road_stage::open;
  road_result size;
  size.stage = road_stage::size;
  EXPECT_STREQ(status_words(raw_format::pef, open), "the input cannot be opened, or is not a file");
  EXPECT_STREQ(status_words(raw_format::pef, size), "the raw image has no width or no height");
  // By number alone both texts come back, joined by "; or ", with the open failure first.
  EXPECT_EQ(status_words(raw_format::pef, 1),
            "the input cannot be opened, or is not a file; or the raw image has no width or no height");

  // Here stage and status are equal and only the decoder kind differs. Without a known kind,
  // status 6 would match no entry at all and print 206 by the stage's rule.
  road_result short_data;
  short_data.stage = road_stage::decode;
  short_data.status = 6;
  short_data.kind_known = true;
  short_data.kind = raw_kind::nef_packed_12;
  // Copied from the first result so that the kind is the one difference between them.
  road_result broken = short_data;
  broken.kind = raw_kind::nef_compressed;
  EXPECT_STREQ(status_words(raw_format::nef, short_data), "the file ends before its image data");
  EXPECT_STREQ(status_words(raw_format::nef, broken),
               "the compressed data is damaged: a broken length code, or a value outside the sample depth");
  // Both print 206, which is why a reason line needs the whole result and not just its number.
  EXPECT_EQ(printed_status(raw_format::nef, short_data), printed_status(raw_format::nef, broken));

  // Failing to create the output prints 301 for a NEF and 101 for a CRW, yet the words are the
  // same. No kind is set, since writing does not depend on the decoder.
  road_result cannot_create;
  cannot_create.stage = road_stage::write;
  cannot_create.status = 1;
  EXPECT_STREQ(status_words(raw_format::nef, cannot_create), "the output cannot be created");
  EXPECT_STREQ(status_words(raw_format::crw, cannot_create), "the output cannot be created");
}

// docs/statuses.md lists every entry's words.
TEST(status_table, every_entry_is_in_the_documented_table) {
  // The path is built from the source directory, so the test does not depend on where it is run
  // but does need the source tree in place.
  const std::string page = test::read_text(std::string(KELVANE_SOURCE_DIR) + "/docs/statuses.md");
  // With an empty page every search below would fail; stopping here leaves one clear failure.
  ASSERT_FALSE(page.empty());
  std::size_t count = 0;
  const status_entry* entries = status_entries(&count);
  // The entries for any input are included this time. The words must fill a whole table cell, with
  // one space on either side, so a reworded entry or a padded cell in the page fails; change both
  // together.
  for (std::size_t i = 0; i < count; ++i)
    EXPECT_NE(page.find(std::string("| ") + entries[i].words + " |"), std::string::npos) << entries[i].words;
}

}  // namespace
}  // namespace kelvane
