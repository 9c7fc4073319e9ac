#include "tiff_out/tiff_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "container/byte_order.h"
#include "platform/files.h"
#include "platform/output_guard.h"
#include "platform/path.h"

namespace kelvane {

namespace {

constexpr std::uint16_t type_short = 3;
constexpr std::uint16_t type_long = 4;
constexpr std::uint16_t type_rational = 5;
// Data sent to the disk a megabyte at a time while an earlier output is
// being replaced.
constexpr std::uint64_t writeback_block = std::uint64_t{1} << 20;

struct header_entry {
  std::uint16_t tag;
  std::uint16_t type;
  enum { fixed, width, height, strip_bytes } source;
  std::uint32_t value;  // for fixed entries
};

// The eleven entries in ascending tag order. Offsets follow from the count
// (11): the two rationals at 146 and 154, the pixel data at 162.
constexpr header_entry header_entries[] = {
    {256, type_long, header_entry::width, 0},          // ImageWidth
    {257, type_long, header_entry::height, 0},         // ImageLength
    {258, type_short, header_entry::fixed, 16},        // BitsPerSample
    {259, type_short, header_entry::fixed, 1},         // Compression: none
    {262, type_short, header_entry::fixed, 1},         // PhotometricInterpretation: zero is black
    {273, type_long, header_entry::fixed, 162},        // StripOffsets
    {278, type_long, header_entry::height, 0},         // RowsPerStrip
    {279, type_long, header_entry::strip_bytes, 0},    // StripByteCounts
    {282, type_rational, header_entry::fixed, 146},    // XResolution (offset of the value)
    {283, type_rational, header_entry::fixed, 154},    // YResolution (offset of the value)
    {296, type_short, header_entry::fixed, 2},         // ResolutionUnit: inch
};
static_assert(sizeof(header_entries) / sizeof(header_entries[0]) == 11);
static_assert(8 + 2 + 12 * 11 + 4 + 16 == tiff_header_size);

constexpr char base36_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t random_characters = 12;  // 36^12 is about 2^62
static_assert(3 + random_characters + 5 == temporary_name_length);

// The short name of that number: "~" and room - 1 base-36 digits.
std::string short_name(std::uint64_t number, std::size_t room) {
  std::string name(room, '~');
  for (std::size_t i = room; i-- > 1;) {
    name[i] = base36_digits[number % 36];
    number /= 36;
  }
  return name;
}

// How many short names a room holds, when they are few enough to be tried
// one by one; 0 when the room takes the usual name or holds too many.
std::uint64_t short_name_count(std::size_t room) {
  if (room < 2 || room >= temporary_name_length) return 0;
  std::uint64_t count = 1;
  for (std::size_t i = 1; i < room; ++i) {
    count *= 36;
    if (count > (std::uint64_t{1} << 16)) return 0;
  }
  return count;
}

std::atomic<random_source> name_source{nullptr};
std::atomic<bool> unnamed_files{true};
std::atomic<before_move_hook> move_hook{nullptr};

}  // namespace

std::string temporary_name(std::uint64_t random, std::size_t room) {
  if (room < 2) return std::string();
  if (room < temporary_name_length) return short_name(random, room);
  std::string name = "~kv";
  for (std::size_t i = 0; i < random_characters; ++i) {
    name += base36_digits[random % 36];
    random /= 36;
  }
  return name + ".part";
}

void set_temporary_name_source(random_source source) { name_source.store(source); }
void set_unnamed_output_files(bool on) { unnamed_files.store(on); }
void set_before_move_hook(before_move_hook hook) { move_hook.store(hook); }

void fill_tiff_header(std::uint32_t width, std::uint32_t height, std::uint8_t out[tiff_header_size]) {
  std::memset(out, 0, tiff_header_size);
  out[0] = 'M';
  out[1] = 'M';
  store_u16_be(out + 2, 42);
  store_u32_be(out + 4, 8);
  store_u16_be(out + 8, 11);
  std::uint8_t* p = out + 10;
  for (const header_entry& e : header_entries) {
    std::uint32_t value = e.value;
    switch (e.source) {
      case header_entry::width: value = width; break;
      case header_entry::height: value = height; break;
      case header_entry::strip_bytes: value = 2u * width * height; break;
      case header_entry::fixed: break;
    }
    store_u16_be(p, e.tag);
    store_u16_be(p + 2, e.type);
    store_u32_be(p + 4, 1);
    if (e.type == type_short)
      store_u16_be(p + 8, static_cast<std::uint16_t>(value));  // last two bytes stay 0
    else
      store_u32_be(p + 8, value);
    p += 12;
  }
  // Next-directory offset 0 at 142, then 300/1 twice.
  store_u32_be(out + 146, 300);
  store_u32_be(out + 150, 1);
  store_u32_be(out + 154, 300);
  store_u32_be(out + 158, 1);
}

bool make_output_name(const char* input_path, const char* output_name, std::string* out) {
  if (output_name != nullptr && output_name[0] != '\0')
    *out = output_name;
  else
    *out = std::string(input_path) + ".TIF";
  return out->size() < path_buffer_size && path_fits(*out, host_path_style());
}

output_file::~output_file() { discard(); }

void output_file::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_path_.empty()) {
    // Removed before its record is freed: an interruption in between removes
    // a name that is already gone, never leaves the file.
    remove_file(temp_path_.c_str());
    temp_path_.clear();
  }
  forget_temporary_file(slot_);
  slot_ = -1;
}

bool output_file::try_temporary_name(const std::string& path) {
  temp_path_ = path;
  errno = 0;
  file_ = create_temporary_file(temp_path_.c_str(), &slot_);
  return file_ != nullptr || errno == EEXIST;
}

template <class Attempt>
bool output_file::try_names(Attempt attempt) {
  const random_source source = name_source.load();
  const auto draw = [source] { return source != nullptr ? source() : random_number(); };
  // Random names, each new: a name already taken (a leftover of a run that
  // was killed, or a file or link planted in a shared folder) is never
  // written through; another is tried. With twelve random characters no
  // number of leftovers makes that likely to happen even once.
  constexpr int random_tries = 100;
  bool made = false;
  bool go_on = true;
  for (int i = 0; i < random_tries && !made && go_on; ++i) {
    const std::string path = folder_ + temporary_name(draw(), room_);
    made = attempt(path, &go_on);
  }
  // Short names are few: when random ones keep meeting leftovers, each of
  // them is tried in turn, from a random one on.
  const std::uint64_t short_names = short_name_count(room_);
  if (!made && go_on && short_names != 0) {
    const std::uint64_t first = draw();
    for (std::uint64_t i = 0; i < short_names && !made && go_on; ++i)
      made = attempt(folder_ + short_name((first + i) % short_names, room_), &go_on);
  }
  return made;
}

int output_file::create(const std::string& final_path) {
  discard();
  final_path_ = final_path;
  failed_ = false;
  error_ = 0;
  taken_ = false;
  unnamed_ = false;
  // A folder or a read-only file in the output's place is refused as
  // creating the file itself would be, before anything is written.
  refused_ = false;
  errno = 0;
  if (output_target_refused(final_path.c_str(), &replacing_, &refused_)) {
    error_ = errno;
    return write_cannot_create;
  }
  written_ = 0;
  // The temporary file goes into the target folder and must fit wherever the
  // final name does: a short final name in a long folder leaves less room
  // than the usual name takes, and a shorter one is used (the final name's
  // own is at least three characters, "TIF").
  const std::size_t cut = final_path.find_last_of(host_path_style() == path_style::windows ? "/\\:" : "/");
  folder_ = cut == std::string::npos ? std::string() : final_path.substr(0, cut + 1);
  const std::size_t folder_length = path_length(folder_, host_path_style());
  room_ = folder_length < system_max_path_length ? system_max_path_length - folder_length : 0;
  if (room_ < 2) {
    error_ = ENAMETOOLONG;
    return write_cannot_create;
  }
  if (unnamed_files.load()) {
    // No name at all while it is written: nobody can take its place or
    // find it, and nothing of it outlives the program.
    errno = 0;
    file_ = create_unnamed_file(folder_.c_str());
    if (file_ == nullptr && errno == ENOMEM) return write_no_memory;
    unnamed_ = file_ != nullptr;
  }
  if (file_ == nullptr) {
    try_names([this](const std::string& path, bool* go_on) {
      *go_on = try_temporary_name(path);
      return file_ != nullptr;
    });
  }
  if (file_ == nullptr) {
    error_ = errno;
    const bool memory = errno == ENOMEM;
    temp_path_.clear();
    return memory ? write_no_memory : write_cannot_create;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  return write_ok;
}

void output_file::write(const void* data, std::size_t n) {
  if (failed_ || file_ == nullptr || n == 0) return;
  if (interruption_pending()) {
    // The program is being ended: this file goes, and so does this thread.
    discard();
    wait_for_interruption_end();
  }
  errno = 0;
  if (std::fwrite(data, 1, n, file_) != n) {
    error_ = errno;
    failed_ = true;
    return;
  }
  const std::uint64_t before = written_;
  written_ += n;
  // Moving a file over an earlier one makes the file system write the new
  // file's data out first (so that a crash leaves one file or the other),
  // and the move waits while it does. When an earlier file is there, the
  // data is sent on its way as it is written instead, each time another
  // block has gone in, while the rest of the image is still being made.
  if (replacing_ && before / writeback_block != written_ / writeback_block) start_writeback(file_);
}

int output_file::commit() {
  if (file_ == nullptr) return write_failed;
  // What stands in the output's place is looked at again: it may have
  // become a folder or read-only while the file was written.
  errno = 0;
  if (output_target_refused(final_path_.c_str())) {
    error_ = errno;
    discard();
    return write_cannot_create;
  }
  keep_permissions(file_, final_path_.c_str());
  // What is still buffered goes out now, so that a write that fails here
  // (a full disk, a file-size limit) says why.
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
    if (error_ == 0) error_ = errno;
    failed_ = true;
  }
  if (failed_) {
    discard();
    return write_failed;
  }
  if (unnamed_) {
    // Complete: a name of its own beside the final one, then the move.
    const bool named = try_names([this](const std::string& path, bool* go_on) {
      // The name is kept before the file has it: keeping it asks for
      // memory, and a name given must always be known, to be removed.
      temp_path_ = path;
      errno = 0;
      if (name_temporary_file(file_, temp_path_.c_str(), &slot_)) return true;
      *go_on = errno == EEXIST;
      temp_path_.clear();
      return false;
    });
    if (!named) {
      // Every name that fits was taken (or naming failed): the output
      // cannot be created there.
      const bool taken_names = errno == EEXIST;
      error_ = errno;
      discard();
      return taken_names ? write_cannot_create : write_failed;
    }
  }
  if (const before_move_hook hook = move_hook.load()) hook(temp_path_, final_path_);
  // An earlier output that another program keeps open (on Windows a viewer
  // showing it, still there after the retries) cannot be replaced: the
  // output cannot be created there. Any other failed move is a failed write.
  errno = 0;
  const move_status moved = move_open_file(&file_, temp_path_.c_str(), final_path_.c_str());
  if (moved != move_status::moved && moved != move_status::taken) error_ = errno;
  switch (moved) {
    case move_status::moved:
    case move_status::taken:
      // The temporary name is gone either way: moved into place, with this
      // file or with the one that had taken its place (which now stands
      // under the final name, and is not this program's to remove).
      temp_path_.clear();
      forget_temporary_file(slot_);
      slot_ = -1;
      taken_ = moved == move_status::taken;
      return taken_ ? write_failed : write_ok;
    case move_status::in_use:
      discard();
      return write_cannot_create;
    case move_status::failed:
      break;
  }
  discard();
  return write_failed;
}

}  // namespace kelvane
