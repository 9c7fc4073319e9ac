#include "cli/command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/convert.h"
#include "platform/text.h"
#include "tiff_out/output_name.h"

namespace kelvane {

namespace {

struct plane_option {
  const char* name;
  std::uint32_t selector;
};

constexpr plane_option plane_options[] = {
    {"-odd", plane_r}, {"-r", plane_r},   {"-gb", plane_gb},   {"-gr", plane_gr},
    {"-b", plane_b},   {"-483", plane_483}, {"-a", plane_all},
};

bool is(const char* arg, const char* option) { return std::strcmp(arg, option) == 0; }

bool takes_value(const char* arg) { return is(arg, "-gain") || is(arg, "-j") || is(arg, "-o") || is(arg, "-dir"); }

// The options the loop knows, with or without a value.
bool is_option(const char* arg) {
  for (const plane_option& p : plane_options)
    if (is(arg, p.name)) return true;
  return takes_value(arg) || is(arg, "-crw") || is(arg, "-pef") || is(arg, "--info");
}

// Arguments that read as options but also end as a raw file's name does,
// so that after the inputs they are taken as one.
bool looks_like_raw_option(const char* arg) { return is(arg, "-crw") || is(arg, "-pef") || is(arg, "-nef"); }

// An argument as a warning shows it: quoted, one line.
std::string quoted(const char* arg) {
  std::string text(1, '"');
  text += printable_text(arg);
  text += '"';
  return text;
}

// The "-o" name: arg resolved by the path rule, ".TIF" appended unless it
// ends in "TIF" or "tif"; an arg that ends in a separator names a folder,
// and the output goes into it under the input's name and ".TIF".
void set_output_name(const char* arg, const char* input, const char* cwd, path_style style, command_line* out) {
  std::string name;
  std::string folder;
  out->options.output_name[0] = '\0';
  out->output_name_too_long = output_name_for(arg, input, cwd, style, &name, &folder) != output_name_status::ok;
  out->output_folder = folder;
  if (!out->output_name_too_long) std::memcpy(out->options.output_name, name.c_str(), name.size() + 1);
}

// With several inputs or in a folder run: an "-o" folder stays the output
// folder; any other "-o" is ignored, with a warning saying where.
void keep_output_folder(bool output_given, const char* where, path_style style, command_line* out) {
  out->options.output_name[0] = '\0';
  out->output_name_too_long = false;
  if (!output_given) return;
  if (out->output_folder.empty()) {
    out->warnings.push_back(std::string("kelvane: -o is ignored ") + where);
    return;
  }
  out->options.output_in_folder = true;
  const std::string& folder = out->output_folder;
  if (folder.size() < path_buffer_size && path_fits(folder, style))
    std::memcpy(out->options.output_name, folder.c_str(), folder.size() + 1);
  else
    out->output_folder_too_long = true;  // every output's path is then too long
}

// The line for the last argument of a run of several, which is not an input
// (prev: the argument before it).
std::string after_inputs_warning(const char* prev, const char* last) {
  const std::string before = " options go before the input";
  if (is_option(last)) return "kelvane: " + quoted(last) + " comes after the inputs, passed over:" + before;
  if (is(prev, "-gain") || is(prev, "-j"))
    return "kelvane: " + quoted(last) + " is the value of " + prev + ", read although it comes after the inputs:" +
           before;
  if (is(prev, "-o")) return "kelvane: " + quoted(last) + " is the value of -o, passed over:" + before;
  if (last[0] == '-') return "kelvane: " + quoted(last) + " is not an option, passed over";
  return "kelvane: " + quoted(last) + " is neither an option nor a raw file's name, passed over";
}

// The line for an argument that is passed over.
std::string passed_over_warning(const char* arg) {
  if (arg[0] == '-') return "kelvane: " + quoted(arg) + " is not an option, passed over";
  return "kelvane: " + quoted(arg) + " is neither an option nor a raw file's name, passed over";
}

std::string number_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

}  // namespace

double parse_gain(const char* text) {
  const double g = std::strtod(text, nullptr);
  if (g == 0.0 || std::isnan(g)) return 1.0;
  return g;
}

bool is_decimal_number(const char* text) {
  const char* c = text;
  if (*c == '+' || *c == '-') ++c;
  const auto digits = [&] {
    const char* from = c;
    while (*c >= '0' && *c <= '9') ++c;
    return c != from;
  };
  const bool whole = digits();
  bool fraction = false;
  if (*c == '.') {
    ++c;
    fraction = digits();
  }
  if (!whole && !fraction) return false;
  if (*c == 'e' || *c == 'E') {
    ++c;
    if (*c == '+' || *c == '-') ++c;
    if (!digits()) return false;
  }
  return *c == '\0';
}

unsigned parse_batch_jobs(const char* text) {
  if (text[0] == '\0') return 0;
  unsigned value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    if (value > max_batch_jobs) value = max_batch_jobs + 1;  // held, so long digit runs cannot wrap
  }
  return value > max_batch_jobs ? max_batch_jobs : value;
}

std::string input_goes_last_warning(const char* raw_name) {
  return "kelvane: " + quoted(raw_name) + " names a raw file, but the input goes last: kelvane [options] INPUT";
}

void parse_command_line(int argc, const char* const* argv, const char* cwd, path_style style, command_line* out) {
  *out = command_line{};
  if (argc < 2) {
    out->mode = command_line::run_mode::usage;
    return;
  }
  if (argc == 2) {
    // Alone, these ask about the program; anywhere else they are passed over
    // like any unknown option, and "-h.NEF" or "--help.NEF" is an input.
    const char* only = argv[1];
    if (is(only, "--help") || is(only, "-h")) {
      out->mode = command_line::run_mode::help;
      return;
    }
    if (is(only, "--version")) {
      out->mode = command_line::run_mode::version;
      return;
    }
  }
  const char* const last = argv[argc - 1];
  bool output_given = false;  // an "-o" acted
  bool o_value_last = false;  // an "-o" after the inputs, its value last
  // Every argument but the last is looked at in turn; a value after "-gain",
  // "-j", "-o" or "-dir" is not skipped and is looked at as an option itself.
  for (int i = 1; i < argc - 1; ++i) {
    const char* arg = argv[i];
    const char* next = argv[i + 1];
    if (is(arg, "-gain")) {
      out->gain = parse_gain(next);
      const double g = out->gain;
      const std::string value = "kelvane: -gain " + quoted(next);
      if (!is_decimal_number(next))
        out->warnings.push_back(value + " is not a number as a whole, read as " + number_text(g));
      else if (std::strtod(next, nullptr) == 0.0)
        out->warnings.push_back(value + " is zero, read as 1");
      if (g < 0.0)
        out->warnings.push_back(value + " is negative: every sample is written as 0");
      else if (!std::isfinite(g))
        out->warnings.push_back(value + " is not finite: every sample above 0 is written as 65535");
      else if (g > 65535.0)
        out->warnings.push_back(value + " is past 65535: every sample above 0 is written as 65535");
      continue;
    }
    if (is(arg, "-j")) {
      out->batch_jobs = parse_batch_jobs(next);
      bool digits = next[0] != '\0';
      for (const char* c = next; *c != '\0'; ++c) digits = digits && *c >= '0' && *c <= '9';
      if (!digits)
        out->warnings.push_back("kelvane: -j " + quoted(next) +
                                " is not a whole number, read as the default (one file per processor)");
      continue;
    }
    bool matched = false;
    for (const plane_option& p : plane_options) {
      if (is(arg, p.name)) {
        out->options.plane_selector = p.selector;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (is(arg, "--info")) {
      out->info = true;
      continue;
    }
    if (is(arg, "-crw")) {
      out->options.crw_images = true;
      continue;
    }
    if (is(arg, "-pef")) continue;  // PEF files are known by their names
    if (is(arg, "-o")) {
      if (i < argc - 2 && next[0] != '-' && next[0] != '\0') {
        out->output_folder.clear();
        set_output_name(next, last, cwd, style, out);
        output_given = true;
      } else if (i == argc - 2 && !out->inputs.empty() && next[0] != '-' && next[0] != '\0') {
        o_value_last = true;  // said below, once the mode is known
      } else {
        out->warnings.push_back("kelvane: -o without a name, passed over");
      }
      continue;
    }
    if (is(arg, "-dir")) {
      if (next[0] != '-') {
        out->mode = command_line::run_mode::batch;
        out->folder = next;
        for (const char* name : out->inputs)
          out->warnings.push_back("kelvane: " + quoted(name) + " passed over: -dir converts its folder's files");
        out->inputs.clear();
        keep_output_folder(output_given, "in a folder run", style, out);
        return;
      }
      out->warnings.push_back("kelvane: -dir without a folder, passed over");
      continue;
    }
    if (i >= 2 && takes_value(argv[i - 1])) continue;  // a value, taken above
    if (choose_road(arg) != raw_road::none) {
      out->inputs.push_back(arg);
      continue;
    }
    out->warnings.push_back(passed_over_warning(arg));
  }
  const raw_road last_road = choose_road(last);
  const bool last_is_input = last_road != raw_road::none;
  if (last_is_input) out->inputs.push_back(last);
  if (out->inputs.size() > 1) {
    out->mode = command_line::run_mode::several;
    if (!last_is_input) out->warnings.push_back(after_inputs_warning(argv[argc - 2], last));
    // An option that reads as a raw file's name, after an input, is taken
    // as one: say so, once each.
    for (std::size_t k = 1; k < out->inputs.size(); ++k)
      if (looks_like_raw_option(out->inputs[k]))
        out->warnings.push_back("kelvane: " + quoted(out->inputs[k]) +
                                " comes after the inputs and is taken as a file's name: options go before the input");
    // Without -crw a run of several converts no CRW file: say so, once each.
    if (!out->options.crw_images && !out->info)
      for (const char* input : out->inputs)
        if (const raw_road road = choose_road(input);
            road != raw_road::none && !format_converts(traits_of(road), false) && !looks_like_raw_option(input))
          out->warnings.push_back("kelvane: " + quoted(input) + " passed over: " + traits_of(road).name +
                                  " images are converted with -crw");
  } else {
    out->mode = command_line::run_mode::single;
    out->input = last;
    if (!out->inputs.empty() && !last_is_input) out->raw_name_before_input = out->inputs.front();
    out->inputs.clear();
  }
  if (o_value_last && out->mode == command_line::run_mode::single)
    out->warnings.push_back("kelvane: -o without a name, passed over");
  if (out->mode == command_line::run_mode::several) {
    keep_output_folder(output_given, "with several inputs", style, out);
  } else if (output_given && last_is_input && !traits_of(last_road).takes_output_name) {
    out->warnings.push_back("kelvane: -o is ignored for a " + std::string(traits_of(last_road).name) + " file");
  }
}

}  // namespace kelvane
