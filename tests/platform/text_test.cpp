#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

TEST(names_between_utf8_and_utf16, convert_both_ways) {
  // A lone surrogate takes the three-byte form its value would have, so 0xD800 is ED A0 80. The
  // literal before "b" is split because a hex escape would take the "b" as another digit.
  const struct {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"ASCII", "DSC_0001.NEF", u"DSC_0001.NEF"},
      {"Greek omega beside O", "\xCE\xA9.NEF", u"\u03A9.NEF"},
      {"Cyrillic folder", "C:\\\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE", u"C:\\\u0424\u043E\u0442\u043E"},
      {"CJK", "\xE5\x86\x99\xE7\x9C\x9F.NEF", u"\u5199\u771F.NEF"},
      {"accents", "caf\xC3\xA9 na\xC3\xAFve", u"caf\u00E9 na\u00EFve"},
      {"beyond the basic plane", "\xF0\x9F\x93\xB7", u"\U0001F4F7"},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"empty", "", u""},
      // Lone surrogates, which Windows names may hold, keep their own form.
      {"lone high surrogate", "a\xED\xA0\x80" "b", std::u16string{u'a', char16_t(0xD800), u'b'}},
      {"lone low surrogate", "\xED\xBF\xBF", std::u16string{char16_t(0xDFFF)}},
      {"low before high", "\xED\xB0\x80\xED\xA0\x80", std::u16string{char16_t(0xDC00), char16_t(0xD800)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
    std::u16string back;
    EXPECT_TRUE(utf8_to_utf16(c.utf8, &back));
    EXPECT_EQ(back, c.utf16);
    // The length is counted from the UTF-8 text and must agree with the conversion: the four bytes
    // F0 9F 93 B7 are two units, the three bytes of a lone surrogate one.
    EXPECT_EQ(utf16_length(c.utf8), c.utf16.size());
  }
}

TEST(names_between_utf8_and_utf16, refuse_text_that_is_not_utf8) {
  // Over-long forms spell a character in more bytes than it needs: C0 AF, E0 80 AF and F0 80 80 AF
  // would all be a slash. F4 90 80 80 would be 0x110000, one past the last code point.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"stray continuation byte", "a\x80"},
      {"missing continuation", "\xCE"},
      {"lead then ASCII", "\xE5\x86Z"},
      {"over-long slash", "\xC0\xAF"},
      {"over-long three bytes", "\xE0\x80\xAF"},
      {"over-long four bytes", "\xF0\x80\x80\xAF"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead F5", "\xF5\x80\x80\x80"},
      {"byte FF", "\xFF"},
      // A pair written as two surrogates would name the same file as its
      // four-byte form.
      {"pair as two surrogates", "\xED\xA0\xBD\xED\xB3\xB7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled beforehand, to show that a refusal clears the output and leaves no partly converted
    // name.
    std::u16string out = u"junk";
    EXPECT_FALSE(utf8_to_utf16(c.text, &out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(names_between_utf8_and_utf16, every_unit_round_trips) {
  // Every single unit, and every unit after a high surrogate.
  for (char32_t u = 0; u <= 0xFFFF; ++u) {
    const std::u16string one{char16_t(u)};
    std::u16string back;
    ASSERT_TRUE(utf8_to_utf16(utf16_to_utf8(one), &back)) << static_cast<unsigned>(u);
    ASSERT_EQ(back, one) << static_cast<unsigned>(u);
    // When u is 0xDC00 to 0xDFFF the two units form a pair and travel as one four-byte character;
    // with DFFF that is U+10FFFF. Any other u leaves 0xDBFF alone, in its three-byte form.
    const std::u16string after_high{char16_t(0xDBFF), char16_t(u)};
    ASSERT_TRUE(utf8_to_utf16(utf16_to_utf8(after_high), &back)) << static_cast<unsigned>(u);
    ASSERT_EQ(back, after_high) << static_cast<unsigned>(u);
  }
}

// A console's wide call gets each character as itself and each stray byte
// as U+FFFD, so nothing that is not a name's own character is shown.
TEST(console_units, of_utf8_and_stray_bytes) {
  // Unlike the name conversion, this one treats a lone surrogate as stray bytes: ED A0 80 gives
  // three U+FFFD, one for each byte.
  const struct {
    std::string text;
    std::u16string units;
  } cases[] = {
      {"DSC_0001.NEF\n", u"DSC_0001.NEF\n"},
      {"\xCE\xA9.NEF", u"\u03A9.NEF"},
      {"\xE5\x86\x99", u"\u5199"},
      {"\xF0\x9F\x93\xB7", u"\U0001F4F7"},
      {"a\xFF" "b", u"a\uFFFD" "b"},
      {"\xC3", u"\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(console_units(c.text), c.units);
}

TEST(printable_text, shows_one_question_mark_per_control_or_stray_byte) {
  EXPECT_EQ(printable_text("ok \xCE\xA9"), "ok \xCE\xA9");
  // Eight bytes give six marks: tab, newline and 7F one each, the two-byte controls C2 80 and C2
  // 85 one each, and the stray FF one.
  EXPECT_EQ(printable_text(std::string("\t\n\x7F\xC2\x80\xC2\x85\xFF", 8)), "?????" "?");
  // The length is in bytes, so a two-byte control is passed over whole and a stray byte alone.
  const shown_character c1 = next_shown_character("\xC2\x85", 0);
  EXPECT_EQ(c1.length, 2u);
  EXPECT_FALSE(c1.printable);
  const shown_character stray = next_shown_character("\xFF", 0);
  EXPECT_EQ(stray.length, 1u);
  EXPECT_FALSE(stray.printable);
}

// The marks that turn or hide the direction of text show as '?', each one
// character of its own; their neighbours, and the characters just outside
// their ranges, show as they are.
TEST(printable_text, shows_direction_marks_as_question_marks) {
  const struct {
    char32_t c;
    bool shown;
  } cases[] = {
      {0x061C, false}, {0x200E, false}, {0x200F, false}, {0x202A, false}, {0x202B, false}, {0x202C, false},
      {0x202D, false}, {0x202E, false}, {0x2066, false}, {0x2067, false}, {0x2068, false}, {0x2069, false},
      {0x061B, true},  {0x061D, true},  {0x200D, true},  {0x2010, true},  {0x2029, true},  {0x202F, true},
      {0x2065, true},  {0x206A, true},  {0x00E9, true},
  };
  for (const auto& c : cases) {
    std::u16string unit(1, static_cast<char16_t>(c.c));
    const std::string mark = utf16_to_utf8(unit);
    SCOPED_TRACE(::testing::Message() << std::hex << static_cast<unsigned>(c.c));
    const shown_character s = next_shown_character(mark, 0);
    EXPECT_EQ(s.length, mark.size());
    EXPECT_EQ(s.printable, c.shown);
    EXPECT_EQ(printable_text("a" + mark + "b"), c.shown ? "a" + mark + "b" : std::string("a?b"));
  }
  // A name that would show reversed: "PEF.exe" read backwards.
  EXPECT_EQ(printable_text("/photos/\xE2\x80\xAE" "FEP.exe.PEF"), "/photos/?FEP.exe.PEF");
}

}  // namespace
}  // namespace kelvane
