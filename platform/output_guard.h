#pragma once
// Keeping outputs safe: what may stand where an output file goes, and the
// temporary files that an interrupted run removes before it ends.
#include <cstddef>
#include <cstdio>

#include "platform/path.h"

namespace kelvane {

// True when an output must not take path's place, or cannot: a folder is
// there, or a file that the program's effective user may not write (a
// read-only file); in a sticky folder (mode +t) of another user, a file or
// link of another user, which this one cannot replace; on Windows a name
// that names a device or a stream (names_no_plain_file, platform/path.h);
// and a path a part of which is longer than the file system takes a name,
// so no file can ever have it. What is there is looked at itself: a link is
// not followed. False when nothing is there, or when the folder cannot be
// looked into (creating the output then fails on its own). When
// earlier_file is given, it is set to whether a regular file that may be
// replaced is there (a link is not one). When others_place is given, it is
// set to whether the place is refused because it is not this user's to
// take: another user's entry in a sticky folder, or a device's or a
// stream's name. A refusal leaves its reason in errno (EISDIR, EACCES,
// EPERM for another user's place, EINVAL for a device's or stream's name,
// ENAMETOOLONG).
bool output_target_refused(const char* path, bool* earlier_file = nullptr, bool* others_place = nullptr);

// Gives the open file f the permission bits of the regular file at path,
// when there is one; nothing otherwise (a link there passes nothing on: the
// new file keeps the default permissions).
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

// Gives the unnamed file f (create_unnamed_file, platform/files.h) the name
// path and records it as create_temporary_file does, so that an
// interruption removes it from then on. False when it cannot be named
// (errno EEXIST: the name is taken; or as create_temporary_file).
bool name_temporary_file(std::FILE* f, const char* path, int* slot);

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
