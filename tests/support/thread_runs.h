#pragma once
// What the tests of the parallel decoders share: the tunings that run a
// decode on one thread or on several with small chunks, and the outcome of
// a road run (its printed status and the output it left) compared across
// them, and the damage done to a stream to compare them on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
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

// What a stream is given to decode: itself, cut short, a few bits flipped,
// noise from a random byte on, or runs of 1-bits (bytes after the stream
// are the file builder's to add).
enum class damage { none, cut, flipped, noise, ones, trailing };

// Damages the stream from byte stream of *bytes; a cut sets *keep, the
// bytes the file keeps (untouched otherwise).
inline void damage_stream(damage kind, std::mt19937& rng, std::size_t stream, std::vector<std::uint8_t>* bytes,
                          std::uint64_t* keep) {
  std::vector<std::uint8_t>& b = *bytes;
  const std::size_t n = b.size() - stream;
  switch (kind) {
    case damage::cut: *keep = stream + n * (rng() % 100) / 100; break;
    case damage::flipped:
      for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k)
        b[stream + rng() % n] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      break;
    case damage::noise:
      for (std::size_t k = stream + rng() % n; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(rng());
      break;
    case damage::ones:
      for (std::size_t k = stream + rng() % n, m = 0; k < b.size() && m < 3; ++k, ++m) b[k] = 0xFF;
      break;
    case damage::none:
    case damage::trailing: break;
  }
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
