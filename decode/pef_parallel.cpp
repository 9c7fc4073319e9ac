// Pentax's stream by several threads: the chunk pipeline
// (decode/chunk_pipeline.h) over Pentax's chunk steps, each chunk's values
// checked against the range as they are made into output samples.
// A value out of range before the symbol that stops the parse is the fault
// the one-pass decoder reports first, whatever follows it: the chunk the
// true parse stops in is the last, its values before the stop still
// checked, and delivery stops at the first chunk with a value out of range.
#include "decode/pef_parallel.h"

#include <cstdint>

#include "decode/chunk_pipeline.h"
#include "decode/pef_chunks.h"

namespace kelvane {

namespace {

class pef_format {
 public:
  using entry = pef_entry;
  static constexpr auto parse = &parse_pef_chunks;
  static constexpr auto stitch = &stitch_pef_chunk;
  // Room for a symbol every five bits, more than camera data takes (six to nine).
  static constexpr std::uint64_t room_symbols = 1;
  static constexpr std::uint64_t room_bits = 5;
  // Two slots a thread and four more: with two chunks a prepare step, every
  // thread has a pair to parse while the output waits on the oldest.
  static constexpr std::size_t slots_per_thread = 2;
  static constexpr bool stop_ends_run = false;

  pef_format(const pef_stream_setup& setup, const row_sink& sink)
      : table(setup.table), width(setup.width), samples(std::uint64_t{setup.width} * setup.height),
        max_(setup.max), sink_(sink) {}

  struct check {
    bool out_of_range = false;
  };
  std::size_t put(const stitched_chunk& st, const std::int16_t* differences, output_sample* out, check* c) const {
    return put_pef_samples(st.state, st.first, width, differences, st.count, max_, sink_.geometry, sink_.table, out,
                           &c->out_of_range);
  }
  static bool passes(const check& c) { return !c.out_of_range; }
  static int status(int stop, bool out_of_range) { return out_of_range ? pef_bad_stream : stop; }

  const pef_entry* table;
  std::uint32_t width;
  std::uint64_t samples;
  predictor start;  // Pentax's predictor starts from 0

 private:
  std::uint32_t max_;
  const row_sink& sink_;
};

}  // namespace

parallel_result decode_pef_parallel(std::uint64_t size, const stream_reader& read, const pef_stream_setup& setup,
                                    unsigned threads, row_sink& sink, std::size_t chunk_bytes) {
  pef_format format(setup, sink);
  return decode_in_chunks(format, size, read, threads, chunk_bytes, sink);
}

}  // namespace kelvane
