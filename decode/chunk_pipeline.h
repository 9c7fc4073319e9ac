#pragma once
// A prefix-coded stream decoded by several threads at once: the chunk steps
// of chunk_steps.h run as the jobs of an ordered pipeline, one job a chunk.
//   prepare: the chunk's bytes read in (when the stream is read from a
//            file) and its parse from its first bit; two chunks at a time;
//   join:    the stitch, chunk after chunk, which also finds the chunk that
//            completes the image or the symbol that stops the true parse;
//   finish:  the chunk's output step (the format's): its values checked and
//            turned into output samples, over its differences;
//   deliver: the samples to the sink, chunk after chunk, while the format's
//            checks pass.
// The samples and the status are exactly the serial decoder's: every value
// and every status comes from the true parse.
//
// A format tells the pipeline (Format, an object the run may change):
//   entry                         its code table's entry type;
//   parse, stitch                 its chunk steps (parse_chunks and
//                                 stitch_chunk, or those of another code);
//   table, width, samples, start  the code table, the image's width and
//                                 samples, the predictor before the first;
//   room_symbols, room_bits       a chunk's buffers have room for
//                                 room_symbols symbols every room_bits bits
//                                 (what camera data takes: they seldom grow
//                                 in the work, and a slot that grows keeps
//                                 the room);
//   slots_per_thread              the pipeline's window: that many slots a
//                                 thread, and four more;
//   stop_ends_run                 true: a stop ends the run at once, with its
//                                 status; false: the chunk the true parse
//                                 stops in is the last, and its samples
//                                 before the stop still go through finish;
//   check                         what a chunk's output step finds;
//   put(stitched, differences, out, &check)   the output step: the output
//                                 samples into out, how many;
//   passes(check)                 at delivery, chunk after chunk: false holds
//                                 this chunk back, and every one after it;
//   status(stop, held_back)       the run's status once it is over.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "container/row_sink.h"
#include "decode/chunk_result.h"
#include "decode/chunk_slots.h"
#include "decode/chunk_steps.h"
#include "platform/ordered_pipeline.h"

namespace kelvane {

template <class Format>
class chunk_pipeline {
 public:
  // The stream of size bytes, read through read a chunk at a time.
  chunk_pipeline(Format& format, std::uint64_t size, const stream_reader& read, unsigned threads,
                 std::size_t chunk_bytes, row_sink& sink)
      : format_(format), size_(size), read_(read), threads_(threads), sink_(sink),
        chunk_count_(static_cast<std::size_t>(std::max<std::uint64_t>(1, size / chunk_bytes))) {
    truth_.state = format.start;
  }

  parallel_result run() {
    const parallel_result declined;
    // A slot for each job in the window; every buffer in one block, before the work.
    const std::size_t symbols =
        static_cast<std::size_t>(std::max<std::uint64_t>(4096, bound(1) * Format::room_symbols / Format::room_bits + 8 + noted_starts));
    const std::size_t window_bytes = static_cast<std::size_t>(bound(1) / 8 + read_ahead_bytes + 2);
    const bool made = slots_.make(Format::slots_per_thread * threads_ + 4, [&](slot& s, slot_block_share& share) {
      share.give(s.differences, symbols);
      share.give(s.lead_in, 2 * noted_starts);
      share.give(s.bytes, window_bytes);
    });
    if (!made) return declined;
    // Two chunks a prepare step, parsed side by side.
    if (!run_chunk_jobs(*this, chunk_count_, slots_.count(), 2, threads_)) return declined;
    return run_result(out_of_memory_, format_.status(stop_, held_back_), delivered_);
  }

  // The steps of the pipeline's jobs (run_chunk_jobs).
  //
  // Chunks [first, first + n), n 1 or 2. A chunk that cannot be read or
  // parsed ends the run only when the true parse comes to it: chunks are
  // read ahead before it is known where the image ends.
  void prepare(std::size_t first, std::size_t n) {
    bool failed[2] = {!load(first), false};
    // The chunk after one that failed is never stitched; it shares the failure.
    if (n == 2) failed[1] = failed[0] || !load(first + 1);
    const std::size_t readable = failed[0] ? 0 : failed[1] ? 1 : n;
    if (readable != 0) {
      slot& a = slots_.of(first);
      slot& b = slots_.of(first + readable - 1);
      const chunk_place places[2] = {a.place, b.place};
      std::uint32_t* const starts[2] = {a.starts, b.starts};
      raw_buffer<std::int16_t>* const differences[2] = {&a.differences, &b.differences};
      chunk_parse parsed[2];
      Format::parse(places, readable, format_.table, starts, differences, parsed);
      bool out_of_memory = false;
      for (std::size_t k = 0; k < readable; ++k) {
        slots_.of(first + k).parse = parsed[k];
        out_of_memory = out_of_memory || parsed[k].out_of_memory;
      }
      if (out_of_memory) failed[0] = failed[1] = true;
    }
    for (std::size_t k = 0; k < n; ++k) slots_.of(first + k).out_of_memory = failed[k];
  }

  join_answer join(std::size_t i) {
    slot& s = slots_.of(i);
    stitch_result r;
    r.out_of_memory = s.out_of_memory;
    if (!r.out_of_memory)
      r = Format::stitch(s.place, s.parse, s.starts, s.differences, s.lead_in, format_.table, format_.width,
                         format_.samples, &truth_, &s.stitched);
    if (r.out_of_memory) {
      out_of_memory_ = true;
      return run_ends;
    }
    if (r.stop != 0) {
      stop_ = r.stop;
      return Format::stop_ends_run ? run_ends : join_last;
    }
    return truth_.samples == format_.samples ? join_last : join_go_on;
  }

  void finish(std::size_t i) {
    slot& s = slots_.of(i);
    auto* out = reinterpret_cast<output_sample*>(s.differences.data());
    s.kept = format_.put(s.stitched, s.differences.data() + s.stitched.begin, out, &s.check);
  }

  void deliver(std::size_t i) {
    slot& s = slots_.of(i);
    if (held_back_ || !format_.passes(s.check)) {
      held_back_ = true;
      return;
    }
    if (s.kept != 0) sink_.write_samples(reinterpret_cast<const output_sample*>(s.differences.data()), s.kept);
    delivered_ += s.kept;
  }

 private:
  // The buffers and state of a chunk in flight.
  struct slot {
    chunk_place place;
    raw_buffer<std::uint8_t> bytes;  // the window, when the stream is read from a file
    std::uint32_t starts[noted_starts];
    // The parsed differences; once the chunk is stitched, its true ones from
    // stitched.begin on, and then its output samples from the front.
    raw_buffer<std::int16_t> differences;
    raw_buffer<std::int16_t> lead_in;  // the true parse's own differences before the meeting
    chunk_parse parse;
    bool out_of_memory = false;  // the chunk could not be read or parsed for want of memory
    stitched_chunk stitched;
    std::size_t kept = 0;  // output samples
    typename Format::check check;
  };

  // What a join answers to end the run; why is kept here.
  static constexpr join_answer run_ends = join_stop(1);

  // The first bit of chunk i (the stream's end for i = chunk_count_).
  std::uint64_t bound(std::size_t i) const { return size_ * 8 * i / chunk_count_; }

  // Points chunk i's slot at its window, reading it in when the stream is
  // read from a file. False when the memory for it cannot be had.
  bool load(std::size_t i) {
    slot& s = slots_.of(i);
    chunk_place& p = s.place;
    p.begin_bit = bound(i);
    p.end_bit = i + 1 == chunk_count_ ? ~std::uint64_t{0} : bound(i + 1);
    const std::uint64_t first = p.begin_bit / 8;
    const std::uint64_t last = i + 1 == chunk_count_ ? size_ : std::min(size_, p.end_bit / 8 + read_ahead_bytes);
    p.window.first_byte = first;
    p.window.size = static_cast<std::size_t>(last - first);
    p.window.cut = false;
    if (!s.bytes.reserve(p.window.size, 0)) return false;
    p.window.data = s.bytes.data();
    // A read that comes back short leaves a window that ends early: the
    // input was cut, and only a parse that needs the missing bytes fails.
    const std::size_t got = read_(first, p.window.size, s.bytes.data());
    if (got < p.window.size) {
      p.window.size = got;
      p.window.cut = true;
    }
    return true;
  }

  Format& format_;
  std::uint64_t size_;
  const stream_reader& read_;
  unsigned threads_;
  row_sink& sink_;
  std::size_t chunk_count_;
  chunk_slots<slot> slots_;
  true_parse truth_;             // after the last stitched chunk
  int stop_ = 0;                 // the status the true parse stopped with, or 0
  bool out_of_memory_ = false;   // a chunk the true parse came to could not be had
  bool held_back_ = false;       // a delivered chunk failed the format's checks
  std::uint64_t delivered_ = 0;  // output samples handed to the sink
};

// The run over a stream of size bytes read through read; declined when it
// makes fewer than two chunks or has fewer than two threads.
template <class Format>
parallel_result decode_in_chunks(Format& format, std::uint64_t size, const stream_reader& read, unsigned threads,
                                 std::size_t chunk_bytes, row_sink& sink) {
  if (threads < 2 || chunk_bytes == 0 || size / chunk_bytes < 2) return {};
  chunk_pipeline<Format> pipeline(format, size, read, threads, chunk_bytes, sink);
  return pipeline.run();
}

}  // namespace kelvane
