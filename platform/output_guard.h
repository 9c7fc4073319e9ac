#pragma once
// Keeping outputs safe: what may stand where an output file goes, and the
// temporary files that an interrupted run removes before it ends.
#include <cstddef>
#include <cstdio>

#include "platform/path.h"

namespace kelvane {

// True when path names a folder, or a file that the program's effective user
// may not write (a read-only file): an output must not take its place; true
// too when a part of it is longer than the file system takes a name, so no
// file can ever have it. False when nothing is there, or when the folder
// cannot be looked into (creating the output then fails on its own). When earlier_file is given, it is set
// to whether a regular file that may be replaced is there. A refusal leaves
// its reason in errno (EISDIR, EACCES, ENAMETOOLONG).
bool output_target_refused(const char* path, bool* earlier_file = nullptr);

// Gives the open file f the permission bits of the file at path, when there
// is one; nothing otherwise.
void keep_permissions(std::FILE* f, const char* path);

// Room for the path of one temporary file, terminator included: any path
// the system takes.
constexpr std::size_t temporary_path_capacity = system_max_path_length * bytes_per_unit(built_path_style) + 1;
// How many temporary files may be live at once.
constexpr int temporary_slots = 128;

// Creates path as create_new_file does and records it, so that an
// interruption removes it before the program ends the way that interruption
// ends it (once watch_for_interruptions has set the process up): SIGINT,
// SIGTERM, SIGHUP and SIGPIPE on POSIX; Ctrl-C, Ctrl-Break and closing the
// console window on Windows. *slot receives the record's place. Null when it
// cannot be created (errno EEXIST: the name is taken; ENAMETOOLONG: the path
// does not fit the record; EMFILE: every record is in use; EINTR: the
// program is being interrupted). It never touches the process's signals: a
// program that links the library keeps its own handling. Any thread may call
// these at any time.
std::FILE* create_temporary_file(const char* path, int* slot);

// The temporary file of slot is gone (moved into place, or removed): its
// record is freed.
void forget_temporary_file(int slot);

// Sets the process up, once, so that an interruption removes the live
// temporary files and ends the program the way it would have ended (and
// blanks the line in place, platform/console.h): the handlers (a signal that
// was being ignored stays ignored), and SIGXFSZ ignored so that a file-size
// limit makes writes fail instead of killing the program. The kelvane
// program calls it as it starts; the library never does.
void watch_for_interruptions();

// True once an interruption is ending the program. On Windows the handler
// runs beside the writers and cannot remove a file that a writer holds open:
// a writer that sees this removes its temporary file itself and then calls
// wait_for_interruption_end, which does not return.
bool interruption_pending();
[[noreturn]] void wait_for_interruption_end();

}  // namespace kelvane
