// The one status table: every failure's number and its words, and the
// words the program's reason lines take from it.
#include "core/status_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "cli/command_line.h"
#include "tests/support/files.h"

namespace kelvane {
namespace {

raw_format format_of_input(status_input input) {
  switch (input) {
    case status_input::pef: return raw_format::pef;
    case status_input::crw: return raw_format::crw;
    default: return raw_format::nef;
  }
}

road_result result_of(const status_entry& e) {
  road_result r;
  r.stage = e.stage;
  r.status = e.status;
  if (e.kind != any_kind) {
    r.kind = static_cast<raw_kind>(e.kind);
    r.kind_known = true;
  }
  return r;
}

// Each entry's number is the one the road's result prints, and its words
// are the ones a reason line gives for that result.
TEST(status_table, every_entry_is_the_number_its_stage_prints_with_its_words) {
  std::size_t count = 0;
  const status_entry* entries = status_entries(&count);
  ASSERT_GT(count, 60u);
  std::set<std::pair<int, std::string>> seen;  // (input, number+words)
  for (std::size_t i = 0; i < count; ++i) {
    const status_entry& e = entries[i];
    SCOPED_TRACE(testing::Message() << "entry " << i << ": " << e.number << " " << e.words);
    ASSERT_NE(e.words, nullptr);
    EXPECT_GT(std::string(e.words).size(), 10u);
    if (e.input == status_input::any) continue;
    EXPECT_TRUE(seen.insert({static_cast<int>(e.input) * 1000 + static_cast<int>(e.stage) * 100 + e.status,
                             std::to_string(e.kind)})
                    .second)
        << "one failure, two entries";
    const raw_format format = format_of_input(e.input);
    EXPECT_EQ(printed_status(format, result_of(e)), e.number);
    EXPECT_STREQ(status_words(format, result_of(e)), e.words);
    // By number, the words include the entry's own.
    EXPECT_NE(status_words(format, e.number).find(e.words), std::string::npos);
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
      EXPECT_FALSE(status_words(p.format, n).empty());
    }
  for (const raw_format f : {raw_format::nef, raw_format::pef, raw_format::crw}) {
    EXPECT_EQ(status_words(f, status_bad_extension), "the name ends in none of NEF, nef, PEF, pef, CRW, crw");
    EXPECT_EQ(status_words(f, status_path_too_long), "a path is longer than the system takes");
    EXPECT_EQ(status_words(f, 0), "");
  }
  EXPECT_EQ(status_words(raw_format::nef, 1), "");  // a PEF's and a CRW's number only
}

// One number for different failures: the road's result tells them apart,
// the number alone gives the words of each.
TEST(status_table, one_number_of_several_failures) {
  road_result open;
  open.stage = road_stage::open;
  road_result size;
  size.stage = road_stage::size;
  EXPECT_STREQ(status_words(raw_format::pef, open), "the input cannot be opened, or is not a file");
  EXPECT_STREQ(status_words(raw_format::pef, size), "the raw image has no width or no height");
  EXPECT_EQ(status_words(raw_format::pef, 1),
            "the input cannot be opened, or is not a file; or the raw image has no width or no height");

  road_result short_data;
  short_data.stage = road_stage::decode;
  short_data.status = 6;
  short_data.kind_known = true;
  short_data.kind = raw_kind::nef_packed_12;
  road_result broken = short_data;
  broken.kind = raw_kind::nef_compressed;
  EXPECT_STREQ(status_words(raw_format::nef, short_data), "the file ends before its image data");
  EXPECT_STREQ(status_words(raw_format::nef, broken),
               "the compressed data is damaged: a broken length code, or a value outside the sample depth");
  EXPECT_EQ(printed_status(raw_format::nef, short_data), printed_status(raw_format::nef, broken));

  road_result cannot_create;
  cannot_create.stage = road_stage::write;
  cannot_create.status = 1;
  EXPECT_STREQ(status_words(raw_format::nef, cannot_create), "the output cannot be created");
  EXPECT_STREQ(status_words(raw_format::crw, cannot_create), "the output cannot be created");
}

// docs/statuses.md lists every entry's words.
TEST(status_table, every_entry_is_in_the_documented_table) {
  const std::string page = test::read_text(std::string(KELVANE_SOURCE_DIR) + "/docs/statuses.md");
  ASSERT_FALSE(page.empty());
  std::size_t count = 0;
  const status_entry* entries = status_entries(&count);
  for (std::size_t i = 0; i < count; ++i)
    EXPECT_NE(page.find(std::string("| ") + entries[i].words + " |"), std::string::npos) << entries[i].words;
}

}  // namespace
}  // namespace kelvane
