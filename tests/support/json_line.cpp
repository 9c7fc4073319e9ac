/*
 * Reads one line of text as a flat JSON object and fills a map with its members. parse_json_line
 * drives a reader, a cursor over the line whose methods each consume one piece and move at past
 * it. When a piece is wrong, the first message recorded travels back through false returns to the
 * caller's error string. Arrays and nested objects have no reading method, so a value that begins
 * with a bracket or brace ends as a bad number.
 */
#include "tests/support/json_line.h"

#include <cstdint>

namespace kelvane::test {

namespace {

struct reader {
  const std::string& s;
  std::size_t at = 0;
  std::string error;

  bool fail(const std::string& what) {
    // Keeps the first message, so a caller that fails in turn cannot replace the more exact
    // position. The constant false lets callers write return fail(...) or ok = r.fail(...).
    if (error.empty()) error = what + " at byte " + std::to_string(at);
    return false;
  }
  void skip_space() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  }
  bool take(char c) {
    // Blanks are passed even when c does not follow, so after a failed take another character can
    // be tried, as with the comma and the closing brace.
    skip_space();
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  static void put_utf8(std::uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(std::uint32_t* v) {
    *v = 0;
    for (int i = 0; i < 4; ++i, ++at) {
      if (at >= s.size()) return fail("a cut \\u escape");
      const char c = s[at];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return fail("a bad \\u escape");
      *v = *v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }
  // One UTF-8 character of the raw text, checked.
  bool raw_char(std::string* out) {
    const auto b = static_cast<unsigned char>(s[at]);
    // The lead byte gives the length; 0x80 to 0xC1 and those above 0xF4 give 0, since they begin
    // no valid character.
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return fail("a byte that is not UTF-8");
    for (std::size_t i = 1; i < n; ++i)
      if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return fail("a byte that is not UTF-8");
    out->append(s, at, n);
    at += n;
    return true;
  }
  // Appends to out without clearing it, so callers pass an empty string. On success at stands just
  // past the closing quote.
  bool string(std::string* out) {
    skip_space();
    if (at >= s.size() || s[at] != '"') return fail("no string");
    ++at;
    for (;;) {
      if (at >= s.size()) return fail("an unended string");
      const char c = s[at];
      if (c == '"') {
        ++at;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail("a raw control character");
      if (c != '\\') {
        if (!raw_char(out)) return false;
        continue;
      }
      ++at;
      if (at >= s.size()) return fail("a cut escape");
      const char e = s[at++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (at + 1 >= s.size() || s[at] != '\\' || s[at + 1] != 'u') return fail("a lone surrogate");
            at += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return fail("a lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("a lone surrogate");
          }
          put_utf8(cp, out);
          break;
        }
        default: return fail("an unknown escape");
      }
    }
  }
  bool value(json_value* v) {
    skip_space();
    if (at >= s.size()) return fail("no value");
    if (s[at] == '"') {
      v->kind = json_value::type::string;
      return string(&v->text);
    }
    for (const char* word : {"true", "false", "null"}) {
      const std::string w = word;
      // compare shortens its range at the end of s, so a cut word simply differs. What follows a
      // matched word is not checked here: truex passes, then fails in parse_json_line for lack of
      // a comma or brace.
      if (s.compare(at, w.size(), w) == 0) {
        at += w.size();
        v->kind = w == "null" ? json_value::type::null : json_value::type::boolean;
        v->text = w == "null" ? "" : w;
        return true;
      }
    }
    const std::size_t from = at;
    if (at < s.size() && s[at] == '-') ++at;
    const std::size_t digits = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // digits stands after the minus sign, so 0 and -0 pass while 01, -01 and a lone minus are
    // refused.
    if (at == digits || (s[digits] == '0' && at - digits > 1)) return fail("a bad number");
    if (at < s.size() && s[at] == '.') {
      ++at;
      const std::size_t f = at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      if (at == f) return fail("a bad number");
    }
    v->kind = json_value::type::number;
    v->text = s.substr(from, at - from);
    return true;
  }
};

}  // namespace

bool parse_json_line(const std::string& line, std::map<std::string, json_value>* members, std::string* error) {
  members->clear();
  reader r{line, 0, std::string()};
  bool ok = r.take('{');
  if (!ok) r.fail("no object");
  if (ok && !r.take('}')) {
    for (;;) {
      std::string name;
      json_value v;
      if (!r.string(&name)) {
        ok = false;
        break;
      }
      if (!r.take(':')) {
        ok = r.fail("no colon");
        break;
      }
      if (!r.value(&v)) {
        ok = false;
        break;
      }
      // emplace does not overwrite, so false means the name was already read. Names are compared
      // decoded, whatever escapes spelled them.
      if (!members->emplace(name, v).second) {
        ok = r.fail("a member twice");
        break;
      }
      if (r.take(',')) continue;
      if (r.take('}')) break;
      ok = r.fail("neither a comma nor a closing brace");
      break;
    }
  }
  if (ok) {
    r.skip_space();
    if (r.at != line.size()) ok = r.fail("text after the object");
  }
  // On failure members keeps what was read before it; on success *error is left as it was.
  if (!ok && error != nullptr) *error = r.error;
  return ok;
}

}  // namespace kelvane::test
