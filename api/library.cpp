// The calls of kelvane/kelvane.h: the program's road, its output a caller's
// rows or buffer instead of a TIFF file, its statuses the program's numbers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/convert.h"
#include "core/road.h"
#include "core/status_table.h"
#include "kelvane/kelvane.h"
#include "platform/path.h"
#include "tiff_out/plane_output.h"

namespace kelvane::api {

static_assert(status_bad_extension == kelvane::status_bad_extension);
static_assert(status_path_too_long == kelvane::status_path_too_long);
static_assert(static_cast<std::uint32_t>(plane::gb) == plane_gb && static_cast<std::uint32_t>(plane::r) == plane_r &&
              static_cast<std::uint32_t>(plane::b) == plane_b && static_cast<std::uint32_t>(plane::gr) == plane_gr &&
              static_cast<std::uint32_t>(plane::whole_mosaic) == plane_all);

namespace {

// The core's sink, which the decoders fill; api::row_sink is the caller's.
using core_sink = kelvane::row_sink;

raw_format format_of(file_format f) {
  switch (f) {
    case file_format::nef: return raw_format::nef;
    case file_format::pef: return raw_format::pef;
    case file_format::crw: break;
  }
  return raw_format::crw;
}

layout_kind layout_of(raw_kind kind) {
  switch (kind) {
    case raw_kind::nef_packed_12: return layout_kind::nef_packed_12;
    case raw_kind::nef_words: return layout_kind::nef_words;
    case raw_kind::nef_compressed: return layout_kind::nef_compressed;
    case raw_kind::pef_packed: return layout_kind::pef_packed;
    case raw_kind::pef_huffman: return layout_kind::pef_huffman;
    case raw_kind::crw_compressed: break;
  }
  return layout_kind::crw_compressed;
}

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

// Ends the road once the layout is known: the record is all that is wanted.
class record_only final : public road_output {
 public:
  core_sink* begin(raw_format, const raw_layout&, road_result* stop) override {
    *stop = ended(road_stage::done);
    return nullptr;
  }
  road_result finish() override { return ended(road_stage::done); }
};

// The samples straight into the caller's buffer, row after row.
class buffer_sink final : public core_sink {
 public:
  explicit buffer_sink(std::uint16_t* samples) : next_(samples) {}
  output_sample* row() override { return next_; }
  void row_done() override { next_ += geometry.out_width; }
  void write_samples(const output_sample* samples, std::size_t count) override {
    std::memcpy(next_, samples, count * sizeof(output_sample));
    next_ += count;
  }

 private:
  output_sample* next_;
};

// Whole rows to the caller's sink, however the decoder hands them on.
class caller_rows final : public core_sink {
 public:
  explicit caller_rows(api::row_sink& to) : to_(to) {}
  output_sample* row() override {
    if (!row_) row_.reset(new output_sample[geometry.out_width]);
    return row_.get();
  }
  void row_done() override { to_.put_row(y_++, row_.get(), geometry.out_width); }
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
  std::unique_ptr<output_sample[]> row_;
  std::size_t filled_ = 0;  // samples of the row being gathered
  std::uint32_t y_ = 0;
};

// The road's output for a caller: the plane's checks as the writer makes
// them, then the caller's rows or buffer.
class caller_output final : public road_output {
 public:
  caller_output(plane which, api::row_sink* rows, std::uint16_t* samples, std::size_t capacity)
      : which_(which), rows_(rows), samples_(samples), capacity_(capacity) {}

  core_sink* begin(raw_format, const raw_layout& layout, road_result* stop) override {
    const plane_geometry g = geometry_of(layout.width, layout.height, which_);
    if (g.out_width == 0 || g.out_height == 0) {
      *stop = ended(road_stage::write, write_empty_plane);
      return nullptr;
    }
    core_sink* sink = nullptr;
    if (rows_ != nullptr) {
      sink = &rows_sink_.emplace(*rows_);
    } else {
      if (capacity_ < std::uint64_t{g.out_width} * g.out_height) {
        *stop = ended(road_stage::too_large);
        return nullptr;
      }
      sink = &buffer_sink_.emplace(samples_);
    }
    sink->geometry = g;
    sink->table = identity_table();
    return sink;
  }
  road_result finish() override { return ended(road_stage::done); }

 private:
  plane which_;
  api::row_sink* rows_;
  std::uint16_t* samples_;
  std::size_t capacity_;
  std::optional<caller_rows> rows_sink_;
  std::optional<buffer_sink> buffer_sink_;
};

// A failure before the road began: memory that ran out, as the road answers it.
int out_of_memory(file_format format) { return printed_status(format_of(format), ended(road_stage::too_large)); }

int decode(const raw_file& file, plane which, api::row_sink* rows, std::uint16_t* samples, std::size_t capacity,
           unsigned threads) {
  const raw_format format = format_of(file.record.format);
  caller_output output(which, rows, samples, capacity);
  decode_tuning tuning;
  tuning.threads = threads;
  raw_image_info info;
  return printed_status(format, run_road_into(file.path.c_str(), format, &info, output, tuning));
}

}  // namespace

int open_raw_file(const char* path, raw_file* file) {
  *file = raw_file{};
  if (path == nullptr) return status_bad_extension;
  file_format format = file_format::nef;
  switch (choose_road(path)) {
    case raw_road::nef: format = file_format::nef; break;
    case raw_road::pef: format = file_format::pef; break;
    case raw_road::crw: format = file_format::crw; break;
    case raw_road::none: return status_bad_extension;
  }
  char cwd_buffer[path_buffer_size];
  const char* cwd = current_directory(cwd_buffer, sizeof cwd_buffer) ? cwd_buffer : nullptr;
  char resolved[path_buffer_size];
  if (!resolve_path(path, cwd, host_path_style(), resolved, sizeof resolved)) return status_path_too_long;
  try {
    record_only output;
    raw_image_info info;
    const road_result r = run_road_into(resolved, format_of(format), &info, output, decode_tuning{});
    if (r.stage == road_stage::open || r.stage == road_stage::walk || r.stage == road_stage::too_large)
      return printed_status(format_of(format), r);
    file->path = resolved;
    raw_record& record = file->record;
    record.format = format;
    record.model.assign(info.model, strnlen(info.model, sizeof info.model - 1));
    record.width = info.width;
    record.height = info.height;
    record.data_offset = info.data_offset;
    if (info.has_cfa_pattern) {
      record.cfa_recorded = true;
      for (int i = 0; i < 4; ++i) record.cfa[i / 2][i % 2] = static_cast<colour>(info.cfa_pattern[i]);
    }
    if (r.stage == road_stage::done && r.kind_known) record.layout = layout_of(r.kind);
    return 0;
  } catch (const std::bad_alloc&) {
    *file = raw_file{};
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

int decode_to_sink(const raw_file& file, plane which, row_sink& sink, unsigned threads) {
  return decode(file, which, &sink, nullptr, 0, threads);
}

int decode_to_buffer(const raw_file& file, plane which, std::uint16_t* samples, std::size_t capacity,
                     unsigned threads) {
  return decode(file, which, nullptr, samples, capacity, threads);
}

}  // namespace kelvane::api
