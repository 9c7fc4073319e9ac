/*
 * Converts names between UTF-8 and UTF-16 and makes text fit for a terminal or console. The
 * functions that need whole characters share one decoder, next_code_point, which lets an encoded
 * surrogate through, and its callers decide what that means: utf8_to_utf16 keeps a lone one, while
 * next_shown_character and console_units treat its bytes as malformed. No state lasts between
 * calls; a position passed in and out carries the progress.
 */
#include "platform/text.h"

#include <cerrno>

namespace kelvane {

namespace {

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Does not refuse surrogates: U+D800 takes the three-byte branch and becomes ED A0 80, which is
// how a lone unit survives the trip through UTF-8.
void append_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One code point (or lone surrogate) from text at *pos; false when the bytes
// there are not a well-formed sequence.
bool next_code_point(std::string_view text, std::size_t* pos, char32_t* out) {
  // *pos must be less than text.size(). On failure neither *pos nor *out has changed, so a caller
  // can step over the bad byte itself.
  const unsigned char lead = static_cast<unsigned char>(text[*pos]);
  std::size_t extra = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    *out = lead;
    ++*pos;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07, least = 0x10000;
  } else {
    return false;  // a continuation byte, an over-long two-byte lead, or past U+10FFFF
  }
  // The sequence needs extra + 1 bytes: a two-byte lead as the last byte leaves 1 <= 1 and fails
  // before anything past the end is read.
  if (text.size() - *pos <= extra) return false;
  for (std::size_t i = 1; i <= extra; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[*pos + i]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  // least catches over-long forms the lead byte does not show: E0 80 80 gives 0, below 0x800. The
  // upper bound catches F4 90 80 80, which gives 0x110000.
  if (c < least || c > 0x10FFFF) return false;
  *pos += extra + 1;
  *out = c;
  return true;
}

// The characters that reorder or hide the text around them on a terminal
// (the bidirectional marks, embeddings, overrides and isolates, and the
// Arabic letter mark): a name holding them could show as another name.
bool is_direction_or_invisible_format(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_utf8(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00), &out);
      ++i;
    } else {
      append_utf8(u, &out);  // lone surrogates too
    }
  }
  return out;
}

bool utf8_to_utf16(std::string_view text, std::u16string* out) {
  out->clear();
  out->reserve(text.size());
  bool after_lone_high = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    // ED A0 BD ED B8 80 would give the units D83D DE00, which utf16_to_utf8 writes as F0 9F 98 80.
    // Refusing the six-byte form keeps one text for one name.
    if (!next_code_point(text, &pos, &c) || (after_lone_high && is_low_surrogate(c))) {
      out->clear();
      return false;
    }
    after_lone_high = is_high_surrogate(c);
    if (c >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    // A four-byte lead stands for a surrogate pair, so "a" followed by F0 9F 98 80 counts 1 + 2 =
    // 3.
    units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

shown_character next_shown_character(std::string_view text, std::size_t pos) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, lead >= 0x20 && lead != 0x7F};
  std::size_t end = pos;
  char32_t c = 0;
  if (!next_code_point(text, &end, &c) || is_high_surrogate(c) || is_low_surrogate(c)) return {1, false};
  return {end - pos, c > 0x9F && !is_direction_or_invisible_format(c)};
}

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const shown_character s = next_shown_character(text, pos);
    if (s.printable)
      out.append(text.substr(pos, s.length));
    else
      out += '?';
    pos += s.length;
  }
  return out;
}

std::u16string console_units(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    const std::size_t at = pos;
    if (!next_code_point(text, &pos, &c) || is_high_surrogate(c) || is_low_surrogate(c)) {
      out.push_back(u'\uFFFD');
      // Counts from at, since decoding a surrogate has already moved pos past three bytes.
      pos = at + 1;
    } else if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

#ifdef _WIN32
// path must not be null. The units are copied one to one, as wchar_t holds one UTF-16 unit on
// Windows.
bool wide_name(const char* path, std::wstring* out) {
  std::u16string units;
  if (!utf8_to_utf16(path, &units)) {
    errno = ENOENT;
    return false;
  }
  out->assign(units.begin(), units.end());
  return true;
}
#endif

}  // namespace kelvane
