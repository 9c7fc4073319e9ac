#pragma once
// The road of one conversion, the same for every format:
//   open the input once → walk its directories or heaps → check the size →
//   choose the layout once → make the output (a row sink) → decode into it
//   → commit, or discard on any failure.
// Whatever differs by format (the walk, the layout chooser, the output's
// geometry and name, whether it is converted) comes from the format's
// traits (format_traits.h); the road itself names no format.
// Each stage answers with its own small status; status_table.h turns the
// stage and its status into the number a user sees. The program's output is
// a TIFF file; the library (api/library.cpp) goes the same road into a
// caller's rows or buffer.
#include <functional>

#include "container/raw_image_info.h"
#include "container/row_sink.h"
#include "decode/raw_layout.h"
#include "tiff_out/output_options.h"

namespace kelvane {

struct format_traits;

enum class road_stage {
  done,       // converted (or, for a measured CRW file, measured)
  open,       // the input cannot be opened, or is not a file
  walk,       // the directory walk or heap reader: its status
  size,       // the raw image has no width or no height
  layout,     // the raw data is of a kind this program does not read
  too_large,  // the image is too large for its output, or memory ran out
  decode,     // the decoder: its status
  write,      // the writer: its status
};

struct road_result {
  road_stage stage = road_stage::done;
  int status = 0;
  // The layout's kind, once it is chosen (the too-large status depends on it).
  raw_kind kind = raw_kind::nef_packed_12;
  bool kind_known = false;
  // The system's own error code (errno) where the system refused: the
  // input's opening, the output's creation or writing, memory; 0 otherwise.
  int system_error = 0;
  // A converted file: the samples the gain took to 65535 or past it (the
  // writer's count; 0 with a gain of 1 or less).
  std::uint64_t clipped_samples = 0;
  // write: another file had taken the output's temporary name before the
  // move, and now stands under the output's name (left as it is).
  bool output_taken = false;
};

// Called once the conversion has succeeded, just before its output is moved
// into place, with the record the walk filled: whatever the caller must make
// for its report is made here, so nothing can fail once the output stands.
// May throw std::bad_alloc, which the road answers as memory that ran out
// (the output is then not put in place).
using before_commit_step = std::function<void(const raw_image_info&)>;

// Where one road's rows go. Once the layout is chosen the road asks begin()
// for the sink and decodes into it; when the decoder succeeds it asks
// finish().
class road_output {
 public:
  virtual ~road_output() = default;
  // False when files of the format are only measured: the road then ends
  // after the walk.
  virtual bool converts(const format_traits& format) const {
    (void)format;
    return true;
  }
  // The sink for the layout's rows; or null, with *stop the stage that ends
  // the road (done: nothing is to be decoded). A sink given back with a
  // failure to come from finish() lets the decoder's own status answer
  // first. May throw std::bad_alloc.
  virtual row_sink* begin(const format_traits& format, const raw_layout& layout, road_result* stop) = 0;
  // After the decoder succeeded: done, or the stage that failed.
  virtual road_result finish() = 0;
};

// The road from opening path to output's finish, for every format.
road_result run_road_into(const char* path, raw_format format, raw_image_info* info, road_output& output,
                          const decode_tuning& tuning);

// Converts the file at path (already resolved) as format says; info receives
// what the walk learned, for the report. tuning: how the decoder may use
// threads (null: the defaults, with the options' thread count); the output
// never depends on it.
road_result run_road(const char* path, raw_format format, raw_image_info* info, const output_options* options,
                     double gain, const decode_tuning* tuning = nullptr,
                     const before_commit_step* before_commit = nullptr);

class input_file;

// The same road on an input that is already open (a file, or bytes in
// memory): from the walk on, with the same statuses.
road_result run_road_on(input_file& file, raw_format format, raw_image_info* info, road_output& output,
                        const decode_tuning& tuning);

// The program's TIFF output from an open input: path names the input, the
// output goes beside it or under the options' name, as run_road makes it.
road_result run_road_on_to_tiff(input_file& file, const char* path, raw_format format, raw_image_info* info,
                                const output_options* options, double gain, const decode_tuning* tuning = nullptr);

// The same roads, for the format that traits describe (a test may give a
// walk of its own).
road_result run_road_on(input_file& file, const format_traits& traits, raw_image_info* info, road_output& output,
                        const decode_tuning& tuning);
road_result run_road_on_to_tiff(input_file& file, const char* path, const format_traits& traits,
                                raw_image_info* info, const output_options* options, double gain,
                                const decode_tuning* tuning = nullptr);

}  // namespace kelvane
