/*
 * Describes inputs as JSON, one line each, without decoding them. run_info turns the command line
 * into a list of paths and roads, and report_inputs takes them in order, printing a record for
 * each and a reason for each failure. read_info fills a record by running the normal road into an
 * output that stops it once the layout is chosen. What the road did not reach is printed as null,
 * so a failed input still gets a full line.
 */
#include "cli/info_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/convert.h"
#include "core/format_traits.h"
#include "cli/report.h"
#include "core/status_table.h"
#include "container/input_file.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/path.h"

namespace kelvane {

namespace {

// The road as far as the decoder's choice: the record and the layout are
// all that is wanted.
class layout_only final : public road_output {
 public:
  // The road calls this once it has a layout. The null sink and the stop result end the road here,
  // before any sample is decoded.
  row_sink* begin(const format_traits&, const raw_layout& layout, road_result* stop) override {
    kind = layout.kind;
    bits = traits_of(layout.kind).sample_bits(layout);  // and the bits the data adds, which read_info looks for
    known = true;
    *stop = road_result{};
    return nullptr;
  }
  road_result finish() override { return road_result{}; }

  // Stays false when the road fails before begin; kind and bits are then mere defaults, and
  // info_json prints null for them.
  bool known = false;
  raw_kind kind = raw_kind::nef_packed_12;
  unsigned bits = 0;
};

const char* format_name(raw_format format) { return traits_of(format).name; }

const char* kind_name(raw_kind kind) { return traits_of(kind).name; }

void append_hex4(unsigned value, std::string* out) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u%04x", value);
  *out += text;
}

// The length of the well-formed UTF-8 sequence at the start of s, or 0.
std::size_t utf8_sequence(std::string_view s, unsigned* code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so s must not be empty; json_string's loop sees to that.
  const unsigned lead = byte(0);
  std::size_t n = 0;
  unsigned cp = 0;
  unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are continuation bytes, so all
  // of these fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before the loop could read past it.
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned b = byte(i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    // Each further byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29 gives U+00E9.
    cp = (cp << 6) | (b & 0x3F);
  }
  *code_point = cp;
  return n;
}

// Writes a leading comma, so a field must already stand before it, and does not escape name. An
// unknown value is null, which keeps it distinct from a real 0.
void append_number(const char* name, unsigned long long value, bool known, std::string* out) {
  *out += ",\"";
  *out += name;
  *out += "\":";
  if (known)
    *out += std::to_string(value);
  else
    *out += "null";
}

// The inputs of the run, each with its path as its line shows it.
struct info_input {
  std::string path;
  raw_road road;
  // False when join_path failed; path then holds the argument as typed.
  bool resolved;
};

// A failed input does not stop the run, but the exit code stays 1 from then on.
int report_inputs(const std::vector<info_input>& inputs) {
  int exit_code = 0;
  for (const info_input& input : inputs) {
    road_result result;
    info_record record;
    // Tested first, so format_of is not asked about a name that chose no road.
    if (input.road == raw_road::none) {
      record.status = status_bad_extension;
    } else if (!input.resolved || input.path.size() >= path_buffer_size || !path_fits(input.path, host_path_style())) {
      record.format = format_of(input.road);
      record.format_known = true;
      record.status = status_path_too_long;
    } else {
      record = read_info(input.path, input.road, &result);
    }
    record.path = input.path;
    write_text(stdout, info_json(record) + "\n");
    // Puts the line out before its failure reason goes to standard error, so the two keep their
    // order on a shared terminal.
    flush_standard_output();
    if (record.status != 0) {
      exit_code = 1;
      write_text(stderr, failure_reason(input.path, input.road, record.status, result) + "\n");
    }
  }
  return exit_code;
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    unsigned cp = 0;
    const std::size_t n = utf8_sequence(text, &cp);
    if (n == 0) {
      out += "\\ufffd";  // a byte that is not part of well-formed UTF-8
      // Skips one byte only, so decoding can pick up again at the next: E2 82 41 gives two U+FFFD
      // escapes and then "A".
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        // U+2028 and U+2029 are line breaks to some readers and would split the record's single
        // line. Other well-formed sequences are copied unchanged.
        if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029)
          append_hex4(cp, &out);
        else
          out.append(text.data(), n);
    }
    text.remove_prefix(n);
  }
  out += '"';
  return out;
}

info_record read_info(const std::string& path, raw_road road, road_result* result) {
  info_record record;
  record.path = path;
  record.format = format_of(road);
  record.format_known = true;
  layout_only output;
  decode_tuning tuning;
  *result = run_road_into(path.c_str(), record.format, &record.info, output, tuning);
  record.status = printed_status(record.format, *result);
  // A failure after the walk still leaves the model and size known, so they are printed beside a
  // nonzero status.
  record.record_read = result->stage != road_stage::open && result->stage != road_stage::walk;
  record.kind_known = output.known;
  record.kind = output.kind;
  record.bits_per_sample = output.bits;
  // Bits the data holds beside each value (a CRW file's 2 low bits) are
  // read from the file, as its decoder reads them.
  if (output.known && traits_of(output.kind).extra_bits != nullptr) {
    input_file file;
    // The extra bits are added to the layout's own: 10 and 2 make 12. If the file cannot be opened
    // again, the layout's figure stands alone.
    if (file.open(path.c_str())) record.bits_per_sample += traits_of(output.kind).extra_bits(file);
  }
  return record;
}

std::string info_json(const info_record& r) {
  std::string line = "{\"path\":" + json_string(r.path);
  line += ",\"format\":";
  line += r.format_known ? json_string(format_name(r.format)) : "null";
  line += ",\"status\":" + std::to_string(r.status);
  const raw_image_info& info = r.info;
  line += ",\"model\":";
  // The bounded length keeps a model without a null byte from being read past its array.
  line += r.record_read ? json_string(std::string(info.model, strnlen(info.model, sizeof info.model - 1))) : "null";
  append_number("width", info.width, r.record_read, &line);
  append_number("height", info.height, r.record_read, &line);
  append_number("data_offset", info.data_offset, r.record_read, &line);
  line += ",\"kind\":";
  line += r.kind_known ? json_string(kind_name(r.kind)) : "null";
  append_number("bits_per_sample", r.bits_per_sample, r.kind_known, &line);
  line += ",\"cfa\":";
  if (r.record_read) {
    // A file that records no pattern is read as RGGB.
    static constexpr char letters[] = {'R', 'G', 'B'};
    std::string cfa = "RGGB";
    // Pattern 1, 0, 2, 1 gives "GRBG". The remainder keeps the index inside letters, so a 3 reads
    // as R.
    if (info.has_cfa_pattern)
      for (int i = 0; i < 4; ++i) cfa[static_cast<std::size_t>(i)] = letters[info.cfa_pattern[i] % 3];
    line += json_string(cfa);
  } else {
    line += "null";
  }
  line += ",\"cfa_recorded\":";
  // Tells a recorded RGGB from the assumed one.
  line += r.record_read ? (info.has_cfa_pattern ? "true" : "false") : "null";
  line += '}';
  return line;
}

int run_info(const command_line& cl, const char* cwd) {
  const path_style style = host_path_style();
  std::vector<info_input> inputs;
  const auto add = [&](const char* arg) {
    info_input input{std::string(), choose_road(arg), true};
    input.resolved = join_path(arg, cwd, style, &input.path);
    if (!input.resolved) input.path = arg;
    inputs.push_back(std::move(input));
  };
  if (cl.mode == command_line::run_mode::single) {
    add(cl.input);
  } else if (cl.mode == command_line::run_mode::several) {
    for (const char* input : cl.inputs) add(input);
  } else {
    // Every mode but single and several lands here, so folder must be set; kelvane_main has
    // already returned for usage, help and version.
    if (cl.folder[0] == '\0') {
      print_folder_refused(cl.folder, ENOENT);
      return 1;
    }
    std::string folder;
    if (!join_path(cl.folder, cwd, style, &folder) || !path_fits(folder, style, max_folder_length)) {
      write_text(stderr, failure_reason(cl.folder, raw_road::none, status_path_too_long, road_result()) + "\n");
      return 1;
    }
    std::vector<std::string> names;
    if (!list_directory(folder.c_str(), &names)) {
      // errno must be read before another call can change it.
      print_folder_refused(cl.folder, errno);
      return 1;
    }
    // With or without a closing separator, the folder gives the same entry paths.
    if (!folder.empty() && !is_separator(folder.back(), style)) folder += path_separator(style);
    for (const std::string& name : names) {
      const raw_road road = choose_road(name.c_str());
      // Other entries are passed over silently, while a named input without a road gets a line and
      // a failure. A folder with no raw files prints nothing and returns 0.
      if (road != raw_road::none) inputs.push_back({folder + name, road, true});
    }
  }
  return report_inputs(inputs);
}

}  // namespace kelvane
