/*
 * Runs one raw file from its header to a finished output and reports the stage where it stopped.
 * run_road opens the file, convert reads its header or directories into info, and convert_walked
 * chooses a layout, decodes into a plane_output and commits it; run_road_walked enters at that
 * last part with info already filled. Both entries go through guarded, which turns exhausted
 * memory into a result.
 */
#include "cli/road.h"

#include <cerrno>
#include <memory>
#include <new>

#include "container/crw_reader.h"
#include "container/input_file.h"
#include "container/tiff_walk.h"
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
    // Allocated at the first call and handed out again for every row, since nothing keeps the
    // contents. If memory runs out here, guarded reports too_large.
    if (!row_) row_.reset(new output_sample[geometry.out_width]);
    return row_.get();
  }
  void row_done() override {}
  void write_samples(const output_sample*, std::size_t) override {}

 private:
  static inline const output_sample zeros_[sink_table_size] = {};
  std::unique_ptr<output_sample[]> row_;
};

road_result stop(road_stage stage, int status = 0) {
  road_result r;
  r.stage = stage;
  r.status = status;
  return r;
}

road_result convert_walked(input_file& file, const char* path, raw_format format, raw_image_info* info,
                           const output_options* options, double gain, const decode_tuning* tuning,
                           road_result* progress) {
  if (format == raw_format::crw) return stop(road_stage::done);  // measured only
  if (info->width == 0 || info->height == 0) return stop(road_stage::size);

  raw_layout layout;
  if (choose_layout(format, info, &layout) != 0) return stop(road_stage::layout);
  // A given tuning replaces the whole set, so options->decode_threads then has no effect.
  if (tuning != nullptr)
    layout.tuning = *tuning;
  else
    layout.tuning.threads = options->decode_threads;
  // Noted before anything large is allocated: if memory runs out later, the result under
  // construction is lost, but progress still tells which decoder's too-large number applies to a
  // NEF.
  progress->kind = layout.kind;
  progress->kind_known = true;

  const plane_geometry geometry = format == raw_format::pef
                                      ? pef_plane_geometry(layout.width, layout.height, options->plane_selector)
                                      : nef_plane_geometry(layout.width, layout.height, options->plane_selector);
  plane_output out;
  // A PEF's output is always named after its input.
  const char* output_name = format == raw_format::pef ? nullptr : options->output_name;
  // If the output cannot be created, the file is still decoded into the discarding sink. A decode
  // status of 2, say, is returned as stage decode with 2; only a clean decode lets
  // write_cannot_create through. Other write failures return without decoding.
  if (const int s = out.begin(path, output_name, geometry, gain); s != write_ok) {
    if (s == write_too_large) return stop(road_stage::too_large);
    if (s == write_cannot_create) {
      discarding_sink nowhere(geometry);
      if (const int d = decode_raw(file, layout, nowhere); d != 0) return stop(road_stage::decode, d);
    }
    return stop(road_stage::write, s);
  }
  if (const int s = decode_raw(file, layout, out); s != 0) return stop(road_stage::decode, s);
  // Reached only after the decoder has returned 0, so an output whose decoding failed is never
  // committed.
  if (const int s = out.commit(); s != write_ok) return stop(road_stage::write, s);
  return stop(road_stage::done);
}

road_result convert(input_file& file, const char* path, raw_format format, raw_image_info* info,
                    const output_options* options, double gain, const decode_tuning* tuning, road_result* progress) {
  // For a CRW this value is nef but goes unused, as the CRW branch below does not take it.
  const tiff_walk_kind kind = format == raw_format::pef ? tiff_walk_kind::pef : tiff_walk_kind::nef;
  const int walked =
      format == raw_format::crw ? read_crw_header(file, info) : walk_tiff_directories(file, kind, info);
  if (walked != 0) return stop(road_stage::walk, walked);
  return convert_walked(file, path, format, info, options, gain, tuning, progress);
}

// The stages after opening, with what memory that runs out gives, and the
// curve released on every outcome.
template <class Stages>
road_result guarded(raw_image_info* info, Stages stages) {
  // Lives outside the try block so that what the stages noted survives an exception.
  road_result progress;
  road_result r;
  try {
    r = stages(&progress);
  } catch (const std::bad_alloc&) {
    r = stop(road_stage::too_large);
  }
  // Swapping with an empty temporary frees the storage, where clear() would keep the capacity.
  std::vector<std::uint16_t>().swap(info->curve);  // released on every outcome
  // stop() builds a fresh result without the decoder's kind, so it is filled in here for every
  // outcome.
  r.kind = progress.kind;
  r.kind_known = progress.kind_known;
  return r;
}

}  // namespace

road_result run_road_walked(input_file& file, const char* path, raw_format format, raw_image_info* info,
                            const output_options* options, double gain, const decode_tuning* tuning) {
  return guarded(info, [&](road_result* progress) {
    return convert_walked(file, path, format, info, options, gain, tuning, progress);
  });
}

road_result run_road(const char* path, raw_format format, raw_image_info* info, const output_options* options,
                     double gain, const decode_tuning* tuning) {
  return guarded(info, [&](road_result* progress) {
    // Opened inside the lambda, so that an allocation failure while opening is caught by guarded
    // too.
    input_file file;
    // Cleared first, or an ENOMEM left by an earlier call could make a missing file count as
    // too_large.
    errno = 0;
    if (!file.open(path)) {
      // The system's own memory for an open file (its stream) is memory too.
      return stop(errno == ENOMEM ? road_stage::too_large : road_stage::open);
    }
    return convert(file, path, format, info, options, gain, tuning, progress);
  });
}

}  // namespace kelvane
