// The --info line: JSON strings escaped so that any path or model reads
// back as the text it was, and the fields in their documented order.
#include "cli/info_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "tests/support/json_line.h"

namespace kelvane {
namespace {

// Feeds hand-written text and records to json_string and info_json and compares the result with
// the exact JSON expected, so a change of field order, spacing or escape shows at once. Escaped
// strings also go back through parse_json_line, which shows that they mean the right text and not
// just that they look right. That check is worth no more than the parser itself, so the last test
// holds the parser to refusing broken input.
TEST(info_json, strings_are_escaped_and_read_back) {
  const struct {
    // A std::string and not a char pointer, because one case holds a NUL byte: built with length 5
    // it keeps the x after the NUL, where a C string would end at "nul".
    std::string text;
    std::string json;
    std::string read_back;
  } cases[] = {
      {"plain.NEF", "\"plain.NEF\"", "plain.NEF"},
      {"a \"quoted\" name", "\"a \\\"quoted\\\" name\"", "a \"quoted\" name"},
      {"C:\\photos\\a.NEF", "\"C:\\\\photos\\\\a.NEF\"", "C:\\photos\\a.NEF"},
      {"new\nline\ttab\r", "\"new\\nline\\ttab\\r\"", "new\nline\ttab\r"},
      {std::string("nul\0x", 5), "\"nul\\u0000x\"", std::string("nul\0x", 5)},
      {"\x1b[2J\x7f", "\"\\u001b[2J\\u007f\"", "\x1b[2J\x7f"},
      {"\b\f", "\"\\b\\f\"", "\b\f"},
      {"\xce\xa9.NEF \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7", "\"\xce\xa9.NEF \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7\"",
       "\xce\xa9.NEF \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\"", "\xe2\x80\xa8\xe2\x80\xa9"},
      // Bytes that are not well-formed UTF-8, each U+FFFD: a stray
      // continuation byte, a cut sequence, an overlong form, a surrogate,
      // past U+10FFFF, a byte no sequence begins with.
      {"a\x80z", "\"a\\ufffdz\"", "a\xef\xbf\xbdz"},
      {"\xe5\x86", "\"\\ufffd\\ufffd\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xff", "\"\\ufffd\"", "\xef\xbf\xbd"},
      {"", "\"\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string json = json_string(c.text);
    EXPECT_EQ(json, c.json);
    std::map<std::string, test::json_value> members;
    std::string error;
    // json_string returns its own quotes, so just the braces and the key are added here. A failed
    // parse ends the test, since members["v"] would then create an empty value and blur the cause.
    ASSERT_TRUE(test::parse_json_line("{\"v\":" + json + "}", &members, &error)) << error;
    // Differs from the input for malformed UTF-8 alone: the 3 bytes of "a\x80z" come back as 5,
    // with EF BF BD in the middle.
    EXPECT_EQ(members["v"].text, c.read_back);
  }
}

TEST(info_json, fields_in_order_with_null_for_what_is_not_known) {
  info_record refused;
  refused.path = "/p/missing.NEF";
  // The format field is left at its default, which the expected text shows as NEF.
  refused.format_known = true;
  refused.status = 101;
  EXPECT_EQ(info_json(refused),
            "{\"path\":\"/p/missing.NEF\",\"format\":\"NEF\",\"status\":101,\"model\":null,\"width\":null,"
            "\"height\":null,\"data_offset\":null,\"kind\":null,\"bits_per_sample\":null,\"cfa\":null,"
            "\"cfa_recorded\":null}");

  info_record read;
  read.path = "a.PEF";
  read.format = raw_format::pef;
  read.format_known = true;
  read.record_read = true;
  read.info.width = 3008;
  read.info.height = 2008;
  // JSON has no hexadecimal numbers, so 0x1234 has to come out as 4660.
  read.info.data_offset = 0x1234;
  std::snprintf(read.info.model, sizeof read.info.model, "PENTAX K10D");
  read.info.has_cfa_pattern = true;
  // Colour codes in row order, 0 red, 1 green and 2 blue, so 2, 1, 1, 0 reads BGGR.
  const std::uint8_t bggr[4] = {2, 1, 1, 0};
  std::memcpy(read.info.cfa_pattern, bggr, 4);
  read.kind_known = true;
  read.kind = raw_kind::pef_huffman;
  read.bits_per_sample = 14;
  EXPECT_EQ(info_json(read),
            "{\"path\":\"a.PEF\",\"format\":\"PEF\",\"status\":0,\"model\":\"PENTAX K10D\",\"width\":3008,"
            "\"height\":2008,\"data_offset\":4660,\"kind\":\"pef_huffman\",\"bits_per_sample\":14,\"cfa\":\"BGGR\","
            "\"cfa_recorded\":true}");

  info_record no_name;  // a name that chose no reader
  no_name.path = "x.TIF";
  no_name.status = 16777201;
  // Looks for the two neighbouring fields alone, comma included, so the rest of the line can
  // change without touching this check.
  EXPECT_NE(info_json(no_name).find("\"format\":null,\"status\":16777201,"), std::string::npos);
}

TEST(json_line, refuses_what_is_not_one_flat_object) {
  std::map<std::string, test::json_value> members;
  // Each string breaks one rule, among them a cut object, text after the brace, a raw control
  // byte, a leading zero, a repeated key and half a surrogate pair.
  for (const std::string bad : {"", "{", "{\"a\":1", "{\"a\":1}x", "{\"a\":\"\x01\"}", "{\"a\":\"\\x\"}",
                                "{\"a\":01}", "{\"a\":1,\"a\":2}", "{\"a\":\"\xff\"}", "{\"a\":\"\\ud800\"}", "[1]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(test::parse_json_line(bad, &members, nullptr));
  }
  // The escaped pair d83d, dcf7 joins to U+1F4F7, which is the four UTF-8 bytes expected for "d".
  ASSERT_TRUE(test::parse_json_line("{\"a\":-1.5,\"b\":true,\"c\":null,\"d\":\"\\ud83d\\udcf7\"}", &members, nullptr));
  // A number keeps its spelling as text, so no rounding can enter the comparison.
  EXPECT_EQ(members["a"].text, "-1.5");
  EXPECT_EQ(members["b"].kind, test::json_value::type::boolean);
  EXPECT_EQ(members["c"].kind, test::json_value::type::null);
  EXPECT_EQ(members["d"].text, "\xf0\x9f\x93\xb7");
}

}  // namespace
}  // namespace kelvane
