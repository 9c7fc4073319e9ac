// Pentax's stream by several threads: the chunk steps of pef_chunks.h as
// the jobs of an ordered pipeline, one job a chunk.
//   prepare: the chunk's bytes read in and its parse from its first bit;
//            two chunks at a time;
//   join:    the stitch, chunk after chunk, which also finds the chunk that
//            completes the image or the symbol that stops the true parse
//            (the chunk is then the last);
//   finish:  the chunk's values, checked against the range, and its output
//            samples;
//   deliver: the samples to the sink, chunk after chunk, until a value out
//            of range.
// A value out of range before the symbol that stops the parse is the fault
// the one-pass decoder reports first, whatever follows it.
#include "decode/pef_parallel.h"

#include <algorithm>
#include <memory>
#include <new>

#include "decode/pef_chunks.h"
#include "platform/ordered_pipeline.h"

namespace kelvane {

namespace {

struct slot {
  chunk_place place;
  raw_buffer<std::uint8_t> bytes;  // the chunk's window
  std::uint32_t starts[noted_starts];
  // The parsed differences; once stitched, its true ones from stitched.begin
  // on, and then its output samples from the front.
  raw_buffer<std::int16_t> differences;
  raw_buffer<std::int16_t> lead_in;
  chunk_parse parse;
  int failed = 0;  // chunk_out_of_memory when its window could not be had
  stitched_chunk stitched;
  std::size_t kept = 0;
  bool out_of_range = false;
};

class pef_parallel {
 public:
  pef_parallel(std::uint64_t size, const stream_reader& read, const pef_stream_setup& setup, unsigned threads,
               std::size_t chunk_bytes, row_sink& sink)
      : size_(size), read_(read), setup_(setup), threads_(threads), sink_(sink),
        count_(std::uint64_t{setup.width} * setup.height),
        chunk_count_(static_cast<std::size_t>(std::max<std::uint64_t>(1, size / chunk_bytes))) {
    // Room for a symbol every five bits, more than camera data takes (six
    // to nine): the buffers are made before the work and seldom grow in it.
    symbols_per_chunk_ = static_cast<std::size_t>(std::max<std::uint64_t>(4096, bound(1) / 5 + 8 + noted_starts));
  }

  int run() {
    // Every buffer in one block, before the work (see nef_parallel.cpp).
    // Two slots a thread and four more: with two chunks a prepare step, every
    // thread has a pair to parse while the output waits on the oldest.
    slot_count_ = 2 * threads_ + 4;
    const std::size_t window_bytes = static_cast<std::size_t>(bound(1) / 8 + read_ahead_bytes + 2);
    const std::size_t lead_in_symbols = 2 * noted_starts;
    const std::size_t per_slot =
        round_up(symbols_per_chunk_ * 2) + round_up(lead_in_symbols * 2) + round_up(window_bytes);
    slots_.reset(new (std::nothrow) slot[slot_count_]);
    block_.reset(new (std::nothrow) block_unit[slot_count_ * per_slot / sizeof(block_unit)]);
    if (slots_ == nullptr || block_ == nullptr) return parallel_declined;
    auto* at = reinterpret_cast<std::uint8_t*>(block_.get());
    for (std::size_t k = 0; k < slot_count_; ++k) {
      slots_[k].differences.use(reinterpret_cast<std::int16_t*>(at), symbols_per_chunk_);
      at += round_up(symbols_per_chunk_ * 2);
      slots_[k].lead_in.use(reinterpret_cast<std::int16_t*>(at), lead_in_symbols);
      at += round_up(lead_in_symbols * 2);
      slots_[k].bytes.use(at, window_bytes);
      at += round_up(window_bytes);
    }
    try {
      pipeline_steps steps;
      steps.prepare = [this](std::size_t first, std::size_t n) { prepare(first, n); };
      steps.join = [this](std::size_t i) { return join(i); };
      steps.finish = [this](std::size_t i) { finish(i); };
      steps.deliver = [this](std::size_t i) { deliver(i); };
      // Two chunks a prepare step, parsed side by side.
      ordered_pipeline pipeline(chunk_count_, slot_count_, 2, std::move(steps));
      const int status = pipeline.run_with_helpers(threads_);
      if (status == pipeline_no_helpers) return parallel_declined;
      if (status == chunk_out_of_memory) return parallel_out_of_memory;
      return out_of_range_ ? pef_bad_stream : stop_;
    } catch (const std::bad_alloc&) {
      return parallel_declined;
    }
  }

  std::uint64_t delivered() const { return delivered_; }

 private:
  slot& slot_of(std::size_t i) { return slots_[i % slot_count_]; }
  std::uint64_t bound(std::size_t i) const { return size_ * 8 * i / chunk_count_; }

  // Points chunk i's slot at its window and reads it in. 0 or chunk_out_of_memory.
  int load(std::size_t i) {
    slot& s = slot_of(i);
    chunk_place& p = s.place;
    p.begin_bit = bound(i);
    p.end_bit = i + 1 == chunk_count_ ? ~std::uint64_t{0} : bound(i + 1);
    const std::uint64_t first = p.begin_bit / 8;
    const std::uint64_t last = i + 1 == chunk_count_ ? size_ : std::min(size_, p.end_bit / 8 + read_ahead_bytes);
    p.window.first_byte = first;
    p.window.size = static_cast<std::size_t>(last - first);
    p.window.cut = false;
    if (!s.bytes.reserve(p.window.size, 0)) return chunk_out_of_memory;
    p.window.data = s.bytes.data();
    // A read that comes back short: the input was cut there, and the stream
    // ends at the window's end.
    const std::size_t got = read_(first, p.window.size, s.bytes.data());
    if (got < p.window.size) {
      p.window.size = got;
      p.window.cut = true;
    }
    return 0;
  }

  // Chunks [first, first + n), n 1 or 2, parsed side by side. A chunk that
  // cannot be read or parsed ends the run only when the true parse comes to
  // it; the chunk after one that failed is never stitched and shares the
  // failure.
  void prepare(std::size_t first, std::size_t n) {
    int failed[2] = {load(first), 0};
    if (n == 2) failed[1] = failed[0] != 0 ? failed[0] : load(first + 1);
    const std::size_t readable = failed[0] != 0 ? 0 : failed[1] != 0 ? 1 : n;
    if (readable != 0) {
      const chunk_place places[2] = {slot_of(first).place, slot_of(first + readable - 1).place};
      std::uint32_t* const starts[2] = {slot_of(first).starts, slot_of(first + readable - 1).starts};
      raw_buffer<std::int16_t>* const differences[2] = {&slot_of(first).differences,
                                                         &slot_of(first + readable - 1).differences};
      chunk_parse parsed[2];
      parse_pef_chunks(places, readable, setup_.table, starts, differences, parsed);
      bool out_of_memory = false;
      for (std::size_t k = 0; k < readable; ++k) {
        slot_of(first + k).parse = parsed[k];
        out_of_memory = out_of_memory || parsed[k].out_of_memory;
      }
      if (out_of_memory) failed[0] = failed[1] = chunk_out_of_memory;
    }
    for (std::size_t k = 0; k < n; ++k) slot_of(first + k).failed = failed[k];
  }

  int join(std::size_t i) {
    slot& s = slot_of(i);
    if (s.failed != 0) return s.failed;
    const int status = stitch_pef_chunk(s.place, s.parse, s.starts, s.differences, s.lead_in, setup_.table,
                                        setup_.width, count_, &truth_, &s.stitched);
    if (status == chunk_out_of_memory) return status;
    if (status != 0) {
      // The true parse stops in this chunk: the samples before the symbol
      // it stops at are still checked.
      stop_ = status;
      return pipeline_last;
    }
    return truth_.samples == count_ ? pipeline_last : pipeline_go_on;
  }

  void finish(std::size_t i) {
    slot& s = slot_of(i);
    auto* out = reinterpret_cast<output_sample*>(s.differences.data());
    s.kept = put_pef_samples(s.stitched.state, s.stitched.first, setup_.width,
                             s.differences.data() + s.stitched.begin, s.stitched.count, setup_.max,
                             sink_.geometry, sink_.table, out, &s.out_of_range);
  }

  void deliver(std::size_t i) {
    slot& s = slot_of(i);
    if (out_of_range_ || s.out_of_range) {
      out_of_range_ = true;
      return;
    }
    if (s.kept != 0) sink_.write_samples(reinterpret_cast<const output_sample*>(s.differences.data()), s.kept);
    delivered_ += s.kept;
  }

  std::uint64_t size_;
  const stream_reader& read_;
  const pef_stream_setup& setup_;
  unsigned threads_;
  row_sink& sink_;
  std::uint64_t count_;
  std::size_t chunk_count_;
  struct alignas(64) block_unit {
    std::uint8_t bytes[64];
  };
  static constexpr std::size_t round_up(std::size_t n) { return (n + 63) / 64 * 64; }
  std::unique_ptr<block_unit[]> block_;
  std::unique_ptr<slot[]> slots_;
  std::size_t slot_count_ = 0;
  std::size_t symbols_per_chunk_ = 0;
  true_parse truth_;        // after the last stitched chunk; PEF starts from 0
  int stop_ = 0;            // the status the true parse stopped with, or 0
  bool out_of_range_ = false;  // a delivered chunk held a value out of range
  std::uint64_t delivered_ = 0;
};

}  // namespace

int decode_pef_parallel(std::uint64_t size, const stream_reader& read, const pef_stream_setup& setup,
                        unsigned threads, row_sink& sink, std::size_t chunk_bytes, std::uint64_t* delivered) {
  if (delivered != nullptr) *delivered = 0;
  if (threads < 2 || chunk_bytes == 0 || size / chunk_bytes < 2) return parallel_declined;
  pef_parallel decode(size, read, setup, threads, chunk_bytes, sink);
  const int status = decode.run();
  if (delivered != nullptr) *delivered = decode.delivered();
  return status;
}

}  // namespace kelvane
