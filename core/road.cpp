#include "core/road.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "container/input_file.h"
#include "core/format_traits.h"
#include "decode/decode_raw.h"
#include "tiff_out/plane_output.h"

namespace kelvane {

namespace {

// Takes rows and drops them: a decoder's own status still comes first when
// the output cannot be created.
class discarding_sink final : public row_sink {
 public:
  explicit discarding_sink(const plane_geometry& g) {
    geometry = g;
    table = zeros_;
  }
  output_sample* row() override {
    if (!row_) row_.reset(new output_sample[geometry.out_width]);
    return row_.get();
  }
  void row_done() override {}
  void write_samples(const output_sample*, std::size_t) override {}

 private:
  static inline const output_sample zeros_[sink_table_size] = {};
  std::unique_ptr<output_sample[]> row_;
};

road_result stop(road_stage stage, int status = 0, int system_error = 0) {
  road_result r;
  r.stage = stage;
  r.status = status;
  r.system_error = system_error;
  return r;
}

// The program's output: the TIFF file of the options' plane, or of the
// whole mosaic, beside the input or under the options' name. A file that
// cannot be created answers only once the decoder has had its say; a place
// that is not this user's to take answers at once.
class tiff_output final : public road_output {
 public:
  tiff_output(const char* path, const output_options* options, double gain, const raw_image_info* info = nullptr,
              const before_commit_step* before_commit = nullptr)
      : path_(path), options_(options), gain_(gain), info_(info), before_commit_(before_commit) {}

  // Some formats are measured only, unless their images are asked for.
  bool converts(const format_traits& format) const override {
    return format_converts(format, options_->crw_images);
  }

  row_sink* begin(const format_traits& format, const raw_layout& layout, road_result* stop_at) override {
    const plane_geometry geometry = format.geometry(layout.width, layout.height, options_->plane_selector);
    // Some formats' outputs are named after their inputs, unless an output
    // folder of a run of several names every output.
    const char* output_name =
        !format.takes_output_name && !options_->output_in_folder ? nullptr : options_->output_name;
    const int s = out_.begin(path_, output_name, geometry, gain_);
    if (s == write_ok) return &out_;
    // A place that is not this user's to take (another user's entry in a
    // sticky folder, a device's name) is known before any work: nothing is
    // decoded for it. Any other output that cannot be made lets the
    // decoder's own status answer first.
    if (s == write_cannot_create && !out_.refused()) {
      pending_ = s;
      pending_error_ = out_.system_error();
      nowhere_.emplace(geometry);
      return &*nowhere_;
    }
    *stop_at = s == write_too_large ? stop(road_stage::too_large) : stop(road_stage::write, s, out_.system_error());
    return nullptr;
  }

  road_result finish() override {
    if (pending_ != write_ok) return stop(road_stage::write, pending_, pending_error_);
    if (before_commit_ != nullptr && *before_commit_ && info_ != nullptr) (*before_commit_)(*info_);
    if (const int s = out_.commit(); s != write_ok) {
      road_result r = stop(road_stage::write, s, out_.system_error());
      r.output_taken = out_.taken();
      return r;
    }
    road_result done = stop(road_stage::done);
    done.clipped_samples = out_.clipped_samples();
    return done;
  }

 private:
  const char* path_;
  const output_options* options_;
  double gain_;
  const raw_image_info* info_;
  const before_commit_step* before_commit_;
  plane_output out_;
  std::optional<discarding_sink> nowhere_;
  int pending_ = write_ok;
  int pending_error_ = 0;
};

decode_tuning tuning_for(const output_options* options, const decode_tuning* tuning) {
  if (tuning != nullptr) return *tuning;
  decode_tuning t;
  t.threads = options->decode_threads;
  return t;
}

road_result convert_walked(input_file& file, const format_traits& format, raw_image_info* info, road_output& output,
                           const decode_tuning& tuning, road_result* progress) {
  if (!output.converts(format)) return stop(road_stage::done);
  if (format.report_fields != nullptr) format.report_fields(info);
  if (info->width == 0 || info->height == 0) return stop(road_stage::size);

  raw_layout layout;
  if (choose_layout(format.choose_layout, info, &layout) != layout_status::ok) return stop(road_stage::layout);
  progress->kind = layout.kind;
  progress->kind_known = true;

  road_result ended = stop(road_stage::done);
  row_sink* sink = output.begin(format, layout, &ended);
  if (sink == nullptr) return ended;
  const int s = decode_raw(file, layout, tuning, *sink);
  if (s == decode_unknown_kind) return stop(road_stage::layout);
  if (s != 0) return stop(road_stage::decode, s);
  return output.finish();
}

road_result convert(input_file& file, const format_traits& format, raw_image_info* info, road_output& output,
                    const decode_tuning& tuning, road_result* progress) {
  if (const int walked = format.walk(file, info); walked != 0) return stop(road_stage::walk, walked);
  return convert_walked(file, format, info, output, tuning, progress);
}

// The stages after opening, with what memory that runs out gives, and the
// format's own records released on every outcome.
template <class Stages>
road_result guarded(raw_image_info* info, Stages stages) {
  road_result progress;
  road_result r;
  try {
    r = stages(&progress);
  } catch (const std::bad_alloc&) {
    r = stop(road_stage::too_large, 0, ENOMEM);
  }
  release_own_records(info);
  r.kind = progress.kind;
  r.kind_known = progress.kind_known;
  return r;
}

}  // namespace

road_result run_road_into(const char* path, raw_format format, raw_image_info* info, road_output& output,
                          const decode_tuning& tuning) {
  return guarded(info, [&](road_result* progress) {
    input_file file;
    errno = 0;
    if (!file.open(path)) {
      // The system's own memory for an open file (its stream) is memory too.
      // EINVAL is the opener's word for a path that is not a file (a
      // device, a FIFO): the system did not refuse it, the program did.
      const int error = errno;
      return stop(error == ENOMEM ? road_stage::too_large : road_stage::open, 0, error == EINVAL ? 0 : error);
    }
    return convert(file, traits_of(format), info, output, tuning, progress);
  });
}

road_result run_road_on(input_file& file, const format_traits& traits, raw_image_info* info, road_output& output,
                        const decode_tuning& tuning) {
  return guarded(info, [&](road_result* progress) { return convert(file, traits, info, output, tuning, progress); });
}

road_result run_road_on(input_file& file, raw_format format, raw_image_info* info, road_output& output,
                        const decode_tuning& tuning) {
  return run_road_on(file, traits_of(format), info, output, tuning);
}

road_result run_road_on_to_tiff(input_file& file, const char* path, const format_traits& traits,
                                raw_image_info* info, const output_options* options, double gain,
                                const decode_tuning* tuning) {
  tiff_output output(path, options, gain);
  return run_road_on(file, traits, info, output, tuning_for(options, tuning));
}

road_result run_road_on_to_tiff(input_file& file, const char* path, raw_format format, raw_image_info* info,
                                const output_options* options, double gain, const decode_tuning* tuning) {
  return run_road_on_to_tiff(file, path, traits_of(format), info, options, gain, tuning);
}

road_result run_road(const char* path, raw_format format, raw_image_info* info, const output_options* options,
                     double gain, const decode_tuning* tuning, const before_commit_step* before_commit) {
  tiff_output output(path, options, gain, info, before_commit);
  return run_road_into(path, format, info, output, tuning_for(options, tuning));
}

}  // namespace kelvane
