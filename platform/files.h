#pragma once
// File operations the host provides beyond the C streams.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvane {

// 64-bit positioning of a C stream; false on failure.
bool seek_file(std::FILE* f, std::int64_t offset, int origin);
std::int64_t tell_file(std::FILE* f);

// Creates path for binary writing only when no file (or link) of that name
// exists yet, so a name planted by someone else is never written through.
// Null when it exists (errno EEXIST) or cannot be created.
std::FILE* create_new_file(const char* path);

// Moves from over to, replacing an existing file of that name. False on failure.
bool replace_file(const char* from, const char* to);

// Removes a file; false when it could not be removed.
bool remove_file(const char* path);

unsigned long current_process_id();

// Reads up to n bytes at offset without moving the stream's own position;
// several threads may read one stream at once. Returns the bytes read.
std::size_t read_file_at(std::FILE* f, std::uint64_t offset, void* dst, std::size_t n);

// The names of a folder's entries ("." and ".." left out), sorted by the bytes
// of their names. Returns false when the folder cannot be opened; errno then
// tells why.
bool list_directory(const char* path, std::vector<std::string>* names);

}  // namespace kelvane
