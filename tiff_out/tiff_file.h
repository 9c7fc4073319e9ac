#pragma once
// The output file: its TIFF header (an uncompressed 16-bit big-endian
// greyscale TIFF with one directory of eleven entries and one strip, pixel
// data from byte 162), its name and temporary names, and the file itself,
// written under a temporary name and committed into place.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kelvane {

constexpr std::size_t tiff_header_size = 162;

// Writer statuses.
constexpr int write_ok = 0;
constexpr int write_cannot_create = 1;  // the file cannot be created, or its name does not fit, or a
                                        // folder or a read-only file stands in its place
constexpr int write_failed = 2;         // a write or the close failed, or another file took the output's
                                        // place before it was moved there; nothing is left behind
constexpr int write_no_memory = 4;      // memory ran out

// The 162 bytes before the pixel data of a width x height plane.
void fill_tiff_header(std::uint32_t width, std::uint32_t height, std::uint8_t out[tiff_header_size]);

// One sample scaled by the gain: the product truncated toward zero and held
// to 0..65535; a product that is not a number gives 0.
inline std::uint16_t encode_sample(std::uint16_t v, double gain) {
  const double p = gain * static_cast<double>(v);
  if (p >= 65535.0) return 65535;
  if (p > 0.0) return static_cast<std::uint16_t>(p);
  return 0;  // negative, zero or NaN
}

// The output name: output_name when it is given (non-empty), else the input
// path with ".TIF" appended. False when the result is longer than the host's
// path limit (platform/path.h).
bool make_output_name(const char* input_path, const char* output_name, std::string* out);

// Temporary names. Each is made from a 64-bit random number: "~kv", twelve
// base-36 characters (letters and digits) and ".part", or in a folder that
// leaves fewer than temporary_name_length units for it, "~" and as many
// base-36 characters as fit in room (an empty name when room is below 2).
constexpr std::size_t temporary_name_length = 20;
std::string temporary_name(std::uint64_t random, std::size_t room);

// Where the random numbers come from: the host's (random_number(),
// platform/files.h) unless a test sets a source of its own, to know the names
// that will be tried; null sets the host's again.
using random_source = std::uint64_t (*)();
void set_temporary_name_source(random_source source);

// Whether an output is written as a file without a name where the host has
// them (create_unnamed_file, platform/files.h), as it is unless a test
// turns it off to reach the named form that other hosts use.
void set_unnamed_output_files(bool on);

// For tests: called with the temporary name and the final one just before
// an output file is moved into place, on the thread that moves it; null: none.
using before_move_hook = void (*)(const std::string& temp_path, const std::string& final_path);
void set_before_move_hook(before_move_hook hook);

// An output file written in the target folder, without a name where the
// host allows (named only when complete) or else under a temporary name,
// and moved over the final name only when complete, so a failed conversion
// never leaves a partial file or destroys an earlier one. Once moved, the
// final name names the very file written (platform/files.h,
// move_open_file): when another file took the temporary name's place
// first, the output has failed and that file is left as it is. An earlier file that is
// replaced passes its permission bits on; one the user may not write, or a
// folder of that name, is never replaced. An interrupted run removes the
// temporary file before it ends. Several may be live at once, in any threads.
class output_file {
 public:
  output_file() = default;
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // write_ok, write_cannot_create or write_no_memory (nothing is then left
  // behind). The
  // temporary name is new: a name already taken (a file or a link, say left
  // by a run that was killed, or planted) is never written through, and
  // another random name is tried; where only short names fit, every one of
  // them is tried before the output is refused.
  int create(const std::string& final_path);
  // Queues bytes; a failure is remembered and reported by commit().
  void write(const void* data, std::size_t n);
  // Closes, checks and moves the file into place: write_ok, write_failed,
  // or write_cannot_create when the output's place has been taken meanwhile
  // by a folder or a read-only file, or (Windows) the earlier file is kept
  // open by another program. Nothing is left behind on failure.
  int commit();
  // After a commit that failed: true when another file had taken the
  // temporary name's place, and so now stands under the final name.
  bool taken() const { return taken_; }
  // After a create that gave write_cannot_create: true when the place is
  // not this user's to take (output_target_refused's others_place: another
  // user's entry in a sticky folder, a device's or a stream's name).
  bool refused() const { return refused_; }

  // The system's own error code (errno) of the last failure of create() or
  // commit(), or of the first failed write; 0 when the system did not say.
  int system_error() const { return error_; }

 private:
  void discard();
  // Creates the temporary file at path. False when that failed for another
  // reason than the name being taken, so that no other name is worth trying.
  bool try_temporary_name(const std::string& path);
  // Tries temporary names in folder_ until attempt (given a path) has made
  // one; attempt returns false when no other name is worth trying.
  template <class Attempt>
  bool try_names(Attempt attempt);
  std::FILE* file_ = nullptr;
  std::string temp_path_;
  std::string final_path_;
  std::string folder_;         // the final name's folder, separator included
  std::size_t room_ = 0;       // units a temporary name may take in it
  int slot_ = -1;  // the temporary file's record, for an interruption
  bool unnamed_ = false;       // the file has no name until it is complete
  bool taken_ = false;
  bool refused_ = false;
  bool failed_ = false;
  bool replacing_ = false;          // an earlier file is in the output's place
  std::uint64_t written_ = 0;  // bytes queued so far
  int error_ = 0;
};

}  // namespace kelvane
