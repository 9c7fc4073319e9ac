// The calls of kelvane/kelvane.h: the program's road, its output a caller's
// rows or buffer instead of a TIFF file, its statuses the program's numbers.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "container/input_file.h"
#include "core/format_traits.h"
#include "core/road.h"
#include "core/status_table.h"
#include "kelvane/kelvane.h"
#include "platform/path.h"
#include "tiff_out/output_name.h"
#include "tiff_out/plane_output.h"

namespace kelvane::api {

// The input of an opened file: open from its record to its last decode.
// Reads move the stream's position, so decodes of one file take turns.
struct opened_input {
  std::mutex turn;
  input_file file;
  std::vector<unsigned char> bytes;  // copied bytes
  std::shared_ptr<const void> owner;  // or the holder of borrowed ones
};

static_assert(status_bad_extension == kelvane::status_bad_extension);
static_assert(status_path_too_long == kelvane::status_path_too_long);
static_assert(status_stopped > status_path_too_long && status_stopped < kelvane::status_usage);
static_assert(static_cast<std::uint32_t>(plane::gb) == plane_gb && static_cast<std::uint32_t>(plane::r) == plane_r &&
              static_cast<std::uint32_t>(plane::b) == plane_b && static_cast<std::uint32_t>(plane::gr) == plane_gr &&
              static_cast<std::uint32_t>(plane::whole_mosaic) == plane_all);

namespace {

// The core's sink, which the decoders fill; api::row_sink is the caller's.
using core_sink = kelvane::row_sink;

// The public header's names of the formats and the decoder kinds, in the
// order of the core's raw_format and raw_kind: the one place they meet.
constexpr file_format public_formats[] = {file_format::nef, file_format::pef, file_format::crw};
constexpr layout_kind public_kinds[] = {layout_kind::nef_packed_12, layout_kind::nef_words,
                                        layout_kind::nef_compressed, layout_kind::pef_packed,
                                        layout_kind::pef_huffman,    layout_kind::crw_compressed};
static_assert(std::size(public_formats) == static_cast<std::size_t>(raw_format::none), "every format named");
static_assert(std::size(public_kinds) == static_cast<std::size_t>(raw_kind::crw_compressed) + 1, "every kind named");

raw_format format_of(file_format f) {
  for (std::size_t i = 0; i < std::size(public_formats); ++i)
    if (public_formats[i] == f) return static_cast<raw_format>(i);
  return raw_format::nef;
}

file_format api_format(raw_format f) { return public_formats[static_cast<std::size_t>(traits_of(f).format)]; }

layout_kind layout_of(raw_kind kind) { return public_kinds[static_cast<std::size_t>(traits_of(kind).kind)]; }

road_result ended(road_stage stage, int status = 0) {
  road_result r;
  r.stage = stage;
  r.status = status;
  return r;
}

// What a decode of a width x height mosaic gives: the plane by the
// program's rule for its selector, or the whole mosaic, whatever the format.
plane_geometry geometry_of(std::uint32_t width, std::uint32_t height, plane which) {
  return nef_plane_geometry(width, height, static_cast<std::uint32_t>(which));
}

// Decoded values as they are: the sink's table is the identity.
const output_sample* identity_table() {
  static const std::vector<output_sample> table = [] {
    std::vector<output_sample> t(sink_table_size);
    for (std::size_t v = 0; v < t.size(); ++v) t[v] = static_cast<output_sample>(v);
    return t;
  }();
  return table.data();
}

// Ends the road once the layout is known: the record is all that is wanted,
// with the depth the layout gives.
class record_only final : public road_output {
 public:
  explicit record_only(input_file& file) : file_(file) {}
  core_sink* begin(const format_traits&, const raw_layout& layout, road_result* stop) override {
    const kind_traits& kind = traits_of(layout.kind);
    bits = kind.sample_bits(layout);
    if (kind.extra_bits != nullptr) bits += kind.extra_bits(file_);  // a CRW file's low bits beside each value
    if (kind.white_level != nullptr) white_level = kind.white_level(layout);
    if (white_level == 0) white_level = (std::uint32_t{1} << bits) - 1;
    *stop = ended(road_stage::done);
    return nullptr;
  }
  road_result finish() override { return ended(road_stage::done); }

  unsigned bits = 0;
  std::uint32_t white_level = 0;

 private:
  input_file& file_;
};

// The samples straight into the caller's buffer, row after row, each row
// stride samples after the one before.
class buffer_sink final : public core_sink {
 public:
  buffer_sink(std::uint16_t* samples, std::size_t stride) : row_(samples), stride_(stride) {}
  output_sample* row() override { return row_; }
  void row_done() override { row_ += stride_; }
  void write_samples(const output_sample* samples, std::size_t count) override {
    const std::size_t width = geometry.out_width;
    while (count != 0) {
      const std::size_t n = std::min(count, width - filled_);
      std::memcpy(row_ + filled_, samples, n * sizeof(output_sample));
      filled_ += n;
      samples += n;
      count -= n;
      if (filled_ == width) {
        filled_ = 0;
        row_ += stride_;
      }
    }
  }

 private:
  output_sample* row_;
  std::size_t stride_;
  std::size_t filled_ = 0;  // samples of the row being filled
};

// Whole rows to the caller's sink, however the decoder hands them on.
// Once the caller's sink stops, no row goes to it, and the input's reads
// end, so that the decoder ends at its own end of data.
class caller_rows final : public core_sink {
 public:
  caller_rows(api::row_sink& to, input_file& input) : to_(to), input_(input) {}
  output_sample* row() override {
    if (!row_) row_.reset(new output_sample[geometry.out_width]);
    return row_.get();
  }
  void row_done() override {
    if (stopped) return;
    to_.put_row(y_++, row_.get(), geometry.out_width);
    if (to_.stop()) {
      stopped = true;
      input_.stop_reads();
    }
  }
  void write_samples(const output_sample* samples, std::size_t count) override {
    const std::size_t width = geometry.out_width;
    while (count != 0) {
      output_sample* r = row();
      const std::size_t n = std::min(count, width - filled_);
      std::memcpy(r + filled_, samples, n * sizeof(output_sample));
      filled_ += n;
      samples += n;
      count -= n;
      if (filled_ == width) {
        filled_ = 0;
        row_done();
      }
    }
  }

 private:
  api::row_sink& to_;
  input_file& input_;
  std::unique_ptr<output_sample[]> row_;
  std::size_t filled_ = 0;  // samples of the row being gathered
  std::uint32_t y_ = 0;

 public:
  bool stopped = false;
};

// The road's output for a caller: the plane's checks as the writer makes
// them, then the caller's rows or buffer.
class caller_output final : public road_output {
 public:
  caller_output(plane which, api::row_sink* rows, std::uint16_t* samples, std::size_t capacity, std::size_t stride,
                input_file& input)
      : which_(which), rows_(rows), samples_(samples), capacity_(capacity), stride_(stride), input_(input) {}

  core_sink* begin(const format_traits&, const raw_layout& layout, road_result* stop) override {
    const plane_geometry g = geometry_of(layout.width, layout.height, which_);
    if (g.out_width == 0 || g.out_height == 0) {
      *stop = ended(road_stage::write, write_empty_plane);
      return nullptr;
    }
    core_sink* sink = nullptr;
    if (rows_ != nullptr) {
      sink = &rows_sink_.emplace(*rows_, input_);
    } else {
      const std::size_t stride = stride_ == 0 ? g.out_width : stride_;
      // Room for every row but the last at its stride, and the last.
      const bool fits = stride >= g.out_width && capacity_ >= g.out_width &&
                        (capacity_ - g.out_width) / stride >= g.out_height - 1;
      if (!fits) {
        *stop = ended(road_stage::too_large);
        return nullptr;
      }
      sink = &buffer_sink_.emplace(samples_, stride);
    }
    sink->geometry = g;
    sink->table = identity_table();
    return sink;
  }
  road_result finish() override { return ended(road_stage::done); }
  bool stopped() const { return rows_sink_ && rows_sink_->stopped; }

 private:
  plane which_;
  api::row_sink* rows_;
  std::uint16_t* samples_;
  std::size_t capacity_;
  std::size_t stride_;
  input_file& input_;
  std::optional<caller_rows> rows_sink_;
  std::optional<buffer_sink> buffer_sink_;
};

status_stage stage_of(road_stage stage) {
  switch (stage) {
    case road_stage::done: return status_stage::done;
    case road_stage::open: return status_stage::open;
    case road_stage::walk: return status_stage::walk;
    case road_stage::size: return status_stage::size;
    case road_stage::layout: return status_stage::layout;
    case road_stage::too_large: return status_stage::too_large;
    case road_stage::decode: return status_stage::decode;
    case road_stage::write: break;
  }
  return status_stage::write;
}

road_stage road_stage_of(status_stage stage) {
  switch (stage) {
    case status_stage::done: return road_stage::done;
    case status_stage::name:
    case status_stage::path:
    case status_stage::open: return road_stage::open;
    case status_stage::walk: return road_stage::walk;
    case status_stage::size: return road_stage::size;
    case status_stage::layout: return road_stage::layout;
    case status_stage::too_large: return road_stage::too_large;
    case status_stage::decode: return road_stage::decode;
    case status_stage::stopped: return road_stage::decode;
    case status_stage::write: break;
  }
  return road_stage::write;
}

status status_of(raw_format format, const road_result& r) {
  status s;
  s.number = printed_status(format, r);
  s.stage = stage_of(r.stage);
  s.stage_status = r.status;
  s.format = api_format(format);
  return s;
}

status front_end_status(file_format format, int number, status_stage stage) {
  status s;
  s.number = number;
  s.stage = stage;
  s.format = format;
  return s;
}

// A failure before the road began: memory that ran out, as the road answers it.
status out_of_memory(file_format format) { return status_of(format_of(format), ended(road_stage::too_large)); }

// Reads the record of the open input into file, which owns it.
status read_record(std::shared_ptr<opened_input> input, file_format format, std::string path, raw_file* file) {
  record_only output(input->file);
  raw_image_info info;
  const road_result r = run_road_on(input->file, format_of(format), &info, output, decode_tuning{});
  if (r.stage == road_stage::open || r.stage == road_stage::walk || r.stage == road_stage::too_large)
    return status_of(format_of(format), r);
  file->path = std::move(path);
  file->input = std::move(input);
  raw_record& record = file->record;
  record.model.assign(info.model, strnlen(info.model, sizeof info.model - 1));
  record.width = info.width;
  record.height = info.height;
  record.data_offset = info.data_offset;
  if (info.has_cfa_pattern) {
    record.cfa_recorded = true;
    for (int i = 0; i < 4; ++i) record.cfa[i / 2][i % 2] = static_cast<colour>(info.cfa_pattern[i]);
  }
  if (r.stage == road_stage::done && r.kind_known) {
    record.layout = layout_of(r.kind);
    record.bits_per_sample = output.bits;
    record.white_level = output.white_level;
  }
  status ok;
  ok.format = format;
  return ok;
}

// The road on the file's own input, its decodes taking turns.
template <class Road>
status on_input(const raw_file& file, Road road) {
  const raw_format format = format_of(file.record.format);
  if (!file.input) return status_of(format, ended(road_stage::open));
  try {
    const std::lock_guard<std::mutex> turn(file.input->turn);
    file.input->file.resume_reads();  // a decode stopped before does not stop this one
    raw_image_info info;
    return status_of(format, road(file.input->file, format, &info));
  } catch (const std::bad_alloc&) {
    return out_of_memory(file.record.format);
  } catch (const std::system_error&) {
    return out_of_memory(file.record.format);  // no thread for the turn: the system's resources ran out
  }
}

status decode(const raw_file& file, plane which, api::row_sink* rows, std::uint16_t* samples, std::size_t capacity,
              unsigned threads, std::size_t stride) {
  bool stopped = false;
  const status s = on_input(file, [&](input_file& input, raw_format format, raw_image_info* info) {
    caller_output output(which, rows, samples, capacity, stride, input);
    decode_tuning tuning;
    tuning.threads = threads;
    const road_result r = run_road_on(input, format, info, output, tuning);
    stopped = output.stopped();
    return r;
  });
  if (!stopped) return s;
  return front_end_status(file.record.format, status_stopped, status_stage::stopped);
}

}  // namespace

const char* status_text(const status& s) {
  if (s.stage == status_stage::name) return "the name's ending chooses no reader";
  if (s.stage == status_stage::path) return "the path is longer than the host allows";
  if (s.stage == status_stage::stopped) return "the caller stopped the decode";
  road_result r = ended(road_stage_of(s.stage), s.stage_status);
  return kelvane::status_words(format_of(s.format), r);
}

status open_path(const char* path, raw_file* file) {
  *file = raw_file{};
  if (path == nullptr) return front_end_status(file_format::nef, status_bad_extension, status_stage::name);
  const raw_format chosen = choose_format(path);
  if (chosen == raw_format::none) return front_end_status(file_format::nef, status_bad_extension, status_stage::name);
  const file_format format = api_format(chosen);
  file->record.format = format;
  char cwd_buffer[path_buffer_size];
  const char* cwd = current_directory(cwd_buffer, sizeof cwd_buffer) ? cwd_buffer : nullptr;
  char resolved[path_buffer_size];
  if (!resolve_path(path, cwd, host_path_style(), resolved, sizeof resolved))
    return front_end_status(format, status_path_too_long, status_stage::path);
  try {
    auto input = std::make_shared<opened_input>();
    errno = 0;
    if (!input->file.open(resolved)) {
      // The system's own memory for an open file (its stream) is memory too.
      return status_of(format_of(format), ended(errno == ENOMEM ? road_stage::too_large : road_stage::open));
    }
    return read_record(std::move(input), format, resolved, file);
  } catch (const std::bad_alloc&) {
    *file = raw_file{};
    file->record.format = format;
    return out_of_memory(format);
  }
}

int open_raw_file(const char* path, raw_file* file) { return open_path(path, file).number; }

status open_bytes(const void* data, std::size_t size, file_format format, raw_file* file,
                  std::shared_ptr<const void> owner, const char* name) {
  *file = raw_file{};
  file->record.format = format;
  try {
    std::string path;
    if (name != nullptr && *name != '\0') {
      char cwd_buffer[path_buffer_size];
      const char* cwd = current_directory(cwd_buffer, sizeof cwd_buffer) ? cwd_buffer : nullptr;
      char resolved[path_buffer_size];
      if (!resolve_path(name, cwd, host_path_style(), resolved, sizeof resolved))
        return front_end_status(format, status_path_too_long, status_stage::path);
      path = resolved;
    }
    auto input = std::make_shared<opened_input>();
    if (owner) {
      input->owner = std::move(owner);
    } else if (size != 0) {
      input->bytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
      data = input->bytes.data();
    }
    input->file.open_memory(data, size);
    return read_record(std::move(input), format, std::move(path), file);
  } catch (const std::bad_alloc&) {
    *file = raw_file{};
    file->record.format = format;
    return out_of_memory(format);
  }
}

cell_position position_of(plane which) {
  if (which == plane::whole_mosaic) return {};
  const plane_geometry g = geometry_of(2, 2, which);
  return {g.row_offset, g.column_offset};
}

colour colour_of(const raw_record& record, plane which) {
  const cell_position p = position_of(which);
  return record.cfa[p.row][p.column];
}

sample_area output_area(const raw_record& record, plane which) {
  const plane_geometry g = geometry_of(record.width, record.height, which);
  return {g.out_width, g.out_height};
}

status decode_rows(const raw_file& file, plane which, row_sink& sink, unsigned threads) {
  return decode(file, which, &sink, nullptr, 0, threads, 0);
}

int decode_to_sink(const raw_file& file, plane which, row_sink& sink, unsigned threads) {
  return decode_rows(file, which, sink, threads).number;
}

status decode_into(const raw_file& file, plane which, std::uint16_t* samples, std::size_t capacity, unsigned threads,
                   std::size_t row_stride) {
  return decode(file, which, nullptr, samples, capacity, threads, row_stride);
}

int decode_to_buffer(const raw_file& file, plane which, std::uint16_t* samples, std::size_t capacity,
                     unsigned threads, std::size_t row_stride) {
  return decode_into(file, which, samples, capacity, threads, row_stride).number;
}

status write_tiff(const raw_file& file, const tiff_options& options, std::string* output_path) {
  if (output_path != nullptr) output_path->clear();
  const bool named = options.output_name != nullptr && *options.output_name != '\0';
  const raw_format format = format_of(file.record.format);
  const format_traits& traits = traits_of(format);
  const status cannot_create = status_of(format, ended(road_stage::write, write_cannot_create));
  // Without a path, only the output name of a format that takes one (NEF,
  // CRW) says where the output goes.
  if (file.path.empty() && (!named || !traits.takes_output_name)) return cannot_create;
  try {
    auto opts = std::make_unique<output_options>();
    opts->plane_selector = static_cast<std::uint32_t>(options.which);
    opts->decode_threads = options.threads;
    opts->crw_images = options.crw_images;
    if (named) {
      // The name as the program's "-o" takes it, by the program's own rule.
      char cwd_buffer[path_buffer_size];
      const char* cwd = current_directory(cwd_buffer, sizeof cwd_buffer) ? cwd_buffer : nullptr;
      const char* input = file.path.empty() ? "input" : file.path.c_str();
      // A name the program takes for no name: one that begins with "-".
      if (options.output_name[0] == '-') return cannot_create;
      std::string name;
      std::string folder;
      if (output_name_for(options.output_name, input, cwd, host_path_style(), &name, &folder) !=
          output_name_status::ok)
        return front_end_status(file.record.format, status_path_too_long, status_stage::path);
      std::memcpy(opts->output_name, name.c_str(), name.size() + 1);
    }
    const status s = on_input(file, [&](input_file& input, raw_format f, raw_image_info* info) {
      return run_road_on_to_tiff(input, file.path.c_str(), f, info, opts.get(), options.gain);
    });
    const bool measured = !format_converts(traits, options.crw_images);
    if (s.ok() && !measured && output_path != nullptr)
      *output_path = named && traits.takes_output_name ? std::string(opts->output_name) : file.path + ".TIF";
    return s;
  } catch (const std::bad_alloc&) {
    return out_of_memory(file.record.format);
  }
}

}  // namespace kelvane::api
