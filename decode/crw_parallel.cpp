// Canon's stream by several threads: the chunk steps of crw_chunks.h as the
// jobs of an ordered pipeline, one job a chunk.
//   prepare: two chunks' raw bytes read and unstuffed, and both parsed from
//            their first bits, side by side;
//   join:    the stitch, chunk after chunk, which also carries the first
//            coefficient and the row-start predictors on, and finds the
//            chunk that completes the image or the block that stops the
//            true parse (the chunk is then the last);
//   finish:  the values of the chunk's blocks, checked against the range,
//            with their low bits, into output samples (as many as a piece
//            holds);
//   deliver: the samples to the sink, chunk after chunk, and the values of
//            blocks past the first piece, until a value out of range.
// A value out of range in a block before the one that stops the parse is
// the fault the one-pass decoder reports first.
#include "decode/crw_parallel.h"

#include <algorithm>
#include <cstring>

#include "decode/chunk_slots.h"
#include "decode/crw_chunks.h"

namespace kelvane {

namespace {

struct slot {
  raw_buffer<std::uint8_t> raw;  // the chunk's bytes, then the low bits of its pieces
  raw_buffer<std::uint8_t> clean;
  crw_window window;
  std::uint64_t end_bit = 0;
  std::uint32_t starts[crw_noted_blocks];
  crw_blocks own;
  crw_blocks lead_in;
  crw_chunk_parse parse;
  bool out_of_memory = false;  // its window could not be had, or its parse could not grow
  crw_stitched stitched;
  raw_buffer<output_sample> out;
  std::size_t kept = 0;
  std::size_t next = 0;  // the first block not yet made into samples
  crw_values values;     // before it
  bool out_of_range = false;
};

class crw_parallel {
 public:
  crw_parallel(const crw_layout& layout, std::uint64_t size, const stream_reader& read_stream,
               const stream_reader& read_low, unsigned threads, std::size_t chunk_bytes, row_sink& sink)
      : layout_(layout), size_(size), read_stream_(read_stream), read_low_(read_low), threads_(threads),
        sink_(sink), first_(crw_first_codes(layout.table_set)), second_(crw_second_codes(layout.table_set)),
        total_(std::uint64_t{layout.width} * layout.height / 64),
        chunk_count_(static_cast<std::size_t>(std::max<std::uint64_t>(1, size / chunk_bytes))) {
    output_.width = layout.width;
    output_.low_bits = layout.low_bits;
    output_.geometry = &sink.geometry;
    output_.table = sink.table;
  }

  parallel_result run() {
    const parallel_result declined;
    // Two slots a thread and four more, every buffer in one block, before the
    // work (see decode/chunk_slots.h): room for camera data, which seldom
    // has to grow.
    const std::size_t chunk = static_cast<std::size_t>(bound(1));
    const std::size_t raw_bytes = chunk + crw_read_ahead_raw + 4;  // chunks differ by a byte
    // A piece: the samples of a whole chunk of camera data (about 37 bytes
    // a block) and the blocks whose low bits the raw bytes' room holds.
    piece_blocks_ = std::max<std::size_t>(1, chunk / 16);
    piece_samples_ = std::max<std::size_t>(64, 2 * chunk);
    const bool made = slots_.make(2 * threads_ + 4, [&](slot& s, slot_block_share& share) {
      share.give(s.raw, raw_bytes);
      share.give(s.clean, raw_bytes + crw_window_padding);
      share.give(s.own.tokens, crw_front_tokens + 2 * chunk + crw_block_tokens);
      share.give(s.own.block, crw_front_blocks + chunk / 16 + 64);
      share.give(s.lead_in.tokens, crw_front_tokens);
      share.give(s.lead_in.block, crw_front_blocks);
      share.give(s.out, piece_samples_);
    });
    if (!made) return declined;
    // Two chunks a prepare step, parsed side by side.
    if (!run_chunk_jobs(*this, chunk_count_, slots_.count(), 2, threads_)) return declined;
    return run_result(out_of_memory_, out_of_range_ ? crw_bad_stream : stop_, delivered_);
  }

  // The steps of the pipeline's jobs (run_chunk_jobs).
  //
  // Chunks [first, first + n), n 1 or 2, parsed side by side.
  void prepare(std::size_t first, std::size_t n) {
    crw_chunk_job jobs[2];
    std::size_t loaded = 0;
    for (std::size_t k = 0; k < n; ++k) {
      slot& s = slot_of(first + k);
      if (!load(first + k)) continue;
      jobs[loaded++] = crw_chunk_job{&s.window, s.end_bit, s.starts, &s.own, &s.parse};
    }
    if (loaded != 0) parse_crw_chunks(jobs, loaded, first_, second_);
    for (std::size_t k = 0; k < n; ++k) {
      slot& s = slot_of(first + k);
      s.out_of_memory = s.out_of_memory || s.parse.out_of_memory;
    }
  }

  join_answer join(std::size_t i) {
    slot& s = slot_of(i);
    stitch_result r;
    r.out_of_memory = s.out_of_memory;
    if (!r.out_of_memory)
      r = stitch_crw_chunk(s.window, s.end_bit, s.parse, s.starts, s.own, s.lead_in, first_, second_, layout_.width,
                           total_, &truth_, &s.stitched);
    if (r.out_of_memory) {
      out_of_memory_ = true;
      return run_ends;
    }
    if (r.stop != 0) {
      // The true parse stops in this chunk: the blocks before the one it
      // stops at are still checked.
      stop_ = r.stop;
      return join_last;
    }
    // The stream's end is in this chunk, or the image is complete: no
    // chunk after it is needed.
    return truth_.blocks == total_ || s.window.holds_end ? join_last : join_go_on;
  }

  void finish(std::size_t i) {
    slot& s = slot_of(i);
    s.next = s.stitched.begin;
    s.values = s.stitched.values;
    s.kept = 0;
    s.out_of_range = false;
    if (s.stitched.count != 0) make_piece(s);
  }

  void deliver(std::size_t i) {
    slot& s = slot_of(i);
    const std::size_t end = s.stitched.begin + s.stitched.count;
    for (;;) {
      if (out_of_range_ || s.out_of_range) {
        out_of_range_ = true;
        return;
      }
      if (s.kept != 0) sink_.write_samples(s.out.data(), s.kept);
      delivered_ += s.kept;
      s.kept = 0;
      if (s.next == end) return;
      make_piece(s);  // a chunk of more samples than a piece holds
    }
  }

 private:
  // What a join answers to end the run; why is kept here.
  static constexpr join_answer run_ends = join_stop(1);

  slot& slot_of(std::size_t i) { return slots_.of(i); }
  std::uint64_t bound(std::size_t i) const { return size_ * i / chunk_count_; }

  // Reads and unstuffs chunk i into its slot's window: false when its
  // buffers cannot be had.
  bool load(std::size_t i) {
    slot& s = slot_of(i);
    s.out_of_memory = false;
    s.parse = crw_chunk_parse{};
    const std::uint64_t a = bound(i);
    const std::uint64_t b = bound(i + 1);
    const std::uint64_t lead = a > 0 ? 1 : 0;  // the byte before, which may be a 0xFF
    const std::uint64_t window_end = std::min(size_, b + crw_read_ahead_raw);
    // One byte past the window, which tells what a 0xFF at its end is.
    const std::uint64_t read_end = window_end < size_ ? window_end + 1 : window_end;
    const std::size_t asked = static_cast<std::size_t>(read_end - (a - lead));
    if (!s.raw.reserve(asked, 0) || !s.clean.reserve(asked + crw_window_padding, 0)) {
      s.out_of_memory = true;
      return false;
    }
    const std::size_t got = read_stream_(a - lead, asked, s.raw.data());
    // A read that comes back short: the input was cut there.
    const bool stream_ends = got < asked || read_end == size_;
    unstuff_crw_window(s.raw.data(), got, static_cast<std::size_t>(lead), static_cast<std::size_t>(b - a + lead),
                       stream_ends, s.clean.data(), &s.window);
    s.end_bit = s.window.holds_end ? ~std::uint64_t{0} : 8 * std::uint64_t{s.window.own_bytes};
    return true;
  }

  // The next piece of chunk s's blocks into its samples: false at a value
  // out of range.
  bool make_piece(slot& s) {
    const crw_stitched& st = s.stitched;
    const std::size_t end = st.begin + st.count;
    // As many blocks as the piece's output and low bits hold.
    const std::size_t per_block = sink_.geometry.whole_mosaic ? 64 : 32;
    const std::size_t n = std::min({end - s.next, piece_blocks_, piece_samples_ / per_block});
    if (layout_.low_bits) {
      const std::uint64_t first = 16 * (st.first + (s.next - st.begin));
      const std::size_t want = 16 * n;
      const std::size_t got = read_low_(first, want, s.raw.data());
      // Low bits the input does not hold read as 0.
      std::memset(s.raw.data() + got, 0, want - got);
    }
    s.kept = put_crw_samples(st, s.next, s.next + n, output_, s.raw.data(), &s.values, s.out.data(), &s.out_of_range);
    s.next += n;
    return !s.out_of_range;
  }

  const crw_layout& layout_;
  std::uint64_t size_;
  const stream_reader& read_stream_;
  const stream_reader& read_low_;
  unsigned threads_;
  row_sink& sink_;
  const crw_code_table& first_;
  const crw_code_table& second_;
  std::uint64_t total_;  // blocks
  std::size_t chunk_count_;
  std::size_t piece_blocks_ = 1;
  std::size_t piece_samples_ = 64;
  crw_output output_;
  chunk_slots<slot> slots_;
  crw_truth truth_;
  int stop_ = 0;
  bool out_of_memory_ = false;  // a chunk the true parse came to could not be had
  bool out_of_range_ = false;
  std::uint64_t delivered_ = 0;
};

}  // namespace

parallel_result decode_crw_parallel(const crw_layout& layout, std::uint64_t size, const stream_reader& read_stream,
                                    const stream_reader& read_low, unsigned threads, row_sink& sink,
                                    std::size_t chunk_bytes) {
  // Chunks of a quarter of the size asked for: a chunk's blocks and
  // samples take more room than its bytes, two slots a thread.
  chunk_bytes = std::max<std::size_t>(1, chunk_bytes / 4);
  if (threads < 2 || size / chunk_bytes < 2) return {};
  crw_parallel decode(layout, size, read_stream, read_low, threads, chunk_bytes, sink);
  return decode.run();
}

}  // namespace kelvane
