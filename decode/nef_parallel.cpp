// The compressed stream decoded by several threads at once.
//
// The stream has no restart markers, but its prefix code falls back into
// step: a parse begun at an arbitrary bit soon starts a symbol exactly where
// the true parse starts one, and from there on the two are the same parse.
// So the stream is cut into chunks of bytes, and:
//
//   1. Every chunk is parsed (lengths only) from its first bit, noting where
//      its first symbols start and how many symbols start before its end.
//   2. One thread follows the true parse from chunk to chunk: from where it
//      enters a chunk, a few symbols on it meets one of that chunk's noted
//      starts, and the chunk's own count carries it to the next chunk. A
//      chunk whose parse it does not meet is parsed through instead.
//      The meeting points, with their sample numbers, start whole rows a
//      little later: the segments.
//   3. Every segment is parsed again knowing its rows, adding up only the
//      differences of its first two columns: where its rows' lead values end
//      relative to where they began.
//   4. One thread turns those sums into each segment's true lead values.
//   5. Every segment is decoded into the output, and the segments are
//      written in order, a bounded number of them ahead.
//
// The rows and the status are exactly the serial decoder's: every value and
// every status comes from the true parse.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "decode/nef_rows.h"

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
  std::uint64_t row_bit = 0;      // where the row's first sample starts (step 3)
  std::uint16_t sums[2][2] = {};  // lead values after its rows, relative to before (step 3)
  std::uint16_t lead[2][2] = {};  // true lead values before its rows (step 4)
  int status = 0;
};

// Parses one sample's bits; the new bit position, or the stream's end.
inline int step(bit_reader& bits, const code_entry* table, std::uint64_t* pos) {
  if (bits.valid() < longest_sample_bits) bits.refill();
  const code_entry e = table[bits.peek(code_peek_bits)];
  if (e & entry_no_symbol) return nef_bad_length_code;
  if (entry_total(e) > bits.valid()) return nef_incomplete;
  bits.consume(entry_total(e));
  *pos += entry_total(e);
  return 0;
}

void parse_chunk(const std::uint8_t* data, std::size_t size, const code_entry* table, std::uint64_t begin,
                 std::uint64_t end, chunk_parse* out) {
  bit_reader bits(data, size);
  bits.seek_bit(begin);
  std::uint64_t pos = begin;
  out->starts.clear();
  out->starts.reserve(noted_starts);
  std::uint64_t n = 0;
  while (pos < end) {
    if (out->starts.size() < noted_starts) out->starts.push_back(static_cast<std::uint32_t>(pos - begin));
    if (step(bits, table, &pos) != 0) {
      out->broken = true;
      break;
    }
    ++n;
  }
  out->symbols = n;
  out->crossing = pos;
}

class null_rows {
 public:
  output_sample* row() { return nullptr; }
  void row_done() {}
};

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
  if (g.out_width == 0) return 0;
  if (g.whole_mosaic) return y1 - y0;
  std::uint32_t n = 0;
  for (std::uint32_t y = y0 + ((y0 & 1) != g.row_offset); y < y1; y += 2)
    if ((y >> 1) < g.out_height) ++n;
  return n;
}

class parallel_decode {
 public:
  parallel_decode(const std::uint8_t* data, std::size_t size, const nef_stream_setup& setup, unsigned threads,
                  std::size_t chunk_bytes, row_sink& sink)
      : data_(data), size_(size), setup_(setup), threads_(threads), sink_(sink),
        table_(setup.codes.before), count_(std::uint64_t{setup.width} * setup.height) {
    const std::size_t chunks = std::max<std::size_t>(1, size / chunk_bytes);
    bounds_.resize(chunks + 1);
    for (std::size_t i = 0; i <= chunks; ++i) bounds_[i] = std::uint64_t{size} * 8 * i / chunks;
    chunks_.resize(chunks);
  }

  int run() {
    std::barrier sync(static_cast<std::ptrdiff_t>(threads_));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads_; ++t) workers.emplace_back([&] { work(sync, false); });
    work(sync, true);
    for (std::thread& w : workers) w.join();
    return status_;
  }

 private:
  template <class Fn>
  void for_each_task(std::atomic<std::size_t>& next, std::size_t count, Fn fn) {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) fn(i);
  }

  void work(std::barrier<>& sync, bool lead) {
    for_each_task(next_chunk_, chunks_.size(), [&](std::size_t i) {
      parse_chunk(data_, size_, table_, bounds_[i], bounds_[i + 1], &chunks_[i]);
    });
    sync.arrive_and_wait();
    if (lead) make_segments();
    sync.arrive_and_wait();
    for_each_task(next_sum_, segments_.size(), [&](std::size_t r) { sum_segment(r); });
    sync.arrive_and_wait();
    if (lead) resolve_leads();
    sync.arrive_and_wait();
    if (status_ != 0) return;
    for_each_task(next_decode_, segments_.size(), [&](std::size_t r) { decode_segment(r); });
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
        // complete first; the last segment's own parse tells which.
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
      segment s;
      s.row = static_cast<std::uint32_t>(row);
      s.entry_bit = bit;
      s.entry_index = sample;
      segments_.push_back(s);
    }
  }

  std::uint32_t end_row(std::size_t r) const {
    return r + 1 < segments_.size() ? segments_[r + 1].row : setup_.height;
  }

  // Step 3: the segment's true parse from its entry, its lead values relative.
  void sum_segment(std::size_t r) {
    segment& s = segments_[r];
    bit_reader bits(data_, size_);
    bits.seek_bit(s.entry_bit);
    std::uint64_t pos = s.entry_bit;
    for (std::uint64_t i = s.entry_index; i < std::uint64_t{s.row} * setup_.width; ++i) {
      if (const int st = step(bits, table_, &pos); st != 0) {
        s.status = st;
        return;
      }
    }
    s.row_bit = pos;
    null_rows none;
    s.status = decode_rows(bits, setup_.codes, setup_.width, s.row, end_row(r), s.sums, setup_.geometry, true,
                           setup_.lut, none);
  }

  // Step 4, on one thread: the first status wins; else each segment's leads.
  void resolve_leads() {
    for (const segment& s : segments_) {
      if (s.status != 0) {
        status_ = s.status;
        return;
      }
    }
    std::uint16_t lead[2][2] = {{setup_.start[0][0], setup_.start[0][1]}, {setup_.start[1][0], setup_.start[1][1]}};
    for (segment& s : segments_) {
      for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 2; ++c) {
          s.lead[p][c] = lead[p][c];
          lead[p][c] = static_cast<std::uint16_t>(lead[p][c] + s.sums[p][c]);
        }
    }
    slots_.resize(std::min<std::size_t>(segments_.size(), 2 * std::size_t{threads_}));
  }

  // Step 5: the segment into a slot, then every finished segment in order to the sink.
  void decode_segment(std::size_t r) {
    std::unique_lock<std::mutex> lock(mutex_);
    slot_free_.wait(lock, [&] { return r < written_ + slots_.size(); });
    slot& out = slots_[r % slots_.size()];
    lock.unlock();

    const segment& s = segments_[r];
    const std::uint32_t rows = kept_rows(setup_.geometry, s.row, end_row(r));
    out.samples.resize(std::size_t{rows} * setup_.geometry.out_width);
    bit_reader bits(data_, size_);
    bits.seek_bit(s.row_bit);
    std::uint16_t lead[2][2] = {{s.lead[0][0], s.lead[0][1]}, {s.lead[1][0], s.lead[1][1]}};
    buffer_rows sink(out.samples.data(), setup_.geometry.out_width);
    decode_rows(bits, setup_.codes, setup_.width, s.row, end_row(r), lead, setup_.geometry, false, setup_.lut, sink);

    lock.lock();
    out.rows = rows;
    out.ready = true;
    // Whoever finds the next segment ready writes it, and the ones after it.
    while (!writing_ && written_ < segments_.size() && slots_[written_ % slots_.size()].ready) {
      writing_ = true;
      slot& next = slots_[written_ % slots_.size()];
      lock.unlock();
      sink_.write_rows(next.samples.data(), next.rows);
      lock.lock();
      next.ready = false;
      ++written_;
      writing_ = false;
      slot_free_.notify_all();
    }
  }

  struct slot {
    std::vector<output_sample> samples;
    std::uint32_t rows = 0;
    bool ready = false;
  };

  const std::uint8_t* data_;
  std::size_t size_;
  const nef_stream_setup& setup_;
  unsigned threads_;
  row_sink& sink_;
  const code_entry* table_;
  std::uint64_t count_;
  std::vector<std::uint64_t> bounds_;
  std::vector<chunk_parse> chunks_;
  std::vector<segment> segments_;
  std::atomic<std::size_t> next_chunk_{0};
  std::atomic<std::size_t> next_sum_{0};
  std::atomic<std::size_t> next_decode_{0};
  int status_ = 0;

  std::mutex mutex_;
  std::condition_variable slot_free_;
  std::vector<slot> slots_;
  std::size_t written_ = 0;
  bool writing_ = false;
};

}  // namespace

int decode_stream_parallel(const std::uint8_t* data, std::size_t size, const nef_stream_setup& setup,
                           unsigned threads, row_sink& sink, std::size_t chunk_bytes) {
  // One code for the whole stream, and at least two chunks.
  if (setup.codes.split_row != 0 && setup.codes.split_row < setup.height) return -1;
  if (threads < 2 || chunk_bytes == 0 || size / chunk_bytes < 2) return -1;
  parallel_decode decode(data, size, setup, threads, chunk_bytes, sink);
  return decode.run();
}

}  // namespace kelvane
