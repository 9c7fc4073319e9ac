#pragma once
// Names between the program (UTF-8 text) and Windows (UTF-16 units).
// Windows names may hold a lone surrogate; it is carried as the three bytes
// its unit would take, so every name converts back to exactly its own units
// and no two names ever give the same text.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

std::string utf16_to_utf8(std::u16string_view units);

// False, with out empty, when text is not such UTF-8 (a stray or missing
// continuation byte, an over-long form, a value past U+10FFFF, or a pair of
// surrogates written one by one, which has a form of its own).
bool utf8_to_utf16(std::string_view text, std::u16string* out);

// The UTF-16 units of well-formed text (any text: lead bytes are counted).
std::size_t utf16_length(std::string_view text);

// One character of text as a terminal is shown it, from text[pos]: length
// is the bytes it takes; printable is false for a control character (C0,
// DEL, and C1 written as U+0080 to U+009F), for a character that changes
// the direction of the text around it or is an invisible mark of direction
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), and for a
// byte that is not part
// of well-formed UTF-8 (a stray or missing continuation byte, an over-long
// form, a surrogate, a value past U+10FFFF), which is then one byte alone.
struct shown_character {
  std::size_t length;
  bool printable;
};
shown_character next_shown_character(std::string_view text, std::size_t pos);

// text with every character that is not printable (above) shown as one '?':
// a name or a model is then always one line of valid UTF-8 that sends no
// control to a terminal and shows in the order it is written.
std::string printable_text(std::string_view text);

// The UTF-16 units of text for a console's wide call: each character of
// well-formed UTF-8 as itself, each byte that is not part of one as
// U+FFFD.
std::u16string console_units(std::string_view text);

#ifdef _WIN32
// The program's UTF-8 name as the wide calls take it. A name that is not
// such text names no file: false, with errno ENOENT.
bool wide_name(const char* path, std::wstring* out);
#endif

}  // namespace kelvane
