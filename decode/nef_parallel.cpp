// The compressed stream decoded by several threads at once.
//
// The stream has no restart markers, but its prefix code falls back into
// step: a parse begun at an arbitrary bit soon starts a symbol exactly where
// the true parse starts one, and from there on the two are the same parse.
// So the stream is cut into chunks of bytes, and:
//
//   1. Every chunk is read in and parsed (lengths only) from its first bit,
//      noting where its first symbols start and how many symbols start
//      before its end.
//   2. One thread follows the true parse from chunk to chunk: from where it
//      enters a chunk, a few symbols on it meets one of that chunk's noted
//      starts, and the chunk's own count carries it to the next chunk. A
//      chunk whose parse it does not meet is parsed through instead. The
//      meeting points, with their sample numbers, lead to the starts of
//      whole rows a little later: the segments.
//   3. Every segment is decoded with its lead values taken as 0: every value
//      is then off from the true one by a constant of its colour, and the
//      segment's last lead values are the sums that carry its colours on.
//      As soon as the segments before it are decoded, those constants are
//      known; the values are put right and turned into output samples, and
//      the segments go to the output in order, a bounded number ahead.
//
// The rows and the status are exactly the serial decoder's: every value and
// every status comes from the true parse, the first failing segment's.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "decode/nef_rows.h"
#include "container/input_file.h"

namespace kelvane {

namespace {

// Symbol starts noted at the front of each chunk.
constexpr std::size_t noted_starts = 1024;

struct chunk_parse {
  std::vector<std::uint32_t> starts;  // bit offsets from the chunk's first bit
  std::uint64_t symbols = 0;          // symbols begun before the chunk's end
  std::uint64_t crossing = 0;         // bit position of the first symbol begun at or after it
  bool broken = false;                // stopped at bits that begin no code, or the stream's end
};

struct segment {
  std::uint32_t row = 0;          // first row
  std::uint64_t entry_bit = 0;    // a true symbol start at or before the row's first sample
  std::uint64_t entry_index = 0;  // its sample number
};

// Parses one sample's bits from what the buffer holds (at least
// longest_sample_bits of them, or all the stream has left); moves *pos on.
inline int step_in_buffer(bit_reader& bits, const code_entry* table, std::uint64_t* pos) {
  const code_entry e = table[bits.peek(code_peek_bits)];
  if (e & entry_no_symbol) [[unlikely]] return nef_bad_length_code;
  if (entry_total(e) > bits.valid()) [[unlikely]] return nef_incomplete;
  bits.consume(entry_total(e));
  *pos += entry_total(e);
  return 0;
}

// The same with the buffer topped up first.
inline int step(bit_reader& bits, const code_entry* table, std::uint64_t* pos) {
  bits.refill();
  return step_in_buffer(bits, table, pos);
}

void parse_chunk(const std::uint8_t* data, std::size_t size, const code_entry* table, std::uint64_t begin,
                 std::uint64_t end, chunk_parse* out) {
  // Everything in locals until the end: the records of neighbouring chunks
  // share cache lines, and other threads write them.
  bit_reader bits(data, size);
  bits.seek_bit(begin);
  std::uint64_t pos = begin;
  std::vector<std::uint32_t> starts(noted_starts);
  std::size_t noted = 0;
  std::uint64_t n = 0;
  bool broken = false;
  // The first symbols one at a time, noting where each starts; then the
  // rest of the chunk without notes.
  while (pos < end && noted < noted_starts) {
    starts[noted++] = static_cast<std::uint32_t>(pos - begin);
    if (step(bits, table, &pos) != 0) {
      broken = true;
      break;
    }
    ++n;
  }
  // Two samples per refill: a refill leaves at least 56 bits, or all the
  // stream has left; no branch on how many are left.
  while (!broken && pos < end) {
    bits.refill();
    if (step_in_buffer(bits, table, &pos) != 0) {
      broken = true;
      break;
    }
    ++n;
    if (pos >= end) break;
    if (step_in_buffer(bits, table, &pos) != 0) {
      broken = true;
      break;
    }
    ++n;
  }
  starts.resize(noted);
  out->starts = std::move(starts);
  out->symbols = n;
  out->crossing = pos;
  out->broken = broken;
}

class buffer_rows {
 public:
  buffer_rows(output_sample* data, std::uint32_t width) : next_(data), width_(width) {}
  output_sample* row() { return next_; }
  void row_done() { next_ += width_; }

 private:
  output_sample* next_;
  std::uint32_t width_;
};

// The plane rows the geometry keeps among mosaic rows [y0, y1).
std::uint32_t kept_rows(const plane_geometry& g, std::uint32_t y0, std::uint32_t y1) {
  std::uint32_t n = 0;
  for (std::uint32_t y = y0; y < y1; ++y) n += g.keeps_row(y);
  return n;
}

// The identity as an output table: decoding through it keeps the values.
const output_sample* identity_table() {
  static const std::vector<output_sample> table = [] {
    std::vector<output_sample> t(65536);
    for (std::uint32_t v = 0; v < t.size(); ++v) t[v] = static_cast<output_sample>(v);
    return t;
  }();
  return table.data();
}

// The threads meet here between the steps. (Made of a mutex and a condition
// variable: the standard library's own barrier and atomic waits deadlock with
// some thread libraries, such as MinGW's.)
class meeting_point {
 public:
  // Lets the threads in once it is known how many there are.
  void open(unsigned threads) {
    const std::lock_guard<std::mutex> lock(mutex_);
    threads_ = threads;
    all_here_.notify_all();
  }
  void wait_open() {
    std::unique_lock<std::mutex> lock(mutex_);
    all_here_.wait(lock, [&] { return threads_ != 0; });
  }
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned round = round_;
    if (++arrived_ == threads_) {
      arrived_ = 0;
      ++round_;
      all_here_.notify_all();
      return;
    }
    all_here_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  unsigned threads_ = 0;
  unsigned arrived_ = 0;
  unsigned round_ = 0;
};

class parallel_decode {
 public:
  parallel_decode(std::uint8_t* data, std::size_t size, const stream_loader* load, const nef_stream_setup& setup,
                  unsigned threads, std::size_t chunk_bytes, row_sink& sink)
      : data_(data), size_(size), load_(load), setup_(setup), threads_(threads), sink_(sink),
        table_(setup.codes.before), count_(std::uint64_t{setup.width} * setup.height) {
    const std::size_t chunks = std::max<std::size_t>(1, size / chunk_bytes);
    bounds_.resize(chunks + 1);
    for (std::size_t i = 0; i <= chunks; ++i) bounds_[i] = std::uint64_t{size} * 8 * i / chunks;
    chunks_.resize(chunks);
  }

  int run() {
    meeting_point sync;
    std::vector<std::thread> workers;
    // As many threads as the system gives, this one included.
    try {
      for (unsigned t = 1; t < threads_; ++t) workers.emplace_back([&] {
          sync.wait_open();
          work(sync, false);
        });
    } catch (const std::system_error&) {
    }
    threads_ = static_cast<unsigned>(workers.size()) + 1;
    sync.open(threads_);
    work(sync, true);
    for (std::thread& w : workers) w.join();
    return status_;
  }

 private:
  template <class Fn>
  void for_each_task(std::atomic<std::size_t>& next, std::size_t count, Fn fn) {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) fn(i);
  }

  void work(meeting_point& sync, bool lead) {
    if (load_ != nullptr) {
      for_each_task(next_read_, chunks_.size(), [&](std::size_t i) {
        const std::size_t begin = static_cast<std::size_t>(bounds_[i] / 8);
        const std::size_t end = static_cast<std::size_t>(bounds_[i + 1] / 8);
        if (!(*load_)(begin, end - begin)) read_failed_ = true;
      });
      sync.arrive_and_wait();
      if (read_failed_) return;
    }
    for_each_task(next_chunk_, chunks_.size(), [&](std::size_t i) {
      parse_chunk(data_, size_, table_, bounds_[i], bounds_[i + 1], &chunks_[i]);
    });
    sync.arrive_and_wait();
    if (lead) make_segments();
    sync.arrive_and_wait();
    for_each_task(next_segment_, segments_.size(), [&](std::size_t r) { decode_segment(r); });
  }

  // Step 2, on one thread: the true parse from chunk to chunk.
  void make_segments() {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;  // (bit, sample number)
    entries.emplace_back(0, 0);
    const chunk_parse& first = chunks_[0];
    std::uint64_t pos = first.crossing;
    std::uint64_t index = first.symbols;
    bool ended = first.broken;
    bit_reader bits(data_, size_);
    for (std::size_t i = 1; i < chunks_.size() && !ended && index < count_; ++i) {
      const chunk_parse& c = chunks_[i];
      const std::uint64_t begin = bounds_[i];
      bits.seek_bit(pos);
      // Follow the true parse until it starts a symbol where the chunk's
      // parse started one, or passes the last of them.
      std::size_t j = 0;
      bool met = false;
      while (!ended && index < count_) {
        while (j < c.starts.size() && begin + c.starts[j] < pos) ++j;
        if (j == c.starts.size()) break;
        if (begin + c.starts[j] == pos) {
          met = true;
          break;
        }
        if (step(bits, table_, &pos) != 0) ended = true;
        ++index;
      }
      if (ended || index >= count_) break;
      if (met) {
        entries.emplace_back(pos, index);
        // A chunk whose parse stopped (bits that begin no code, or the
        // stream's end) stops the true parse too, unless the image is
        // complete first; the last segment's own decoding tells which.
        if (c.broken) break;
        index += c.symbols - j;
        pos = c.crossing;
        continue;
      }
      // No meeting: the true parse goes through this chunk itself.
      const std::uint64_t end = bounds_[i + 1];
      while (pos < end && index < count_) {
        if (step(bits, table_, &pos) != 0) {
          ended = true;
          break;
        }
        ++index;
      }
    }

    const std::uint32_t w = setup_.width;
    for (const auto& [bit, sample] : entries) {
      const std::uint64_t row = (sample + w - 1) / w;
      if (row >= setup_.height) break;
      if (!segments_.empty() && row <= segments_.back().row) continue;
      segments_.push_back(segment{static_cast<std::uint32_t>(row), bit, sample});
    }
    slots_.resize(std::min<std::size_t>(segments_.size(), 2 * std::size_t{threads_}));
    results_.reset(new result[segments_.size()]);
    std::vector<chunk_parse>().swap(chunks_);  // the noted starts are no longer needed
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < 2; ++c) base_[p][c] = setup_.start[p][c];
  }

  std::uint32_t end_row(std::size_t r) const {
    return r + 1 < segments_.size() ? segments_[r + 1].row : setup_.height;
  }

  // Step 3: the segment's true parse from its entry, to its rows, decoded
  // with lead values of 0.
  int decode_relative(std::size_t r, std::vector<output_sample>* values, std::uint16_t sums[2][2]) {
    const segment& s = segments_[r];
    bit_reader bits(data_, size_);
    bits.seek_bit(s.entry_bit);
    std::uint64_t pos = s.entry_bit;
    for (std::uint64_t i = s.entry_index; i < std::uint64_t{s.row} * setup_.width; ++i)
      if (const int st = step(bits, table_, &pos); st != 0) return st;
    const std::uint32_t rows = kept_rows(setup_.geometry, s.row, end_row(r));
    values->resize(std::size_t{rows} * setup_.geometry.out_width);
    buffer_rows into(values->data(), setup_.geometry.out_width);
    return decode_rows(bits, setup_.codes, setup_.width, s.row, end_row(r), sums, setup_.geometry, false,
                       identity_table(), into);
  }

  // The decoded values of rows [y0, y1) put right by their colour's
  // constant, and through the output table.
  void finish_values(std::size_t r, const std::uint16_t base[2][2], std::vector<output_sample>* values) const {
    const plane_geometry& g = setup_.geometry;
    const std::uint32_t w = g.out_width;
    const output_sample* lut = setup_.lut;
    output_sample* v = values->data();
    for (std::uint32_t y = segments_[r].row; y < end_row(r); ++y) {
      if (!g.keeps_row(y)) continue;
      const std::uint16_t* b = base[y & 1];
      if (g.whole_mosaic) {
        std::uint32_t x = 0;
        for (; x + 1 < w; x += 2) {
          v[x] = lut[static_cast<std::uint16_t>(v[x] + b[0])];
          v[x + 1] = lut[static_cast<std::uint16_t>(v[x + 1] + b[1])];
        }
        if (x < w) v[x] = lut[static_cast<std::uint16_t>(v[x] + b[0])];
      } else {
        const std::uint16_t k = b[g.column_offset];
        for (std::uint32_t x = 0; x < w; ++x) v[x] = lut[static_cast<std::uint16_t>(v[x] + k)];
      }
      v += w;
    }
  }

  void decode_segment(std::size_t r) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A bounded number of segments ahead of the output.
    window_.wait(lock, [&] { return stop_ || r < written_ + slots_.size(); });
    if (stop_) return;
    slot& out = slots_[r % slots_.size()];
    result& mine = results_[r];
    lock.unlock();

    mine.status = decode_relative(r, &out.samples, mine.sums);

    lock.lock();
    mine.done = true;
    // The constants of every segment whose predecessors are all decoded; the
    // first failure in order ends the run with its status.
    const std::size_t known_before = known_;
    while (known_ < segments_.size() && results_[known_].done) {
      result& k = results_[known_];
      if (k.status != 0) {
        status_ = k.status;
        stop_ = true;
        window_.notify_all();
        based_.notify_all();
        return;
      }
      std::copy(&base_[0][0], &base_[0][0] + 4, &k.base[0][0]);
      for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 2; ++c) base_[p][c] = static_cast<std::uint16_t>(base_[p][c] + k.sums[p][c]);
      ++known_;
    }
    if (known_ != known_before) based_.notify_all();
    based_.wait(lock, [&] { return stop_ || known_ > r; });
    if (stop_) return;
    lock.unlock();

    finish_values(r, mine.base, &out.samples);
    out.rows = kept_rows(setup_.geometry, segments_[r].row, end_row(r));

    // Whoever finds the next segment ready writes it, and the ones after it.
    lock.lock();
    out.ready = true;
    if (writing_) return;
    writing_ = true;
    while (!stop_ && written_ < segments_.size()) {
      slot& next = slots_[written_ % slots_.size()];
      if (!next.ready) break;
      lock.unlock();
      sink_.write_rows(next.samples.data(), next.rows);
      lock.lock();
      next.ready = false;
      ++written_;
      window_.notify_all();
    }
    writing_ = false;
  }

  struct slot {
    std::vector<output_sample> samples;
    std::uint32_t rows = 0;
    bool ready = false;
  };
  // One to a cache line: each is written by the thread decoding its segment.
  struct alignas(64) result {
    bool done = false;
    int status = 0;
    std::uint16_t sums[2][2] = {};
    std::uint16_t base[2][2] = {};
  };

  std::uint8_t* data_;
  std::size_t size_;
  const stream_loader* load_;
  const nef_stream_setup& setup_;
  unsigned threads_;
  row_sink& sink_;
  const code_entry* table_;
  std::uint64_t count_;
  std::vector<std::uint64_t> bounds_;
  std::vector<chunk_parse> chunks_;
  std::vector<segment> segments_;
  std::atomic<std::size_t> next_read_{0};
  std::atomic<std::size_t> next_chunk_{0};
  std::atomic<std::size_t> next_segment_{0};
  std::atomic<bool> read_failed_{false};

  std::mutex mutex_;
  std::condition_variable window_;  // written_ moved on
  std::condition_variable based_;   // known_ moved on
  std::vector<slot> slots_;
  std::unique_ptr<result[]> results_;
  std::uint16_t base_[2][2] = {};
  std::size_t known_ = 0;    // segments whose constants are known
  std::size_t written_ = 0;  // segments handed to the sink
  bool writing_ = false;
  bool stop_ = false;
  int status_ = 0;

 public:
  bool read_failed() const { return read_failed_; }
};

bool can_split(std::size_t size, const nef_stream_setup& setup, unsigned threads, std::size_t chunk_bytes) {
  // One code for the whole stream, and at least two chunks.
  if (setup.codes.split_row != 0 && setup.codes.split_row < setup.height) return false;
  return threads >= 2 && chunk_bytes != 0 && size / chunk_bytes >= 2;
}

}  // namespace

int decode_stream_parallel(const std::uint8_t* data, std::size_t size, const nef_stream_setup& setup,
                           unsigned threads, row_sink& sink, std::size_t chunk_bytes) {
  if (!can_split(size, setup, threads, chunk_bytes)) return -1;
  parallel_decode decode(const_cast<std::uint8_t*>(data), size, nullptr, setup, threads, chunk_bytes, sink);
  return decode.run();
}

int read_and_decode_parallel(std::uint8_t* buffer, std::size_t size, const stream_loader& load,
                             const nef_stream_setup& setup, unsigned threads, row_sink& sink,
                             std::size_t chunk_bytes) {
  if (!can_split(size, setup, threads, chunk_bytes)) return -1;
  parallel_decode decode(buffer, size, &load, setup, threads, chunk_bytes, sink);
  const int status = decode.run();
  return decode.read_failed() ? nef_short_stream : status;
}

}  // namespace kelvane
