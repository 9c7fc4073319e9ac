#pragma once
// One check per fuzz target. Each runs one input through its entry point
// and verifies what a user can rely on whatever the bytes: a known status,
// an output that is complete or absent, nothing else left behind, and no
// more heap held at once than a small multiple of the file's size. The fuzz
// targets abort on a failed check; the regression replay reports it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>


namespace kelvane::fuzz {

using check_function = bool (*)(const std::uint8_t* data, std::size_t size, std::string* problem);

// The whole input is the file.
bool check_walk(const std::uint8_t* data, std::size_t size, std::string* problem);
bool check_crw(const std::uint8_t* data, std::size_t size, std::string* problem);
bool check_convert(const std::uint8_t* data, std::size_t size, std::string* problem);
// A record (fuzz_input.h), then the file.
bool check_nef_unpack(const std::uint8_t* data, std::size_t size, std::string* problem);
bool check_pef(const std::uint8_t* data, std::size_t size, std::string* problem);
bool check_nef_compressed(const std::uint8_t* data, std::size_t size, std::string* problem);
// A record, then the stream bytes of a NEF file of any layout the record
// describes, built around them and converted.
bool check_nef_layouts(const std::uint8_t* data, std::size_t size, std::string* problem);
// A record, then the compressed stream itself (no file).
bool check_nef_stream(const std::uint8_t* data, std::size_t size, std::string* problem);
// Sizes, code, selector, threads and chunk size, then a stream: the parallel
// decoder against the serial one.
bool check_nef_parallel(const std::uint8_t* data, std::size_t size, std::string* problem);
// A record (code, split row, size, start values, threads), then a stream: the
// decoder at one and at several threads against the plain one.
bool check_nef_codes(const std::uint8_t* data, std::size_t size, std::string* problem);
// A record (size, byte order, low bits, records, selector, gain), then the
// stream of a CRW file built around it: the road with -crw against the
// plain decoder.
bool check_crw_image(const std::uint8_t* data, std::size_t size, std::string* problem);

// A record (flags, size, code table bytes), then a stream: a whole
// compressed PEF built around them, converted by the PEF road, against the
// tests' plain table reader and decoder.
bool check_pef_huffman(const std::uint8_t* data, std::size_t size, std::string* problem);

struct named_check {
  const char* name;  // the fuzz target's name without "fuzz_", and its regression folder
  check_function run;
};
const std::vector<named_check>& all_checks();
const named_check* find_check(std::string_view name);

// Shared by the checks.

// The most heap a run on a file of file_size bytes may hold at once: a small
// multiple of the file plus fixed room (by default enough for the curve
// table and the I/O buffers).
constexpr std::size_t default_fixed_room = std::size_t{1} << 20;
std::size_t allowed_peak(std::size_t file_size, std::size_t fixed_room = default_fixed_room);
// False, with the problem told, when the meter's peak passed allowed_peak.
bool check_peak(std::size_t peak, std::size_t file_size, const char* what, std::string* problem,
                std::size_t fixed_room = default_fixed_room);
// False when the scratch folder holds anything but the expected names.
bool check_folder(std::vector<std::string> expected, std::string* problem);
// False, with the problem told, when status is not among allowed.
bool check_status(int status, std::initializer_list<int> allowed, const char* what, std::string* problem);
// height, cut so that a width x height image has at most most_samples
// samples (one row at the least): sizes a few samples beyond what a stream
// can hold, so both complete and incomplete streams are met.
std::uint32_t bounded_height(std::uint32_t width, std::uint32_t height, std::uint64_t most_samples);

}  // namespace kelvane::fuzz
