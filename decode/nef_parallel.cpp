// The compressed NEF stream decoded by several threads at once: the chunk
// pipeline (decode/chunk_pipeline.h) over the NEF chunk steps, every value
// through the curve's table, and the values' bits OR-ed together for the
// range check the serial decoder makes at the end.
#include <cstdint>

#include "decode/chunk_pipeline.h"
#include "decode/nef_chunks.h"
#include "decode/nef_rows.h"

namespace kelvane {

namespace {

class nef_format {
 public:
  using entry = code_entry;
  static constexpr auto parse = &parse_chunks;
  static constexpr auto stitch = &stitch_chunk;
  // Room for 1.25 symbols a byte, what camera data takes (about 1.2): the
  // wider window below stays within the memory a narrower one with room
  // for two symbols a byte took.
  static constexpr std::uint64_t room_symbols = 5;
  static constexpr std::uint64_t room_bits = 32;
  // Two slots a thread and four more: with two chunks a prepare step, every
  // thread parses while joined chunks wait for their turn (measured 1.2
  // times as fast as a slot a thread and four more).
  static constexpr std::size_t slots_per_thread = 2;
  // A symbol that stops the true parse ends the run: the serial decoder's
  // status is then that symbol's, whatever values came before.
  static constexpr bool stop_ends_run = true;

  explicit nef_format(const nef_stream_setup& setup)
      : table(setup.codes.before), width(setup.width), samples(std::uint64_t{setup.width} * setup.height),
        setup_(setup) {
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < 2; ++c) start.lead[p][c] = setup.start[p][c];
  }

  struct check {
    std::uint16_t seen = 0;  // the chunk's values OR-ed together
  };
  std::size_t put(const stitched_chunk& st, const std::int16_t* differences, output_sample* out, check* c) const {
    c->seen = 0;
    return put_samples(st.state, st.first, width, differences, st.count, setup_.geometry, setup_.lut, out, &c->seen);
  }
  bool passes(const check& c) {
    seen_ |= c.seen;
    return true;
  }
  // A complete image with a value past the sample depth is a damaged stream.
  int status(int stop, bool) const {
    if (stop != 0) return stop;
    return (seen_ & setup_.out_of_range) != 0 ? nef_out_of_range : 0;
  }

  const code_entry* table;
  std::uint32_t width;
  std::uint64_t samples;
  predictor start;

 private:
  const nef_stream_setup& setup_;
  std::uint16_t seen_ = 0;  // the delivered chunks' values OR-ed together
};

// One code for the whole stream: a code that changes at a split row cannot
// be split.
bool one_code(const nef_stream_setup& setup) {
  return setup.codes.split_row == 0 || setup.codes.split_row >= setup.height;
}

}  // namespace

parallel_result read_and_decode_parallel(std::uint64_t size, const stream_reader& read,
                                         const nef_stream_setup& setup, unsigned threads, row_sink& sink,
                                         std::size_t chunk_bytes) {
  if (!one_code(setup)) return {};
  nef_format format(setup);
  return decode_in_chunks(format, size, read, threads, chunk_bytes, sink);
}

}  // namespace kelvane
