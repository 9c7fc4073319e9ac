#pragma once
// The numbers a user sees: each stage's status of a road, by format, and
// the words that say what each means.
#include <cstddef>
#include <string>

#include "core/format_traits.h"
#include "core/road.h"

namespace kelvane {

// Statuses of a name, before any road: the input's name ends in no known
// ending; a path is longer than the host allows (platform/path.h).
constexpr int status_bad_extension = 16777201;
constexpr int status_path_too_long = 16777202;
// The program's own: no arguments, the usage text was printed.
constexpr int status_usage = 16777215;

// 0 for a conversion that went through, else the number "false No.%d"
// shows: the number of the result's entry in the table below (NEF: the
// walk's from 101, the decoders' from 201, the writer's from 301; PEF and
// CRW: the walk's and the decoders' own numbers, the writer's from 101). A
// status no entry lists prints by the same rule.
int printed_status(raw_format format, const road_result& result);

// True when a printed number is the format's "too large, or memory ran
// out", whichever decoder or stage gave it.
bool is_memory_status(raw_format format, int printed);

// One way a conversion fails, and its words. status is the stage's own
// status for the walk, decode and write stages and 0 for the others; kind,
// when not any_kind, is the decoder the entry holds for (a decoder's status
// means different things in different decoders).
struct status_entry {
  status_input input;
  road_stage stage;
  int status;
  int kind;  // a raw_kind, or any_kind
  int number;  // what "false No.%d" shows
  const char* words;
};
constexpr int any_kind = -1;

// The whole table, by input.
const status_entry* status_entries(std::size_t* count);

// The entry of the road's result: the one of its decoder kind where the
// kind has one, else the stage's general one; null when none lists it.
const status_entry* find_status_entry(raw_format format, const road_result& result);

// What failed, in words, for the road's result: never null (an unknown
// status gives general words).
const char* status_words(raw_format format, const road_result& result);

// The words of a printed number for a file of format: the entries' words,
// joined by "; or " where one number stands for several failures; empty
// for 0 or a number the table does not know.
std::string status_words(raw_format format, int number);

}  // namespace kelvane
