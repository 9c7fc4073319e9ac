// The compressed stream decoded by several threads at once: the chunk steps
// of nef_chunks.h run as the jobs of an ordered pipeline, one job a chunk.
//   prepare: the chunk's bytes read in (when the stream is read from a
//            file) and its parse from its first bit; two chunks at a time;
//   join:    the stitch, chunk after chunk, which also finds the chunk that
//            completes the image;
//   finish:  the chunk's output samples, over its differences;
//   deliver: the samples to the sink, chunk after chunk.
// The samples and the status are exactly the serial decoder's: every value
// and every status comes from the true parse.
#include <algorithm>
#include <memory>
#include <new>

#include "decode/nef_chunks.h"
#include "decode/nef_rows.h"
#include "platform/ordered_pipeline.h"

namespace kelvane {

namespace {

// The buffers and state of a chunk in flight; reused by the chunks after it.
struct slot {
  chunk_place place;
  raw_buffer<std::uint8_t> bytes;  // the window, when the stream is read from a file
  std::uint32_t starts[noted_starts];
  // The parsed differences; once the chunk is stitched, its true ones from
  // stitched.begin on, and then its output samples from the front.
  raw_buffer<std::int16_t> differences;
  raw_buffer<std::int16_t> lead_in;  // the true parse's own differences before the meeting
  chunk_parse parse;
  int failed = 0;  // why the chunk could not be read or parsed, or 0
  stitched_chunk stitched;
  std::size_t kept = 0;     // output samples
  std::uint16_t seen = 0;   // its values OR-ed together
};

class parallel_decode {
 public:
  parallel_decode(const std::uint8_t* data, std::uint64_t size, const stream_reader* read,
                  const nef_stream_setup& setup, unsigned threads, std::size_t chunk_bytes, row_sink& sink)
      : data_(data), size_(size), read_(read), setup_(setup), threads_(threads), sink_(sink),
        table_(setup.codes.before), count_(std::uint64_t{setup.width} * setup.height),
        chunk_count_(static_cast<std::size_t>(std::max<std::uint64_t>(1, size / chunk_bytes))) {
    // Room for 1.25 symbols a byte, what camera data takes (about 1.2): the
    // buffers are made before the work, and seldom have to grow in it (a
    // slot whose chunk holds more grows once and keeps the room).
    symbols_per_chunk_ = static_cast<std::size_t>(std::max<std::uint64_t>(4096, bound(1) * 5 / 32 + 8 + noted_starts));
    truth_.state.lead[0][0] = setup.start[0][0];
    truth_.state.lead[0][1] = setup.start[0][1];
    truth_.state.lead[1][0] = setup.start[1][0];
    truth_.state.lead[1][1] = setup.start[1][1];
  }

  // parallel_declined, having done nothing, when the working memory or the
  // threads cannot be had; parallel_out_of_memory when a buffer could not
  // grow in the run, after delivered() samples went to the sink. The caller
  // then decodes serially.
  int run() {
    // Every buffer is made here, in one block, before the work: memory a
    // thread takes for itself makes the C library map a heap for it, and
    // each change to the memory map interrupts every other thread. Two
    // slots a thread and four more: with two chunks a prepare step, every
    // thread parses while joined chunks wait for their turn (measured 1.2
    // times as fast as a slot a thread and four more).
    slot_count_ = 2 * threads_ + 4;
    const std::size_t window_bytes =
        data_ != nullptr ? 0 : static_cast<std::size_t>(bound(1) / 8 + read_ahead_bytes + 2);
    const std::size_t lead_in_symbols = 2 * noted_starts;
    const std::size_t per_slot = round_up(symbols_per_chunk_ * 2) + round_up(lead_in_symbols * 2) + round_up(window_bytes);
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
      if (status == 0 && (seen_ & setup_.out_of_range) != 0) return nef_out_of_range;
      return status == chunk_out_of_memory ? parallel_out_of_memory : status;
    } catch (const std::bad_alloc&) {
      return parallel_declined;  // nothing has run: the pipeline's own state could not be made
    }
  }

  std::uint64_t delivered() const { return delivered_; }

 private:
  slot& slot_of(std::size_t i) { return slots_[i % slot_count_]; }

  // The first bit of chunk i (the stream's end for i = chunk_count_).
  std::uint64_t bound(std::size_t i) const { return size_ * 8 * i / chunk_count_; }

  // Points chunk i's slot at its window, reading it in when the stream is
  // read from a file. 0 or chunk_out_of_memory.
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
    if (data_ != nullptr) {
      p.window.data = data_ + first;
      return 0;
    }
    if (!s.bytes.reserve(p.window.size, 0)) return chunk_out_of_memory;
    p.window.data = s.bytes.data();
    // A read that comes back short leaves a window that ends early: the
    // input was cut, and only a parse that needs the missing bytes fails.
    const std::size_t got = (*read_)(first, p.window.size, s.bytes.data());
    if (got < p.window.size) {
      p.window.size = got;
      p.window.cut = true;
    }
    return 0;
  }

  // Chunks [first, first + n), n 1 or 2. A chunk that cannot be read or
  // parsed ends the run only when the true parse comes to it: chunks are
  // read ahead before it is known where the image ends.
  void prepare(std::size_t first, std::size_t n) {
    int failed[2] = {load(first), 0};
    // The chunk after one that failed is never stitched; it shares the failure.
    if (n == 2) failed[1] = failed[0] != 0 ? failed[0] : load(first + 1);
    const std::size_t readable = failed[0] != 0 ? 0 : failed[1] != 0 ? 1 : n;
    if (readable != 0) {
      const chunk_place places[2] = {slot_of(first).place, slot_of(first + readable - 1).place};
      std::uint32_t* const starts[2] = {slot_of(first).starts, slot_of(first + readable - 1).starts};
      raw_buffer<std::int16_t>* const differences[2] = {&slot_of(first).differences,
                                                         &slot_of(first + readable - 1).differences};
      chunk_parse parsed[2];
      parse_chunks(places, readable, table_, starts, differences, parsed);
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
    const int status = s.failed != 0 ? s.failed
                                     : stitch_chunk(s.place, s.parse, s.starts, s.differences, s.lead_in, table_,
                                                    setup_.width, count_, &truth_, &s.stitched);
    if (status != 0) return status;
    return truth_.samples == count_ ? pipeline_last : pipeline_go_on;
  }

  void finish(std::size_t i) {
    slot& s = slot_of(i);
    auto* out = reinterpret_cast<output_sample*>(s.differences.data());
    s.seen = 0;
    s.kept = put_samples(s.stitched.state, s.stitched.first, setup_.width, s.differences.data() + s.stitched.begin,
                         s.stitched.count, setup_.geometry, setup_.lut, out, &s.seen);
  }

  void deliver(std::size_t i) {
    slot& s = slot_of(i);
    if (s.kept != 0) sink_.write_samples(reinterpret_cast<const output_sample*>(s.differences.data()), s.kept);
    delivered_ += s.kept;
    seen_ |= s.seen;
  }

  const std::uint8_t* data_;  // the stream in memory, or null: read_ reads it
  std::uint64_t size_;
  const stream_reader* read_;
  const nef_stream_setup& setup_;
  unsigned threads_;
  row_sink& sink_;
  const code_entry* table_;
  std::uint64_t count_;
  std::size_t chunk_count_;
  // Storage for the slots' buffers, in cache-line units.
  struct alignas(64) block_unit {
    std::uint8_t bytes[64];
  };
  static constexpr std::size_t round_up(std::size_t n) { return (n + 63) / 64 * 64; }
  std::unique_ptr<block_unit[]> block_;
  std::unique_ptr<slot[]> slots_;
  std::size_t slot_count_ = 0;
  std::size_t symbols_per_chunk_ = 0;
  true_parse truth_;  // after the last stitched chunk
  std::uint64_t delivered_ = 0;  // output samples handed to the sink
  std::uint16_t seen_ = 0;       // the delivered chunks' values OR-ed together
};

bool can_split(std::uint64_t size, const nef_stream_setup& setup, unsigned threads, std::size_t chunk_bytes) {
  // One code for the whole stream, and at least two chunks.
  if (setup.codes.split_row != 0 && setup.codes.split_row < setup.height) return false;
  return threads >= 2 && chunk_bytes != 0 && size / chunk_bytes >= 2;
}

}  // namespace

int decode_stream_parallel(const std::uint8_t* data, std::size_t size, const nef_stream_setup& setup,
                           unsigned threads, row_sink& sink, std::size_t chunk_bytes, std::uint64_t* delivered) {
  if (!can_split(size, setup, threads, chunk_bytes)) return parallel_declined;
  parallel_decode decode(data, size, nullptr, setup, threads, chunk_bytes, sink);
  const int status = decode.run();
  if (delivered != nullptr) *delivered = decode.delivered();
  return status;
}

int read_and_decode_parallel(std::uint64_t size, const stream_reader& read, const nef_stream_setup& setup,
                             unsigned threads, row_sink& sink, std::size_t chunk_bytes, std::uint64_t* delivered) {
  if (!can_split(size, setup, threads, chunk_bytes)) return parallel_declined;
  parallel_decode decode(nullptr, size, &read, setup, threads, chunk_bytes, sink);
  const int status = decode.run();
  if (delivered != nullptr) *delivered = decode.delivered();
  return status;
}

}  // namespace kelvane
