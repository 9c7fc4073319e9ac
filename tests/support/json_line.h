#pragma once
// A strict reader of one flat JSON object (string, number, true, false and
// null values), for the lines the program prints with --info.
#include <map>
#include <string>

namespace kelvane::test {

struct json_value {
  enum class type { string, number, boolean, null } kind = type::null;
  std::string text;  // a string decoded to UTF-8; a number or a boolean as written
};

// The object's members, or false (with *error saying where) when line is
// not exactly one such object: bad escapes, raw control characters, bytes
// that are not UTF-8, a member twice, anything after the closing brace.
bool parse_json_line(const std::string& line, std::map<std::string, json_value>* members, std::string* error);

}  // namespace kelvane::test
