// The road of one conversion as the program runs it: which number a user
// sees for each stage's status, which stage answers first when several
// would fail, and what memory that runs out anywhere along the road gives.
#include "core/road.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "container/input_file.h"
#include "core/format_traits.h"
#include "core/status_table.h"
#include "platform/processors.h"
#include "tests/support/crw_builder.h"
#include "tests/support/files.h"
#include "tests/support/fixture.h"
#include "tests/support/heap_meter.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/pef_huffman_encoder.h"

namespace kelvane {
namespace {

// Only the stage and the status are set here; the other members keep what a new road_result has.
// The status matters only for stages that pass on a number of their own, such as the walk, the
// decoder and the writer.
road_result at(road_stage stage, int status = 0) {
  road_result r;
  r.stage = stage;
  r.status = status;
  return r;
}

// Sets the kind and its flag together, because a kind counts only when kind_known says so. For a
// NEF that is too large this decides the number: 205 without a kind or with the compressed one,
// 202 with packed samples or words.
road_result with_kind(road_result r, raw_kind kind) {
  r.kind = kind;
  r.kind_known = true;
  return r;
}

// One row of the table: the format and the road's result go in, and printed is the number expected
// out.
struct status_case {
  const char* name;
  raw_format format;
  road_result result;
  int printed;
};

// The rows fix how each format turns a stage into a number. A NEF adds the stage's hundred: walk
// 16 gives 116, decoder 7 gives 207, writer 3 gives 303. A PEF or a CRW passes the walk's and the
// decoder's status through unchanged and adds 100 only for the writer, so a CRW's writer 2 gives
// 102.
TEST(status_table, every_stage_of_every_format_gives_its_number) {
  const status_case cases[] = {
      {"nef done", raw_format::nef, at(road_stage::done), 0},
      {"nef cannot open", raw_format::nef, at(road_stage::open), 101},
      {"nef walk", raw_format::nef, at(road_stage::walk, 16), 116},
      {"nef no pixels", raw_format::nef, at(road_stage::size), 201},
      {"nef unsupported", raw_format::nef, at(road_stage::layout), 208},
      {"nef too large before the layout", raw_format::nef, at(road_stage::too_large), 205},
      {"nef too large, compressed", raw_format::nef, with_kind(at(road_stage::too_large), raw_kind::nef_compressed),
       205},
      {"nef too large, packed", raw_format::nef, with_kind(at(road_stage::too_large), raw_kind::nef_packed_12), 202},
      {"nef too large, words", raw_format::nef, with_kind(at(road_stage::too_large), raw_kind::nef_words), 202},
      {"nef decoder", raw_format::nef, at(road_stage::decode, 7), 207},
      {"nef writer", raw_format::nef, at(road_stage::write, 3), 303},
      {"pef done", raw_format::pef, at(road_stage::done), 0},
      {"pef cannot open", raw_format::pef, at(road_stage::open), 1},
      {"pef walk", raw_format::pef, at(road_stage::walk, 2), 2},
      {"pef no pixels", raw_format::pef, at(road_stage::size), 1},
      {"pef unsupported", raw_format::pef, at(road_stage::layout), 5},
      {"pef too large", raw_format::pef, with_kind(at(road_stage::too_large), raw_kind::pef_packed), 2},
      {"pef decoder", raw_format::pef, at(road_stage::decode, 4), 4},
      {"pef too large, compressed", raw_format::pef, with_kind(at(road_stage::too_large), raw_kind::pef_huffman),
       2},
      {"pef compressed decoder: too large", raw_format::pef, at(road_stage::decode, 2), 2},
      {"pef compressed decoder: bits that begin no code", raw_format::pef, at(road_stage::decode, 16), 16},
      {"pef compressed decoder: the stream ends", raw_format::pef, at(road_stage::decode, 17), 17},
      {"pef writer", raw_format::pef, at(road_stage::write, 1), 101},
      {"crw measured", raw_format::crw, at(road_stage::done), 0},
      {"crw cannot open", raw_format::crw, at(road_stage::open), 1},
      {"crw walk", raw_format::crw, at(road_stage::walk, 3), 3},
      {"crw no pixels", raw_format::crw, at(road_stage::size), 20},
      {"crw unsupported", raw_format::crw, at(road_stage::layout), 20},
      {"crw too large", raw_format::crw, at(road_stage::too_large), 21},
      {"crw writer", raw_format::crw, at(road_stage::write, 2), 102},
      {"crw decoder: not readable", raw_format::crw, at(road_stage::decode, 20), 20},
      {"crw decoder: memory", raw_format::crw, at(road_stage::decode, 21), 21},
      {"crw decoder: data ends", raw_format::crw, at(road_stage::decode, 22), 22},
      {"crw decoder: damaged stream", raw_format::crw, at(road_stage::decode, 23), 23},
      {"crw too large, compressed", raw_format::crw, with_kind(at(road_stage::too_large), raw_kind::crw_compressed),
       21},
  };
  // EXPECT, not ASSERT: one wrong row does not hide the others, and the name tells which it was.
  for (const status_case& c : cases) EXPECT_EQ(printed_status(c.format, c.result), c.printed) << c.name;
}

// ---- Which stage answers first -----------------------------------------------

class road : public ::testing::Test {
 protected:
  // Writes bytes as name in the test's folder and runs the road on it.
  int run(const std::string& name, const std::vector<std::uint8_t>& bytes, raw_format format,
          std::uint32_t plane = plane_gb, const std::string& output = "", const decode_tuning* tuning = nullptr) {
    // The name only places the file; the format comes from the argument, so the tests may run a
    // PEF's bytes as in.NEF.
    const std::string path = dir_.file(name);
    test::write_file(path, bytes);
    return convert(path, format, plane, output, tuning);
  }
  // The road alone: nothing else asks for memory.
  static int convert(const std::string& path, raw_format format, std::uint32_t plane, const std::string& output,
                     const decode_tuning* tuning, road_result* result = nullptr) {
    output_options options;
    options.plane_selector = plane;
    options.crw_images = format == raw_format::crw;  // a CRW's image, not only its size
    // At most one byte less than the field is copied, and strncpy fills the rest of that range
    // with zeros. A longer path would be cut without a word, so the tests' paths have to fit.
    std::strncpy(options.output_name, output.c_str(), sizeof options.output_name - 1);
    raw_image_info info;
    const road_result r = run_road(path.c_str(), format, &info, &options, 1.0, tuning);
    // The printed number alone does not tell whether the layout's kind was known when the road
    // stopped. A caller that needs this asks for the whole result.
    if (result != nullptr) *result = r;
    return printed_status(format, r);
  }
  // Lists all that stands in the folder, so that a comparison with the inputs' names also finds a
  // temporary file left behind, not just an output.
  std::vector<std::string> names() const { return test::folder_names(dir_.path()); }

  // GoogleTest makes a new fixture for each TEST_F, so tests do not see each other's files. The
  // cases looped over inside one test do share the folder.
  test::temp_dir dir_;
};

// A NEF of width x height whose data is missing: the checks that come before
// the data must answer, since reading it would fail.
std::vector<std::uint8_t> nef_without_data(std::uint32_t width, std::uint32_t height, std::uint16_t compression) {
  test::nef_layout layout;
  layout.width = width;
  layout.height = height;
  layout.compression = compression;
  // The file states 1048576 bytes of data but is given none. A case that passes the size checks
  // therefore ends in the decoder, with 206 for packed samples.
  layout.byte_count = 1u << 20;
  return test::build_nef(layout).bytes;
}

// A compressed PEF of width x height with a good table but no stream, or
// with a stream but no table.
std::vector<std::uint8_t> compressed_pef_without_data(std::uint32_t width, std::uint32_t height) {
  test::pef_huffman_plan plan;
  plan.width = width;
  plan.height = height;
  // The table's bytes are made in the plan's own byte order, so that they agree with the rest of
  // the file. With a good table the layout is accepted, and only the absent stream is left to
  // fail, with 17.
  plan.table = test::pef_code_table_bytes(test::camera_pef_codes(12), plan.big_endian);
  return test::build_pef_huffman(plan).bytes;
}
std::vector<std::uint8_t> compressed_pef_without_table(std::uint32_t width, std::uint32_t height) {
  test::pef_huffman_plan plan;
  plan.width = width;
  plan.height = height;
  // Without this entry the layout is refused with 5, but a width of 0 still answers 1, since the
  // size is looked at first.
  plan.table_entry = false;
  return test::build_pef_huffman(plan).bytes;
}

std::vector<std::uint8_t> compressed_pef(std::uint32_t width, std::uint32_t height) {
  // The braces widen the width before the multiplication, so the product is worked out in size_t.
  std::vector<std::uint16_t> samples(std::size_t{width} * height);
  // Steps of 389 kept within 14 bits: sample 42 is 16338, and sample 43 would be 16727 and wraps
  // to 343. The stream so holds both small and very large differences between neighbours.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>((i * 389) % 16384);
  return test::build_pef_huffman({}, samples, width, height, 14, test::camera_pef_codes(14)).bytes;
}

// A CRW of width x height whose stream is a few zero bytes (0 x 0: no
// sensor record).
std::vector<std::uint8_t> crw_without_data(std::uint32_t width, std::uint32_t height) {
  test::crw_file_plan plan;
  plan.width = width;
  plan.height = height;
  // A width of 0 stands for no sensor record at all, which the walk answers with 14, rather than
  // for a record that says 0.
  plan.sensor_record = width != 0;
  plan.stream = std::vector<std::uint8_t>(16, 0);
  return test::build_crw_file(plan).bytes;
}

// A whole file with the number it must give. Most of the files have more than one thing wrong, and
// printed tells which check has to win.
struct precedence_case {
  const char* name;
  std::vector<std::uint8_t> bytes;
  raw_format format;
  std::uint32_t plane;
  int printed;
};

// Each case pins an order between two checks. If a check moved behind a later one, the number
// would change, for example from 201 to 208 for the file that has neither a width nor a known
// compression.
TEST_F(road, size_checks_come_before_the_layout_and_the_data) {
  test::byte_buffer no_directory(false);
  test::put_tiff_header(no_directory, 0);
  test::nef_layout unsupported;
  // Two faults at once: the compression alone would give 208 from the layout, the width of 0 gives
  // 201 from the size check, and 201 is expected.
  unsupported.compression = 7;
  unsupported.width = 0;
  // The sizes sit around the 4 GiB limit. The NEF of 2 x 1073741823 has 2147483646 samples in all
  // but only 1 x 536870911 in its Gb plane, so the whole area is refused and the plane goes on to
  // the data. The CRW of 65528 x 65528 has 4293918784 samples, just under 2^32, so it is the bytes
  // and not the samples that pass the limit. The PEF's plane has 5000000000 samples, too many even
  // at one byte each.
  const precedence_case cases[] = {
      {"first directory at offset 0: no size, before the layout", no_directory.bytes, raw_format::nef, plane_gb, 201},
      {"no width and an unsupported compression", test::build_nef(unsupported).bytes, raw_format::nef, plane_gb, 201},
      {"one row has no Gb plane, before the data", nef_without_data(16, 1, 1), raw_format::nef, plane_gb, 303},
      {"one column has no R plane, compressed", nef_without_data(1, 16, 34713), raw_format::nef, plane_r, 303},
      {"past 4 GiB, packed", nef_without_data(2, 1073741823, 1), raw_format::nef, plane_all, 202},
      {"past 4 GiB, compressed", nef_without_data(2, 1073741823, 34713), raw_format::nef, plane_all, 205},
      {"a plane past 4 GiB is fine when the plane is not", nef_without_data(2, 1073741823, 1), raw_format::nef,
       plane_gb, 206},
      {"PEF plane past 4 GiB", test::build_pef(true, 200000, 100000, {}), raw_format::pef, plane_gb, 2},
      {"PEF without pixels", test::build_pef(true, 0, 16, {}), raw_format::pef, plane_gb, 1},
      {"compressed PEF without pixels, and no table", compressed_pef_without_table(0, 16), raw_format::pef, plane_gb,
       1},
      {"compressed PEF without a table, before the data", compressed_pef_without_table(16, 16), raw_format::pef,
       plane_gb, 5},
      {"compressed PEF one row high: no plane, before the data", compressed_pef_without_data(16, 1), raw_format::pef,
       plane_gb, 103},
      {"compressed PEF past 4 GiB, before the data", compressed_pef_without_data(200000, 100000), raw_format::pef,
       plane_gb, 2},
      {"compressed PEF without its data", compressed_pef_without_data(16, 16), raw_format::pef, plane_gb, 17},
      {"CRW whole raw area past 4 GiB, before the data", crw_without_data(65528, 65528), raw_format::crw, plane_all,
       21},
      {"CRW plane of that size, then the data", crw_without_data(65528, 65528), raw_format::crw, plane_gb, 22},
      {"CRW of a size the blocks cannot hold, before the output", crw_without_data(68, 32), raw_format::crw,
       plane_all, 20},
      {"CRW without a sensor record", crw_without_data(0, 0), raw_format::crw, plane_gb, 14},
  };
  for (const precedence_case& c : cases) {
    EXPECT_EQ(run("in.NEF", c.bytes, c.format, c.plane), c.printed) << c.name;
    // The input is overwritten from case to case but nothing else is removed, so a file left by
    // one case shows up in the later ones too.
    EXPECT_EQ(names(), std::vector<std::string>{"in.NEF"}) << c.name << ": nothing may be left";
  }
}

// Two failures compete here: a stream that ends early and an output in a folder that is never
// made. The decoder's 206 must win, and 301 appears only when the data is good.
TEST_F(road, the_decoders_status_comes_before_an_output_that_cannot_be_made) {
  const std::string nowhere = dir_.file("missing/out.TIF");
  const test::nef_file good = test::build_small_nef(1);
  std::vector<std::uint8_t> cut = good.bytes;
  // Ten bytes of the data stay, so the walk and the layout succeed and it is the decoder that
  // finds the end.
  cut.resize(good.data_offset + 10);
  EXPECT_EQ(run("good.NEF", good.bytes, raw_format::nef, plane_gb, nowhere), 301);
  EXPECT_EQ(run("cut.NEF", cut, raw_format::nef, plane_gb, nowhere), 206);
  // The same cut file with an output that could be made: the number does not depend on the
  // output's place.
  EXPECT_EQ(run("cut.NEF", cut, raw_format::nef, plane_gb), 206);
  EXPECT_EQ(names(), (std::vector<std::string>{"cut.NEF", "good.NEF"}));
}

// ---- Memory that runs out ----------------------------------------------------

struct memory_case {
  const char* name;
  std::vector<std::uint8_t> bytes;
  raw_format format;
  std::uint32_t plane;
  bool parallel;  // the compressed stream split over three threads
  // What a failed allocation gives once the layout's kind is known. The stack test reuses this
  // struct, sets 0 here and does not read it.
  int memory_status;
};

std::vector<std::uint8_t> compressed_nef(std::uint32_t width, std::uint32_t height) {
  test::compressed_nef_plan plan;
  plan.width = width;
  plan.height = height;
  plan.samples.resize(std::size_t{width} * height);
  // A 12-bit ramp in steps of 37: sample 110 is 4070, and sample 111 would be 4107 and wraps to
  // 11.
  for (std::size_t i = 0; i < plan.samples.size(); ++i) plan.samples[i] = static_cast<std::uint16_t>((i * 37) % 4096);
  return test::build_compressed_nef(plan).bytes;
}

std::vector<std::uint8_t> words_nef() {
  test::nef_layout layout;
  layout.width = 24;
  layout.height = 6;
  layout.bits_per_sample = 14;
  // 144 samples of two bytes each make 288 bytes. The first byte of a pair climbs slowly to 35,
  // and the second wraps at 256: i = 37 gives 9 and then 3, from 259.
  for (int i = 0; i < 24 * 6; ++i) {
    layout.data.push_back(static_cast<std::uint8_t>(i >> 2));
    layout.data.push_back(static_cast<std::uint8_t>(i * 7));
  }
  return test::build_nef(layout).bytes;
}

std::vector<std::uint8_t> packed_pef() {
  // Two 12-bit samples share three bytes, so 24 x 8 samples take 288 bytes.
  std::vector<std::uint8_t> data(24 * 8 * 3 / 2);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  return test::build_pef(true, 24, 8, data);
}

// The low bits add two bits to a sample: with them the values run below 4096, without them below
// 1024. Sample 28 is 1036 with them and wraps to 12 without. The size of 64 x 24 is one the blocks
// can hold, unlike the 68 x 32 refused above.
std::vector<std::uint8_t> crw_image(bool low_bits) {
  test::crw_file_plan plan;
  plan.width = 64;
  plan.height = 24;
  plan.low_bits = low_bits;
  plan.samples.resize(64 * 24);
  for (std::size_t i = 0; i < plan.samples.size(); ++i)
    plan.samples[i] = static_cast<std::uint16_t>((i * 37) % (low_bits ? 4096 : 1024));
  return test::build_crw_file(plan).bytes;
}

// Every allocation of a conversion is made to fail in turn: each run gives
// the road's memory status with nothing left behind, or, where the program
// can do without that memory (the parallel decoder falls back to the serial
// one), the very output an unhindered run gives.
TEST_F(road, memory_that_runs_out_anywhere_gives_the_memory_status_and_leaves_nothing) {
  const memory_case cases[] = {
      {"packed NEF", test::build_small_nef(3).bytes, raw_format::nef, plane_all, false, 202},
      {"packed NEF, one plane", test::build_small_nef(4).bytes, raw_format::nef, plane_gr, false, 202},
      {"16-bit words NEF", words_nef(), raw_format::nef, plane_b, false, 202},
      {"compressed NEF", compressed_nef(40, 12), raw_format::nef, plane_all, false, 205},
      {"compressed NEF in parallel", compressed_nef(64, 24), raw_format::nef, plane_gb, true, 205},
      {"packed PEF", packed_pef(), raw_format::pef, plane_r, false, 2},
      {"compressed PEF", compressed_pef(24, 8), raw_format::pef, plane_b, false, 2},
      {"CRW", crw_image(false), raw_format::crw, plane_all, false, 21},
      {"CRW with low bits, one plane", crw_image(true), raw_format::crw, plane_gr, false, 21},
  };
  // No image is too small for this tuning, and chunks of 16 bytes cut even the 64 x 24 stream into
  // several, so the parallel decoder's own allocations are among those made to fail.
  decode_tuning parallel;
  parallel.threads = 3;
  parallel.parallel_min_samples = 0;
  parallel.parallel_chunk_bytes = 16;
  const char* input_name[] = {"in.NEF", "in.PEF", "in.CRW"};
  for (const memory_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::remove_entries_not_in(dir_.path(), {});
    const std::string input = input_name[c.format == raw_format::pef ? 1 : c.format == raw_format::crw ? 2 : 0];
    const std::string path = dir_.file(input);
    const std::string output = path + ".TIF";
    // Made before the failing allocations start, so that convert is handed a string that exists
    // already instead of building a temporary one under the meter.
    const std::string no_name;
    const decode_tuning* tuning = c.parallel ? &parallel : nullptr;
    // The unhindered run comes first: it proves that the file converts and gives the bytes that
    // later successes are held to. Its output is then removed, so an output found later was made
    // by the run under test.
    ASSERT_EQ(run(input, c.bytes, c.format, c.plane, "", tuning), 0);
    const std::vector<std::uint8_t> expected = test::read_file(output);
    std::filesystem::remove(output);

    int memory_failures = 0;
    bool finished = false;
    // Round n fails the n-th allocation. Once n is greater than the number of allocations a run
    // makes, nothing fails and the loop ends: with 30 allocations, rounds 1 to 30 fail one each
    // and round 31 finishes. The bound of 5000 only stops a run that never gets there.
    for (std::size_t n = 1; n < 5000 && !finished; ++n) {
      int printed = 0;
      road_result r;
      {
        // The block ends the failing before the checks below, which allocate memory of their own
        // when they read files and build messages.
        test::failing_allocation fail(n);
        printed = convert(path, c.format, c.plane, no_name, tuning, &r);
        // Has to be read while the object still exists, and after the conversion, when it is
        // settled whether the n-th allocation was reached.
        finished = !fail.failed();
      }
      // Success means either the last round, where nothing failed, or a run that did without the
      // memory it was refused. Both must give the same bytes.
      if (printed == 0) {
        EXPECT_EQ(test::read_file(output), expected) << "allocation " << n;
        std::filesystem::remove(output);
      } else {
        // Before the layout is known, a NEF's memory status is the compressed decoder's.
        const int memory_status = c.format == raw_format::nef && !r.kind_known ? 205 : c.memory_status;
        EXPECT_EQ(printed, memory_status) << "allocation " << n;
        ++memory_failures;
      }
      // A successful run's output was removed just above, so after either outcome only the input
      // may stand here. An unfinished temporary file fails this check.
      EXPECT_EQ(names(), std::vector<std::string>{input}) << "allocation " << n;
      // Clears what a faulty round left, so that the next round is judged on its own.
      test::remove_entries_not_in(dir_.path(), {input});
    }
    EXPECT_TRUE(finished) << "the conversion never ran without a failing allocation";
    // Guards the test itself: if no allocation had been refused, the rounds above would have
    // proved nothing.
    EXPECT_GT(memory_failures, 0);
  }
}

// Memory that runs out inside a decoder is no decoder status: it reaches the
// road, which answers with the memory status of the layout's kind and the
// system's word for it, whichever decoder ran.
class sink_without_memory final : public row_sink {
 public:
  // The geometry and the table are members of the base class, which the decoder reads. The table
  // points into this object's own vector, so a copy would point into the original; the sink is
  // therefore built in place and handed out by pointer. The entries are never filled, as no sample
  // gets through the sink.
  explicit sink_without_memory(const plane_geometry& g) : identity_(sink_table_size) {
    geometry = g;
    table = identity_.data();
  }
  // A decoder can either ask for a row to fill or hand over finished samples. Both ways throw, so
  // it does not matter which one a decoder uses, and no row is ever given out that row_done would
  // have to end.
  output_sample* row() override { throw std::bad_alloc(); }
  void row_done() override {}
  void write_samples(const output_sample*, std::size_t) override { throw std::bad_alloc(); }

 private:
  std::vector<output_sample> identity_;
};

class output_without_memory final : public road_output {
 public:
  // The geometry is known only now, from the layout, so the sink is made here. The pointer
  // returned stays good as long as this object lives and begin is not called again. The result
  // passed in is left untouched: this output reports no failure of its own.
  row_sink* begin(const format_traits& format, const raw_layout& layout, road_result*) override {
    sink_.emplace(format.geometry(layout.width, layout.height, plane_all));
    return &*sink_;
  }
  // The expected failure comes from the sink's throw and not from here.
  road_result finish() override { return road_result{}; }

 private:
  // Optional because the sink cannot be built without a geometry.
  std::optional<sink_without_memory> sink_;
};

TEST(road_memory, a_decoders_memory_that_runs_out_is_answered_by_the_road) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    raw_format format;
    raw_kind kind;
    int printed;
  } cases[] = {
      {"packed NEF", test::build_small_nef(3).bytes, raw_format::nef, raw_kind::nef_packed_12, 202},
      {"16-bit words NEF", words_nef(), raw_format::nef, raw_kind::nef_words, 202},
      {"compressed NEF", compressed_nef(40, 12), raw_format::nef, raw_kind::nef_compressed, 205},
      {"packed PEF", packed_pef(), raw_format::pef, raw_kind::pef_packed, 2},
      {"compressed PEF", compressed_pef(24, 8), raw_format::pef, raw_kind::pef_huffman, 2},
      {"CRW", crw_image(true), raw_format::crw, raw_kind::crw_compressed, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input_file file;
    // The bytes come straight from the table of cases, which outlives the file object, so no
    // folder or path takes part.
    file.open_memory(c.bytes.data(), c.bytes.size());
    raw_image_info info;
    output_without_memory output;
    // One thread keeps the compressed NEF in the serial decoder, with no second decoder to fall
    // back to when the sink throws.
    decode_tuning one_thread;
    one_thread.threads = 1;
    const road_result r = run_road_on(file, c.format, &info, output, one_thread);
    // The stage must be too_large and not decode, though the exception was thrown while decoding.
    // The kind has to be there as well, since it alone separates a packed NEF's 202 from a
    // compressed one's 205.
    EXPECT_EQ(r.stage, road_stage::too_large);
    EXPECT_TRUE(r.kind_known);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.system_error, ENOMEM);
    EXPECT_EQ(printed_status(c.format, r), c.printed);
  }
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// ---- The stack a worker thread has -------------------------------------------

// Every road, of every format and layout, runs in a worker thread's stack
// (platform/processors.h) with room to spare: with an eighth of that stack
// each still gives what it gives on the main thread. (A stack too small
// ends the test program.)
TEST_F(road, every_road_runs_in_a_small_part_of_a_worker_threads_stack) {
  // The size of 0 also could not be divided: an eighth of it would ask for no particular stack at
  // all.
  if (worker_stack_size == 0) GTEST_SKIP() << "a sanitizer's build keeps the system's stacks";
  const memory_case cases[] = {
      {"packed NEF", test::build_small_nef(3).bytes, raw_format::nef, plane_all, false, 0},
      {"16-bit words NEF", words_nef(), raw_format::nef, plane_b, false, 0},
      {"compressed NEF", compressed_nef(400, 120), raw_format::nef, plane_all, false, 0},
      {"compressed NEF in parallel", compressed_nef(640, 240), raw_format::nef, plane_gb, true, 0},
      {"packed PEF", packed_pef(), raw_format::pef, plane_r, false, 0},
      {"compressed PEF", compressed_pef(240, 80), raw_format::pef, plane_b, false, 0},
      {"CRW", crw_image(false), raw_format::crw, plane_all, false, 0},
      {"CRW with low bits", crw_image(true), raw_format::crw, plane_gr, false, 0},
  };
  // Here the worker thread itself starts the decoder's threads, so the parallel road's own frames
  // are tried in the small stack too.
  decode_tuning parallel;
  parallel.threads = 3;
  parallel.parallel_min_samples = 0;
  parallel.parallel_chunk_bytes = 64;
  for (const memory_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::remove_entries_not_in(dir_.path(), {});
    const std::string path = dir_.file("in");
    test::write_file(path, c.bytes);
    const decode_tuning* tuning = c.parallel ? &parallel : nullptr;
    // Run on this thread first, with the whole stack, to get the status and the bytes the worker
    // must match.
    const int here = convert(path, c.format, c.plane, "", tuning);
    ASSERT_EQ(here, 0);
    const std::vector<std::uint8_t> expected = test::read_file(path + ".TIF");
    // Without this, the output read at the end could be the one this thread made.
    std::filesystem::remove(path + ".TIF");
    // No road gives -1, so a worker that never ran the conversion would be noticed.
    int there = -1;
    // The lambda holds references to this loop's variables. The join below keeps them alive for
    // the thread's whole life, and there may be read only after it.
    worker_thread t([&] { there = convert(path, c.format, c.plane, "", tuning); }, worker_stack_size / 8);
    t.join();
    EXPECT_EQ(there, here);
    EXPECT_EQ(test::read_file(path + ".TIF"), expected);
  }
}

}  // namespace
}  // namespace kelvane

#include "core/convert.h"
#include "tiff_out/tiff_file.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelvane {
namespace {

// ---- What must be made before the output is moved into place ----------------

// The step the program makes its report in runs before the move: when it
// runs out of memory, the road answers with the memory status and no output
// stands (an earlier one stays as it was).
TEST_F(road, report_step_that_runs_out_of_memory_leaves_no_output) {
  // Each format is tried with a clean folder and with an output already in place, because the two
  // promise different things: no file at all, or the old file unchanged.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    raw_road road;
    int memory_status;
  } cases[] = {
      {"in.NEF", test::build_small_nef(5).bytes, raw_road::nef, 202},
      {"in.PEF", packed_pef(), raw_road::pef, 2},
  };
  for (const auto& c : cases) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier output" : ""));
      test::remove_entries_not_in(dir_.path(), {});
      const std::string path = dir_.file(c.name);
      test::write_file(path, c.bytes);
      // Three bytes cannot be mistaken for an output of the road, so any write to the file shows.
      if (earlier) test::write_file(path + ".TIF", {1, 2, 3});
      int calls = 0;
      // Throws from inside convert_file, which has to turn the exception into the format's memory
      // status rather than let it out to the caller. The count shows that the step was really
      // reached, and only once.
      const before_commit_step fails = [&calls](const raw_image_info&) {
        ++calls;
        throw std::bad_alloc();
      };
      output_options options;
      raw_image_info info;
      EXPECT_EQ(convert_file(path.c_str(), c.road, &info, &options, 1.0, &fails), c.memory_status);
      EXPECT_EQ(calls, 1);
      if (earlier) {
        EXPECT_EQ(test::read_file(path + ".TIF"), (std::vector<std::uint8_t>{1, 2, 3}));
      } else {
        EXPECT_EQ(names(), std::vector<std::string>{c.name});
      }
      // The same step that succeeds sees the record the report is made from.
      std::string model;
      // A fresh record is filled by a second conversion, this time with a step that returns. In
      // the round with an earlier output it also shows that the old file does not stand in the
      // way.
      const before_commit_step takes = [&model](const raw_image_info& walked) { model = walked.model; };
      raw_image_info again;
      EXPECT_EQ(convert_file(path.c_str(), c.road, &again, &options, 1.0, &takes), 0);
      EXPECT_EQ(model, std::string(again.model));
      // Two empty names would be equal as well, so the comparison above needs this to mean
      // something.
      EXPECT_FALSE(model.empty());
    }
  }
}

#ifndef _WIN32

// The hook is given nothing but the two paths, so the folder it moves things to reaches it through
// this variable, which must be set before the hook is installed.
std::string other_place;

// Another user's link put in the temporary name's place just before the move.
void swap_in_a_link(const std::string& temp_path, const std::string&) {
  // The real file has to leave first, since a link cannot be made under a name in use. The link's
  // target is never created, so anything written through it would appear in the other folder.
  std::filesystem::rename(temp_path, other_place + "/stolen");
  std::filesystem::create_symlink(other_place + "/elsewhere", temp_path);
}

// Through the whole road: the writer's failure (302, PEF 102), the road
// says why, and the link now under the output's name stays.
TEST_F(road, output_whose_temporary_place_was_taken_fails_with_the_writers_status) {
  test::temp_dir other;
  other_place = other.path().string();
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    raw_road road;
    int status;
  } cases[] = {
      {"in.NEF", test::build_small_nef(6).bytes, raw_road::nef, 302},
      {"in.PEF", packed_pef(), raw_road::pef, 102},
  };
  // Both ways of making the output are tried, with a file that has no name until the end and with
  // a named temporary one.
  for (const bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed" : ", named"));
      test::remove_entries_not_in(dir_.path(), {});
      // Clears what the hook moved here in the round before.
      test::remove_entries_not_in(other.path(), {});
      set_unnamed_output_files(unnamed);
      set_before_move_hook(swap_in_a_link);
      const std::string path = dir_.file(c.name);
      test::write_file(path, c.bytes);
      output_options options;
      raw_image_info info;
      road_result r;
      const int status = convert_file(path.c_str(), c.road, &info, &options, 1.0, nullptr, &r);
      // The hook and the setting belong to the whole process. They are put back before any check,
      // so that a failure here does not change how later tests run.
      set_before_move_hook(nullptr);
      set_unnamed_output_files(true);
      EXPECT_EQ(status, c.status);
      EXPECT_TRUE(r.output_taken);
      EXPECT_TRUE(std::filesystem::is_symlink(path + ".TIF"));
      // Reads the link itself and does not follow it: the road has neither replaced it nor written
      // through it.
      EXPECT_EQ(std::filesystem::read_symlink(path + ".TIF"), other.path() / "elsewhere");
      EXPECT_EQ(names(), (std::vector<std::string>{c.name, std::string(c.name) + ".TIF"}));
    }
  }
  // The three bytes are U+202E, which reverses the text after it on a screen and could disguise
  // the file's ending; the message shows one question mark for them. The literal is split because
  // F and E are hex digits and would otherwise be read as part of the last escape.
  EXPECT_EQ(output_taken_reason("/x/\xE2\x80\xAE" "FEP.exe.NEF"),
            "kelvane: /x/?FEP.exe.NEF: another file took the place of the output before it was moved in; that file "
            "is left as it is");
}

#endif  // _WIN32

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

#ifndef _WIN32
// A place that is not this user's to take (here another user's link in a
// sticky folder, the program run as user 65534) is known before the data is
// decoded: "cannot be created" at once, whatever the data would have given;
// a place merely in the way (a folder of the output's name) still lets the
// decoder answer first, as does an output whose folder is missing.
TEST_F(road, another_users_place_answers_before_anything_is_decoded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own entries as two other users";
  const test::nef_file good = test::build_small_nef(1);
  std::vector<std::uint8_t> cut = good.bytes;
  cut.resize(good.data_offset + 10);
  std::vector<std::uint8_t> cut_pef = packed_pef();
  // Twenty of the 288 data bytes go, so the decoder would fail if it were asked before the
  // output's place.
  cut_pef.resize(cut_pef.size() - 20);
  test::write_file(dir_.file("good.NEF"), good.bytes);
  test::write_file(dir_.file("cut.NEF"), cut);
  test::write_file(dir_.file("cut.PEF"), cut_pef);
  // Everyone may add entries, but with the sticky bit only an entry's owner, the folder's owner or
  // root may remove or replace one. That is what puts the links below out of the child's reach.
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  const std::string link = dir_.file("link.TIF");
  ASSERT_EQ(symlink("/nowhere", link.c_str()), 0);
  // lchown changes the link and not its target. The owner 65533 is neither root nor the 65534 the
  // child runs as.
  ASSERT_EQ(lchown(link.c_str(), 65533, 65533), 0);
  // This case names no output, so the link stands where the road puts one by default: the input's
  // name with .TIF added.
  ASSERT_EQ(symlink("/nowhere", dir_.file("cut.PEF.TIF").c_str()), 0);
  ASSERT_EQ(lchown(dir_.file("cut.PEF.TIF").c_str(), 65533, 65533), 0);
  std::filesystem::create_directory(dir_.file("folder.TIF"));
  const struct {
    const char* input;
    raw_format format;
    std::string output;
    int printed;
  } cases[] = {
      {"cut.NEF", raw_format::nef, link, 301},
      {"good.NEF", raw_format::nef, link, 301},
      {"cut.PEF", raw_format::pef, "", 101},
      {"cut.NEF", raw_format::nef, dir_.file("folder.TIF"), 206},
      {"cut.NEF", raw_format::nef, dir_.file("missing/out.TIF"), 206},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " to " + c.output);
    // A child process takes the other user's identity, because the test itself must stay root to
    // clean up and to start the next case.
    const pid_t child = fork();
    if (child == 0) {
      // The groups go first and the user last, since after setuid the process no longer has the
      // right to change its groups. 255 is none of the numbers expected below, so a failure here
      // is not taken for a result.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
      // _exit leaves without running the destructors and exit handlers copied from the parent,
      // which would otherwise remove the shared folder. An exit status has only eight bits, so
      // both sides are compared modulo 256: 301 becomes 45.
      _exit(convert(dir_.file(c.input), c.format, plane_gb, c.output, nullptr) % 256);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.printed % 256);
  }
  // The parent looks once after all the children: the inputs, both links and the folder still
  // stand, and no run has added anything.
  EXPECT_EQ(names(),
            (std::vector<std::string>{"cut.NEF", "cut.PEF", "cut.PEF.TIF", "folder.TIF", "good.NEF", "link.TIF"}));
}
#endif  // _WIN32

}  // namespace
}  // namespace kelvane
