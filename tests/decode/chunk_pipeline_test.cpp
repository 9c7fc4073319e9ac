// The chunk pipeline's own memory: the slots' shares of one block, and runs
// of the NEF and PEF parallel decoders with each of their allocations
// failing in turn, which answer without an exception: declined having
// handed over nothing, out of memory having handed over the first samples
// of the image, or done with the whole image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "decode/chunk_slots.h"
#include "decode/nef_rows.h"
#include "decode/pef_parallel.h"
#include "tests/support/nef_stream_decode.h"
#include "tests/support/collecting_sink.h"
#include "tests/support/heap_meter.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"

namespace kelvane {
namespace {

// Three element types and sizes, one of them empty, so a share's size in bytes has to come from
// its buffer's own element type.
struct test_slot {
  raw_buffer<std::uint8_t> bytes;
  raw_buffer<std::int16_t> values;
  raw_buffer<std::uint32_t> empty;
};

TEST(chunk_slots, every_slot_has_its_own_aligned_shares_of_one_block) {
  chunk_slots<test_slot> slots;
  // Sizes are given in elements: 33 values of two bytes take 66 bytes. Neither 100 nor 66 is a
  // multiple of 64, so shares packed end to end would miss the alignment checked below.
  ASSERT_TRUE(slots.make(5, [](test_slot& s, slot_block_share& share) {
    share.give(s.bytes, 100);
    share.give(s.values, 33);
    share.give(s.empty, 0);
  }));
  ASSERT_EQ(slots.count(), 5u);
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
  for (std::size_t k = 0; k < 5; ++k) {
    test_slot& s = slots.of(k);
    EXPECT_EQ(&slots.of(k + 5), &s);  // job k + 5 reuses job k's slot
    ASSERT_EQ(s.bytes.capacity(), 100u);
    ASSERT_EQ(s.values.capacity(), 33u);
    EXPECT_EQ(s.empty.capacity(), 0u);
    // Sizes here are in bytes. The empty share is left out, as it has no bytes to place or
    // overlap.
    for (const auto& [at, size] : {std::pair{reinterpret_cast<std::uintptr_t>(s.bytes.data()), std::size_t{100}},
                                   std::pair{reinterpret_cast<std::uintptr_t>(s.values.data()), std::size_t{66}}}) {
      EXPECT_EQ(at % 64, 0u);
      ranges.emplace_back(at, at + size);
    }
    // Every byte of the shares may be written.
    std::fill(s.bytes.data(), s.bytes.data() + 100, static_cast<std::uint8_t>(k));
    // Each slot gets its own pattern, slot 2 holding bytes of 2 and values of -3. All slots are
    // filled before one is read back, so a write that ran into another slot's bytes would show in
    // the next loop.
    std::fill(s.values.data(), s.values.data() + 33, static_cast<std::int16_t>(-1 - static_cast<int>(k)));
  }
  std::sort(ranges.begin(), ranges.end());
  // Once sorted by start, comparing neighbours is enough to rule out any overlap. Ends are one
  // past the last byte, so touching ranges are allowed.
  for (std::size_t k = 1; k < ranges.size(); ++k) EXPECT_LE(ranges[k - 1].second, ranges[k].first);
  for (std::size_t k = 0; k < 5; ++k) {
    test_slot& s = slots.of(k);
    EXPECT_TRUE(std::all_of(s.bytes.data(), s.bytes.data() + 100, [&](std::uint8_t b) { return b == k; }));
    // A share that grows keeps what it held.
    ASSERT_TRUE(s.values.reserve(1000, 33));
    // Index 32 is the last of the 33 values, so a copy that counted 33 bytes instead of 33 values
    // would fail here.
    EXPECT_EQ(s.values.data()[32], -1 - static_cast<int>(k));
  }
}

// A parallel run into sink.
using parallel_run = std::function<parallel_result(row_sink& sink)>;

struct format_case {
  const char* name;
  parallel_run run;
};

TEST(chunk_pipeline, a_run_whose_allocations_fail_declines_or_stops_with_the_first_samples_delivered) {
  const std::uint32_t w = 512;
  const std::uint32_t h = 64;
  const plane_geometry whole = test::whole_mosaic_of(w, h);
  // A table that maps each 16-bit value to itself, so the lookup leaves the decoded values as they
  // are.
  std::vector<output_sample> identity(65536);
  for (std::size_t v = 0; v < identity.size(); ++v) identity[v] = static_cast<output_sample>(v);

  std::vector<std::uint8_t> nef_stream;
  ASSERT_TRUE(test::encode_nef_stream(test::make_camera_scene(w, h, 3, 16), w, h, 2048, &nef_stream));
  nef_stream_setup nef;
  nef.width = w;
  nef.height = h;
  nef.codes.before = nef.codes.after = nef_code_table(nef_code::lossy_12).data();
  // Fills the 2 by 2 starts, i = 3 being start[1][1]. The value must equal the 2048 given to the
  // encoder above, since the differences add up from it.
  for (int i = 0; i < 4; ++i) nef.start[i / 2][i % 2] = 2048;
  nef.lut = identity.data();
  nef.geometry = whole;

  const pef_codes codes = test::camera_pef_codes(12);
  const std::vector<std::uint8_t> pef_stream = test::encode_pef_huffman(test::pef_scene(w, h, 12, 3), w, h, codes);
  std::vector<pef_entry> table;
  build_pef_table(codes, &table);
  pef_stream_setup pef;
  pef.width = w;
  pef.height = h;
  pef.max = 4095;
  pef.table = table.data();
  const stream_reader read_pef = [&](std::uint64_t at, std::size_t n, std::uint8_t* into) -> std::size_t {
    // Clamps the read to the stream: with 1000 bytes, a read of 64 at 990 copies 10. A read at
    // 1000 or later returns 0 before the subtraction below could wrap.
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(at + n, pef_stream.size()));
    if (end <= at) return 0;
    std::copy(pef_stream.begin() + static_cast<std::ptrdiff_t>(at),
              pef_stream.begin() + static_cast<std::ptrdiff_t>(end), into);
    return end - static_cast<std::size_t>(at);
  };

  const format_case formats[] = {
      {"NEF",
       [&](row_sink& sink) {
         return test::decode_stream_parallel(nef_stream.data(), nef_stream.size(), nef, 3, sink, 2048);
       }},
      {"PEF",
       [&](row_sink& sink) { return decode_pef_parallel(pef_stream.size(), read_pef, pef, 3, sink, 2048); }},
  };
  for (const format_case& f : formats) {
    SCOPED_TRACE(f.name);
    test::collecting_sink all(whole);
    // The run with no failure is the reference for each failing run below.
    const parallel_result full = f.run(all);
    ASSERT_EQ(full.end, parallel_end::done);
    ASSERT_EQ(full.status, 0);
    ASSERT_EQ(all.samples.size(), std::size_t{w} * h);
    std::set<parallel_end> seen;
    bool finished = false;
    // The loop ends at the first n for which no allocation failed. The bound only keeps a run that
    // goes on failing from looping forever, and the check after the loop reports that.
    for (std::size_t n = 1; n < 5000 && !finished; ++n) {
      test::collecting_sink sink(whole);
      sink.samples.reserve(all.samples.size());  // the sink itself never allocates in the run
      parallel_result r;
      {
        // The guard's scope holds only the run, because the trace, the set and the assertions may
        // allocate too. Its failed() has to be read before it goes.
        test::failing_allocation fail(n);
        r = f.run(sink);
        finished = !fail.failed();
      }
      SCOPED_TRACE(testing::Message() << "allocation " << n);
      seen.insert(r.end);
      ASSERT_EQ(r.delivered, sink.samples.size());
      switch (r.end) {
        case parallel_end::declined:
          ASSERT_EQ(r.delivered, 0u);
          break;
        case parallel_end::out_of_memory:
          // Strictly fewer: a run that delivered the whole image may not report this end. It also
          // keeps the comparison below, which goes by the sink's length, inside the reference.
          ASSERT_LT(r.delivered, all.samples.size());
          ASSERT_TRUE(std::equal(sink.samples.begin(), sink.samples.end(), all.samples.begin()));
          break;
        case parallel_end::done:
          ASSERT_EQ(r.status, 0);
          // A run can end here although an allocation failed, and must then still match the
          // reference in full.
          ASSERT_EQ(sink.samples, all.samples);
          break;
      }
    }
    EXPECT_TRUE(finished);
    // The slots' block and the pipeline's state make a run decline.
    EXPECT_EQ(seen.count(parallel_end::declined), 1u);
  }
}

}  // namespace
}  // namespace kelvane
