#pragma once
// What the tests of the parallel decoders share: the tunings that run a
// decode on one thread or on several with small chunks, and the outcome of
// a road run (its printed status and the output it left) compared across
// them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/raw_layout.h"
#include "tests/support/files.h"

namespace kelvane::test {

// One thread, whatever the machine.
inline decode_tuning one_thread_tuning() {
  decode_tuning t;
  t.threads = 1;
  return t;
}

// threads threads on chunks of chunk bytes, for an image of any size.
inline decode_tuning several_threads_tuning(unsigned threads, std::size_t chunk) {
  decode_tuning t;
  t.threads = threads;
  t.parallel_min_samples = 0;
  t.parallel_chunk_bytes = chunk;
  return t;
}

// A road run: its printed status, and the output it left.
struct road_run {
  int printed = -1;
  bool written = false;
  std::vector<std::uint8_t> output;
};

// The output of a finished run, read and removed; none when nothing is there.
inline void take_output(const std::string& output, road_run* r) {
  r->written = file_exists(output);
  if (r->written) {
    r->output = read_file(output);
    std::filesystem::remove(utf8_path(output));
  }
}

// The same status and, when it converted, the same bytes.
inline void expect_same_run(const road_run& serial, const road_run& parallel) {
  ASSERT_EQ(parallel.printed, serial.printed);
  ASSERT_EQ(parallel.written, serial.written);
  ASSERT_EQ(parallel.written, serial.printed == 0);
  if (serial.written) {
    ASSERT_EQ(parallel.output, serial.output);
  }
}

}  // namespace kelvane::test
