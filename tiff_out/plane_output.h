#pragma once
// The output of one conversion: a row sink whose samples are already scaled
// by the gain and in the file's big-endian order, gathered into blocks and
// written behind the 162-byte header, and moved into place when complete.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "container/row_sink.h"
#include "tiff_out/tiff_file.h"

namespace kelvane {

// Writer statuses beyond tiff_file.h's.
constexpr int write_empty_plane = 3;  // the selected plane has no pixels (a mosaic of one row or one column)
constexpr int write_too_large = 4;    // the file would pass 4 GiB, the most a TIFF can hold, or memory ran out
static_assert(write_too_large == write_no_memory);

// NEF: selectors 0 to 9 a plane (width/2 x height/2), 10 and above the whole mosaic.
plane_geometry nef_plane_geometry(std::uint32_t width, std::uint32_t height, std::uint32_t plane_selector);
// PEF: always a plane; selectors of 10 and above pick one by the same rule.
plane_geometry pef_plane_geometry(std::uint32_t width, std::uint32_t height, std::uint32_t plane_selector);

// The sample v scaled by the gain, as it lies in the output file.
output_sample to_output_sample(std::uint16_t v, double gain);

// table[v] = to_output_sample(map[v], gain) for v below count (map null: the
// identity).
void build_output_table(const std::uint16_t* map, std::size_t count, double gain, output_sample* table);

// The bytes of the output file of a plane of that geometry.
std::uint64_t output_file_bytes(const plane_geometry& g);

class plane_output final : public row_sink {
 public:
  // Checks the geometry (write_empty_plane, write_too_large), makes the
  // output name (output_name when not empty, else the input path and
  // ".TIF"), builds the table for gain, creates the file and writes the
  // header. write_ok or a writer status; nothing is left behind on failure.
  int begin(const char* input_path, const char* output_name, const plane_geometry& geometry, double gain);

  // A row wider than a block takes memory of its own, and may throw
  // std::bad_alloc; runs of samples never do.
  output_sample* row() override;
  void row_done() override;
  void write_samples(const output_sample* samples, std::size_t count) override;

  // Writes what is left and moves the file into place: write_ok,
  // write_cannot_create or write_failed. An output that is not committed
  // is removed when the writer goes.
  int commit();
  // After a failed commit: another file had taken the output's temporary
  // name, and stands under the output's name now (output_file::taken).
  bool taken() const { return file_.taken(); }
  // After a begin that gave write_cannot_create: the output's place is not
  // this user's to take (output_file::refused).
  bool refused() const { return file_.refused(); }

  // The system's own error code (errno) of a failure to create or write the
  // file; 0 when the system did not say.
  int system_error() const { return error_ != 0 ? error_ : file_.system_error(); }
  // With a gain above 1: the samples written as 65535, the products that
  // reached it or passed it and were held there. 0 otherwise.
  std::uint64_t clipped_samples() const { return clipped_; }

 private:
  void flush();
  output_file file_;
  std::unique_ptr<output_sample[]> table_;
  std::unique_ptr<output_sample[]> block_;
  std::unique_ptr<output_sample[]> wide_row_;
  std::size_t block_size_ = 0;  // samples block_ holds
  std::size_t filled_ = 0;      // samples in block_
  bool count_clipped_ = false;  // the gain is above 1
  std::uint64_t clipped_ = 0;
  int error_ = 0;
};

}  // namespace kelvane
