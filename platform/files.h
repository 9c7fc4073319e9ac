#pragma once
// File operations the host provides beyond the C streams. Every name is the
// program's own text (platform/path.h): bytes on POSIX, UTF-8 on Windows,
// where the wide system calls take it as UTF-16.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvane {

// 64-bit positioning of a C stream; false on failure.
bool seek_file(std::FILE* f, std::int64_t offset, int origin);
std::int64_t tell_file(std::FILE* f);

// Opens path for binary reading only when it names a regular file: a folder,
// a device, a FIFO or a socket gives null as a missing file does (errno
// tells why), and a FIFO with no writer is never waited on.
std::FILE* open_regular_file(const char* path);

// Creates path for binary writing only when no file (or link) of that name
// exists yet, so a name planted by someone else is never written through.
// Null when it exists (errno EEXIST) or cannot be created; a file that was
// created but could not be given a stream (ENOMEM) is removed again.
std::FILE* create_new_file(const char* path);

// Where the host has them (Linux, a file system that takes O_TMPFILE, and
// /proc to name them by), a file without a name in folder ("" for the
// current one), opened for binary writing: it is gone with its last
// descriptor, whatever ends the program, until name_unnamed_file gives it a
// name. Null where there is none (errno tells; ENOMEM: memory ran out).
std::FILE* create_unnamed_file(const char* folder);

// Gives the unnamed file f the name path, which must not exist yet (errno
// EEXIST when it does). False on failure.
bool name_unnamed_file(std::FILE* f, const char* path);

// What the move of an open output file into place came to.
enum class move_status {
  moved,     // final_path names the file that was written
  failed,    // a write, the close or the move failed; temp_path is removed
  in_use,    // (Windows) the earlier file is kept open by another program
  taken,     // another file took temp_path's place before the move: the name
             // final_path is that file's now, and it is left as it is
};

// Writes out what the open file f (named temp_path, in final_path's folder)
// still holds, moves that very file to final_path, replacing what stands
// there, and closes it; *f is null afterwards. On Windows the file is
// renamed through its open handle, so no other file can take its place;
// elsewhere, once moved, final_path must name the file f wrote (the same
// device and file number, a regular file) or the result is taken.
move_status move_open_file(std::FILE** f, const char* temp_path, const char* final_path);

// For tests of the steps after a file's creation: while set, check is asked
// before every stream is made over a newly created file, and false makes
// that step fail as memory that ran out would (errno ENOMEM). Null: none.
void set_stream_check(bool (*check)());

// Moves from over to, replacing an existing file of that name. False on
// failure. On Windows a move refused because another program (a virus
// scanner, an indexer) briefly holds one of the files is tried again for
// about a second; when it still is (a viewer keeps the earlier file open),
// held, when given, is set to true: the file is in use, not broken.
bool replace_file(const char* from, const char* to, bool* held = nullptr);

// Asks the system to start writing the data the file has been given to the
// disk now, without waiting for it. Nothing on hosts without such a call.
void start_writeback(std::FILE* f);

// Removes a file; false when it could not be removed.
bool remove_file(const char* path);

unsigned long current_process_id();

// A new unpredictable number on every call, from any thread: numbers of one
// process never repeat, and another process (a later one with the same
// process id among them) draws others, as its seed comes from the system's
// entropy, the clock and the process.
std::uint64_t random_number();

// A way to read an open stream at offsets that neither uses nor moves the
// stream's own position, so that several threads may read at once while the
// stream reads on. On POSIX the stream's descriptor serves; on Windows,
// where a read at an offset on the stream's own handle moves its position,
// a second handle of the same open file, made for overlapped reads.
// no_read_at_handle when none can be had.
using read_at_handle = std::intptr_t;
constexpr read_at_handle no_read_at_handle = -1;
read_at_handle open_read_at(std::FILE* f);
// Releases what open_read_at made (nothing on POSIX); before the stream is
// closed.
void close_read_at(read_at_handle h);
// Reads up to n bytes at offset; returns the bytes read.
std::size_t read_file_at(read_at_handle h, std::uint64_t offset, void* dst, std::size_t n);

// The names of a folder's entries ("." and ".." left out), sorted by the bytes
// of their names. Returns false, with names empty, when the folder cannot be
// opened or reading its entries fails part way; errno then tells why. A
// folder without entries (an empty drive root on Windows) lists none.
bool list_directory(const char* path, std::vector<std::string>* names);

}  // namespace kelvane
