// The compressed stream decoded by several threads at once.
//
// The stream has no restart markers, but its prefix code falls back into
// step: a parse begun at an arbitrary bit soon starts a symbol exactly where
// the true parse starts one, and from there on the two are the same parse.
// The differences a symbol gives do not depend on where in the image it
// falls, so the stream is cut into chunks of bytes, and each chunk goes
// through four steps:
//
//   1. parse: its differences, read from its first bit, with the bit
//      positions of its first symbols noted (any thread, a bounded number
//      of chunks ahead of the output);
//   2. stitch: the true parse enters it where it left the chunk before and,
//      a few symbols on, starts a symbol at one of its noted positions;
//      from there its own differences are the true ones. A chunk the true
//      parse does not meet there is parsed through by the stitch itself.
//      The predictor's state at the chunk's end follows from its first two
//      columns and its last row alone (one thread, chunk after chunk);
//   3. output: its differences added up from the true predictor state at
//      its start, and its kept values turned into output samples (any
//      thread);
//   4. write: its samples go to the sink (chunk after chunk).
//
// The samples and the status are exactly the serial decoder's: every value
// and every status comes from the true parse.
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "decode/nef_rows.h"

namespace kelvane {

namespace {

// Symbol starts noted at the front of each chunk.
constexpr std::size_t noted_starts = 1024;

// The bytes past a chunk's end that its parse may read: its last symbol and
// the bit buffer's look-ahead.
constexpr std::uint64_t read_ahead_bytes = 32;

// The predictor between two samples: the lead values of the next row of
// each parity (columns 0 and 1) and the last values of the current row's
// two colour chains.
struct predictor {
  std::uint16_t lead[2][2] = {};
  std::uint16_t left[2] = {};
};

// A growing buffer that never initialises what it has not been given. It
// may start in memory it does not own (a share of one block for all slots)
// and takes memory of its own when it has to grow.
template <class T>
class raw_buffer {
 public:
  T* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  void use(T* memory, std::size_t n) {
    owned_.reset();
    data_ = memory;
    capacity_ = n;
  }
  // Room for at least n, keeping the first keep; false when the memory
  // cannot be had (the buffer is then unchanged).
  [[nodiscard]] bool reserve(std::size_t n, std::size_t keep) {
    if (n <= capacity_) return true;
    const std::size_t grown = std::max(n, 2 * capacity_);
    std::unique_ptr<T[]> bigger(new (std::nothrow) T[grown]);
    if (!bigger) return false;
    std::copy(data_, data_ + keep, bigger.get());
    owned_ = std::move(bigger);
    data_ = owned_.get();
    capacity_ = grown;
    return true;
  }

 private:
  std::unique_ptr<T[]> owned_;
  T* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// The buffers of a chunk in flight; reused by the chunks after it.
struct slot {
  // The chunk's bytes and read_ahead_bytes after them (or the stream's end):
  // everything its parse and the true parse through it read.
  const std::uint8_t* window = nullptr;
  std::size_t window_size = 0;
  std::uint64_t window_first = 0;  // stream byte of window[0]
  raw_buffer<std::uint8_t> bytes;  // the window, when the stream is read from a file
  std::uint32_t starts[noted_starts];  // bit offsets from the chunk's first bit
  // The parsed differences; once the chunk is stitched, its true ones from
  // begin on, and then its output samples from the front.
  raw_buffer<std::int16_t> differences;
  raw_buffer<std::int16_t> lead_in;  // the true parse's own differences before the meeting
};

// Calls piece(y, x0, x1, d) for each row piece of the n samples that begin
// at sample number first, the differences of columns [x0, x1) of row y at d.
template <class Piece>
void for_each_piece(std::uint64_t first, std::uint32_t width, const std::int16_t* d, std::size_t n, Piece piece) {
  std::uint64_t y = first / width;
  std::uint32_t x = static_cast<std::uint32_t>(first % width);
  while (n != 0) {
    const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::size_t>(n, width - x));
    piece(static_cast<std::uint32_t>(y), x, x + k, d);
    d += k;
    n -= k;
    x += k;
    if (x == width) {
      x = 0;
      ++y;
    }
  }
}

// The predictor after the samples: only the first two columns of each row
// change the lead values, and only a row left unfinished needs its chains.
void advance(predictor* p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
             std::size_t n) {
  for_each_piece(first, width, differences, n, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                                    const std::int16_t* d) {
    std::uint16_t* lead = p->lead[y & 1];
    for (std::uint32_t x = x0; x < std::min(x1, 2u); ++x) {
      lead[x] = static_cast<std::uint16_t>(lead[x] + d[x - x0]);
      p->left[x] = lead[x];
    }
    if (x1 == width) return;  // the next row starts its chains afresh
    for (std::uint32_t x = std::max(x0, 2u); x < x1; ++x)
      p->left[x & 1] = static_cast<std::uint16_t>(p->left[x & 1] + d[x - x0]);
  });
}

// The output samples of the kept values among the samples; returns how many.
std::size_t put_samples(predictor p, std::uint64_t first, std::uint32_t width, const std::int16_t* differences,
                        std::size_t n, const plane_geometry& g, const output_sample* lut, output_sample* out) {
  output_sample* o = out;
  for_each_piece(first, width, differences, n, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1,
                                                    const std::int16_t* d) {
    std::uint16_t* lead = p.lead[y & 1];
    if (!g.keeps_row(y)) {
      for (std::uint32_t x = x0; x < std::min(x1, 2u); ++x) lead[x] = static_cast<std::uint16_t>(lead[x] + d[x - x0]);
      return;
    }
    std::uint32_t x = x0;
    if (g.whole_mosaic) {
      for (; x < std::min(x1, 2u); ++x) {
        lead[x] = static_cast<std::uint16_t>(lead[x] + d[x - x0]);
        p.left[x] = lead[x];
        *o++ = lut[lead[x]];
      }
      std::uint16_t a = p.left[0];
      std::uint16_t b = p.left[1];
      if (x < x1 && (x & 1) != 0) {
        b = static_cast<std::uint16_t>(b + d[x - x0]);
        *o++ = lut[b];
        ++x;
      }
      for (; x + 1 < x1; x += 2) {
        a = static_cast<std::uint16_t>(a + d[x - x0]);
        b = static_cast<std::uint16_t>(b + d[x + 1 - x0]);
        o[0] = lut[a];
        o[1] = lut[b];
        o += 2;
      }
      if (x < x1) {
        a = static_cast<std::uint16_t>(a + d[x - x0]);
        *o++ = lut[a];
      }
      p.left[0] = a;
      p.left[1] = b;
      return;
    }
    // A plane: one colour chain of the row, its columns up to out_width.
    const std::uint32_t c = g.column_offset;
    for (; x < std::min(x1, 2u); ++x) {
      lead[x] = static_cast<std::uint16_t>(lead[x] + d[x - x0]);
      p.left[x] = lead[x];
      if (x == c) *o++ = lut[lead[x]];
    }
    std::uint16_t v = p.left[c];
    if ((x & 1) != c) ++x;
    const std::uint32_t end = std::min(x1, 2 * g.out_width);
    for (; x < end; x += 2) {
      v = static_cast<std::uint16_t>(v + d[x - x0]);
      *o++ = lut[v];
    }
    p.left[c] = v;
  });
  return static_cast<std::size_t>(o - out);
}

class parallel_decode {
 public:
  parallel_decode(const std::uint8_t* data, std::uint64_t size, const stream_reader* read,
                  const nef_stream_setup& setup, unsigned threads, std::size_t chunk_bytes, row_sink& sink)
      : data_(data), size_(size), read_(read), setup_(setup), threads_(threads), sink_(sink),
        table_(setup.codes.before), count_(std::uint64_t{setup.width} * setup.height) {
    const std::size_t chunks = static_cast<std::size_t>(std::max<std::uint64_t>(1, size / chunk_bytes));
    bounds_.resize(chunks + 1);
    for (std::size_t i = 0; i <= chunks; ++i) bounds_[i] = std::uint64_t{size} * 8 * i / chunks;
    // Room for two symbols a byte, more than camera data takes (about 1.2):
    // the buffers are made before the work, and do not have to grow in it.
    symbols_per_chunk_ = std::max<std::size_t>(4096, bounds_[1] / 4 + 8 + noted_starts);
    chunks_.reset(new (std::nothrow) chunk[chunks]);
    chunk_count_ = chunks;
    end_.lead[0][0] = setup.start[0][0];
    end_.lead[0][1] = setup.start[0][1];
    end_.lead[1][0] = setup.start[1][0];
    end_.lead[1][1] = setup.start[1][1];
  }

  // -1, having done nothing, when the working memory cannot be had: the
  // caller then decodes serially.
  int run() {
    if (chunks_ == nullptr) return -1;
    // Every buffer is made here, in one block, before the work: memory a
    // thread takes for itself makes the C library map a heap for it, and
    // each change to the memory map interrupts every other thread. A slot
    // a thread and five more: more slots (the window ahead of the output)
    // were measured no faster, and each holds a chunk's worth.
    slot_count_ = threads_ + 4;
    const std::size_t window_bytes =
        data_ != nullptr ? 0 : static_cast<std::size_t>(bounds_[1] / 8 + read_ahead_bytes + 2);
    const std::size_t lead_in_symbols = 2 * noted_starts;
    const std::size_t per_slot = round_up(symbols_per_chunk_ * 2) + round_up(lead_in_symbols * 2) + round_up(window_bytes);
    slots_.reset(new (std::nothrow) slot[slot_count_]);
    block_.reset(new (std::nothrow) block_unit[slot_count_ * per_slot / sizeof(block_unit)]);
    if (slots_ == nullptr || block_ == nullptr) return -1;
    auto* at = reinterpret_cast<std::uint8_t*>(block_.get());
    for (std::size_t k = 0; k < slot_count_; ++k) {
      slots_[k].differences.use(reinterpret_cast<std::int16_t*>(at), symbols_per_chunk_);
      at += round_up(symbols_per_chunk_ * 2);
      slots_[k].lead_in.use(reinterpret_cast<std::int16_t*>(at), lead_in_symbols);
      at += round_up(lead_in_symbols * 2);
      slots_[k].bytes.use(at, window_bytes);
      at += round_up(window_bytes);
    }
    std::vector<std::thread> workers;
    // As many threads as the system gives, this one included; when it gives
    // none, this thread does the work alone.
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      try {
        workers.reserve(threads_);
        for (unsigned t = 1; t < threads_; ++t) workers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
      started_ = true;
    }
    ready_.notify_all();
    work();
    for (std::thread& w : workers) w.join();
    return status_;
  }

 private:
  struct chunk {
    // The parse from the chunk's first bit.
    std::size_t symbols = 0;     // symbols begun before the chunk's end
    std::size_t noted = 0;       // of them, or of those tried, the ones whose start is noted
    std::uint64_t crossing = 0;  // bit of the first symbol begun at or after the end
    int stop = 0;                // status of the symbol the parse stopped at, or 0
    int failed = 0;              // why the chunk could not be read or parsed, or 0
    bool parsed = false;         // parsed, or failed
    // The true parse through it.
    std::uint64_t first = 0;    // sample number of its first true sample
    std::size_t count = 0;      // true samples
    std::size_t begin = 0;      // where they start in the slot's differences
    predictor state;            // before its first true sample
    bool output = false;        // its samples are ready
    const output_sample* out = nullptr;
    std::size_t kept = 0;       // output samples
  };

  slot& slot_of(std::size_t i) { return slots_[i % slot_count_]; }

  // The bit where chunk i's parse stops: the last chunk's runs to the
  // stream's end.
  std::uint64_t end_bit(std::size_t i) const { return i + 1 == chunk_count_ ? ~std::uint64_t{0} : bounds_[i + 1]; }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return started_; });
    for (;;) {
      if (stop_ || finished_) return;
      if (next_output_ < stitched_) {
        const std::size_t i = next_output_++;
        lock.unlock();
        make_output(i);
        lock.lock();
        chunks_[i].output = true;
        write_ready(lock);
        continue;
      }
      if (next_parse_ < chunk_count_ && next_parse_ < written_ + slot_count_ && next_parse_ <= last_chunk_) {
        // Two chunks at a time while they fit in the window.
        const std::size_t i = next_parse_;
        const std::size_t count =
            i + 1 < chunk_count_ && i + 1 < written_ + slot_count_ && i + 1 <= last_chunk_ ? 2 : 1;
        next_parse_ += count;
        lock.unlock();
        // A chunk that cannot be read or parsed ends the run only when the
        // true parse comes to it: chunks are read ahead before it is known
        // where the image ends, and bytes past its end are never needed.
        int failed[2] = {load(i), 0};
        // The chunk after one that failed is never stitched; it shares the failure.
        if (count == 2) failed[1] = failed[0] != 0 ? failed[0] : load(i + 1);
        const std::size_t readable = failed[0] != 0 ? 0 : failed[1] != 0 ? 1 : count;
        if (readable != 0 && !parse(i, readable)) failed[0] = failed[1] = nef_no_stream_buffer;
        lock.lock();
        for (std::size_t k = 0; k < count; ++k) {
          chunks_[i + k].failed = failed[k];
          chunks_[i + k].parsed = true;
        }
        stitch_ready(lock);
        continue;
      }
      ready_.wait(lock);
    }
  }

  // Ends the run with status, unless it has ended already (called locked).
  void fail(int status) {
    if (!stop_) status_ = status;
    stop_ = true;
    ready_.notify_all();
  }

  // Points chunk i's slot at its window, reading it in when the stream is
  // read from a file. 0, nef_short_stream when the read fails, or
  // nef_no_stream_buffer.
  int load(std::size_t i) {
    slot& s = slot_of(i);
    const std::uint64_t first = bounds_[i] / 8;
    const std::uint64_t last = i + 1 == chunk_count_ ? size_ : std::min(size_, bounds_[i + 1] / 8 + read_ahead_bytes);
    s.window_first = first;
    s.window_size = static_cast<std::size_t>(last - first);
    if (data_ != nullptr) {
      s.window = data_ + first;
      return 0;
    }
    if (!s.bytes.reserve(s.window_size, 0)) return nef_no_stream_buffer;
    s.window = s.bytes.data();
    return (*read_)(first, s.window_size, s.bytes.data()) ? 0 : nef_short_stream;
  }

  // A reader of chunk i's window, at stream bit bit.
  static bit_reader reader_at(const slot& s, std::uint64_t bit) {
    bit_reader bits(s.window, s.window_size);
    bits.seek_bit(bit - 8 * s.window_first);
    return bits;
  }
  static std::uint64_t position(const slot& s, const bit_reader& bits) {
    return 8 * s.window_first + bits.bit_position();
  }

  // A parse in progress.
  struct parse_cursor {
    bit_reader bits{nullptr, 0};
    std::uint64_t end = 0;  // bit within the window where it stops
    raw_buffer<std::int16_t>* buffer = nullptr;
    std::size_t n = 0;
    int stop = 0;
    bool going = true;
    bool out_of_memory = false;
  };

  // Step 1: chunk i's differences, from its first bit: the first symbols
  // one at a time, noting where each starts.
  parse_cursor parse_front(std::size_t i) {
    slot& s = slot_of(i);
    parse_cursor p;
    // Bit positions within the window.
    const std::uint64_t begin = bounds_[i] - 8 * s.window_first;
    p.end = end_bit(i) - 8 * s.window_first;
    p.bits = reader_at(s, bounds_[i]);
    p.buffer = &s.differences;
    std::size_t noted = 0;
    int d = 0;
    for (; noted < noted_starts; ++noted) {
      const std::uint64_t at = p.bits.bit_position();
      if (at >= p.end) break;
      s.starts[noted] = static_cast<std::uint32_t>(at - begin);
      p.bits.refill();
      if ((p.stop = take_difference(p.bits, table_, &d)) != 0) {
        ++noted;
        break;
      }
      if (p.n == p.buffer->capacity() && !p.buffer->reserve(p.n + 1, p.n)) {
        p.out_of_memory = true;
        break;
      }
      p.buffer->data()[p.n++] = static_cast<std::int16_t>(d);
    }
    chunks_[i].noted = noted;
    p.going = p.stop == 0 && !p.out_of_memory && noted == noted_starts;
    return p;
  }

  // The rest of a parse, alone: two symbols per refill (one refill leaves
  // at least 56 bits, or all the stream has left).
  void parse_rest(parse_cursor& p) const {
    bit_reader bits = p.bits;
    std::size_t n = p.n;
    int d = 0;
    while (p.going) {
      if (n + 2 > p.buffer->capacity() && !p.buffer->reserve(n + 2, n)) {
        p.out_of_memory = true;
        break;
      }
      std::int16_t* out = p.buffer->data();
      const std::size_t room = p.buffer->capacity() - 1;
      while (n < room) {
        if (bits.bit_position() >= p.end) {
          p.going = false;
          break;
        }
        bits.refill();
        if ((p.stop = take_difference(bits, table_, &d)) != 0) {
          p.going = false;
          break;
        }
        out[n++] = static_cast<std::int16_t>(d);
        if (bits.bit_position() >= p.end) {
          p.going = false;
          break;
        }
        if ((p.stop = take_difference(bits, table_, &d)) != 0) {
          p.going = false;
          break;
        }
        out[n++] = static_cast<std::int16_t>(d);
      }
    }
    p.going = false;
    p.bits = bits;
    p.n = n;
  }

  // Two parses side by side, while both are well short of their ends: a
  // parse is a chain of dependent steps, and two chains keep the processor
  // busier than one. Each stops two symbols' bits before its end (or at a
  // symbol that fails, which fails again where parse_rest takes over).
  void parse_side_by_side(parse_cursor& p, parse_cursor& q) const {
    constexpr std::uint64_t margin = 2 * longest_sample_bits;
    const std::uint64_t p_limit = p.end > margin ? p.end - margin : 0;
    const std::uint64_t q_limit = q.end > margin ? q.end - margin : 0;
    bit_reader a = p.bits;
    bit_reader b = q.bits;
    std::size_t na = p.n;
    std::size_t nb = q.n;
    for (bool going = p.going && q.going; going;) {
      if ((na + 2 > p.buffer->capacity() && !p.buffer->reserve(na + 2, na)) ||
          (nb + 2 > q.buffer->capacity() && !q.buffer->reserve(nb + 2, nb)))
        break;  // parse_rest finds the same
      std::int16_t* out_a = p.buffer->data();
      std::int16_t* out_b = q.buffer->data();
      // One symbol of each; false when either fails (the other's is kept).
      const auto one_each = [&] {
        int da = 0;
        int db = 0;
        const int sa = take_difference(a, table_, &da);
        const int sb = take_difference(b, table_, &db);
        if (sa == 0) out_a[na++] = static_cast<std::int16_t>(da);
        if (sb == 0) out_b[nb++] = static_cast<std::int16_t>(db);
        return (sa | sb) == 0;
      };
      const std::size_t rounds = std::min(p.buffer->capacity() - na, q.buffer->capacity() - nb) / 2;
      for (std::size_t r = 0; r < rounds; ++r) {
        if (a.bit_position() >= p_limit || b.bit_position() >= q_limit) {
          going = false;
          break;
        }
        a.refill();
        b.refill();
        if (!one_each() || !one_each()) {
          going = false;
          break;
        }
      }
    }
    p.bits = a;
    q.bits = b;
    p.n = na;
    q.n = nb;
  }

  bool parse_done(std::size_t i, const parse_cursor& p) {
    chunk& c = chunks_[i];
    c.symbols = p.n;
    c.crossing = position(slot_of(i), p.bits);
    c.stop = p.stop;
    return !p.out_of_memory;
  }

  // Chunks [i, i + count), count 1 or 2, two side by side. False when a
  // buffer cannot grow.
  bool parse(std::size_t i, std::size_t count) {
    parse_cursor a = parse_front(i);
    if (count == 1) {
      parse_rest(a);
      return parse_done(i, a);
    }
    parse_cursor b = parse_front(i + 1);
    parse_side_by_side(a, b);
    parse_rest(a);
    parse_rest(b);
    return parse_done(i, a) && parse_done(i + 1, b);
  }

  // Runs the stitch for every parsed chunk next in line, one thread at a time.
  void stitch_ready(std::unique_lock<std::mutex>& lock) {
    while (!stitching_ && !stop_ && next_stitch_ < chunk_count_ && next_stitch_ <= last_chunk_ &&
           chunks_[next_stitch_].parsed) {
      stitching_ = true;
      const std::size_t i = next_stitch_;
      lock.unlock();
      const int status = chunks_[i].failed != 0 ? chunks_[i].failed : stitch(i);
      lock.lock();
      stitching_ = false;
      ++next_stitch_;
      if (status != 0) {
        fail(status);
      } else {
        stitched_ = next_stitch_;
        if (true_index_ == count_) last_chunk_ = i;
        // One more output to make. Waking one thread per new task, never
        // all of them, keeps the threads from crowding the lock; the
        // thread that made a task goes on to take tasks itself, so none is
        // left undone.
        ready_.notify_one();
      }
    }
  }

  // Step 2: the true parse through chunk i. 0, or the status it stops with
  // before the image is complete.
  int stitch(std::size_t i) {
    chunk& c = chunks_[i];
    slot& s = slot_of(i);
    const std::uint64_t begin = bounds_[i];
    const std::uint64_t remaining = count_ - true_index_;
    c.first = true_index_;
    c.state = end_;
    bit_reader bits = reader_at(s, true_pos_);
    int status = 0;
    // One true symbol into buffer at *n; false when it stops the parse
    // (status set) or the image is complete.
    const auto step = [&](raw_buffer<std::int16_t>& buffer, std::size_t* n) {
      if (*n == remaining) return false;
      bits.refill();
      int d = 0;
      if ((status = take_difference(bits, table_, &d)) != 0) return false;
      if (*n == buffer.capacity() && !buffer.reserve(*n + 1, *n)) {
        status = nef_no_stream_buffer;
        return false;
      }
      buffer.data()[(*n)++] = static_cast<std::int16_t>(d);
      return true;
    };
    // Until the true parse starts a symbol where the chunk's parse started
    // one, or passes the last noted start.
    std::size_t m = 0;
    std::size_t j = 0;
    bool met = false;
    for (;;) {
      const std::uint64_t pos = position(s, bits);
      while (j < c.noted && begin + s.starts[j] < pos) ++j;
      if (j == c.noted) break;
      if (begin + s.starts[j] == pos) {
        met = true;
        break;
      }
      if (!step(s.lead_in, &m)) break;
    }
    if (status != 0) return status;
    raw_buffer<std::int16_t>& own = s.differences;
    if (met) {
      // From the meeting on, the chunk's own differences are the true ones;
      // the true parse's own go just before them, which moves them on in
      // the rare case that it took more symbols to meet than the chunk's.
      const std::size_t own_count = std::min<std::uint64_t>(c.symbols - j, remaining - m);
      c.count = m + own_count;
      if (m > j) {
        if (!own.reserve(c.count, c.symbols)) return nef_no_stream_buffer;
        std::copy_backward(own.data() + j, own.data() + j + own_count, own.data() + c.count);
        j = m;
      }
      std::copy(s.lead_in.data(), s.lead_in.data() + m, own.data() + (j - m));
      c.begin = j - m;
      true_pos_ = c.crossing;
      if (c.count < remaining && c.stop != 0) return c.stop;
    } else {
      // No meeting: the true parse goes through the chunk itself.
      if (!own.reserve(m, 0)) return nef_no_stream_buffer;
      std::copy(s.lead_in.data(), s.lead_in.data() + m, own.data());
      const std::uint64_t end = end_bit(i);
      while (position(s, bits) < end && step(own, &m)) {
      }
      if (status != 0) return status;
      c.count = m;
      c.begin = 0;
      true_pos_ = position(s, bits);
    }
    true_index_ += c.count;
    advance(&end_, c.first, setup_.width, own.data() + c.begin, c.count);
    return 0;
  }

  // Step 3: chunk i's output samples, over its differences (no sample is
  // written before its own difference is read).
  void make_output(std::size_t i) {
    chunk& c = chunks_[i];
    slot& s = slot_of(i);
    c.out = reinterpret_cast<output_sample*>(s.differences.data());
    c.kept = put_samples(c.state, c.first, setup_.width, s.differences.data() + c.begin, c.count, setup_.geometry,
                         setup_.lut, reinterpret_cast<output_sample*>(s.differences.data()));
  }

  // Step 4: every chunk whose samples are ready, in order, one thread at a time.
  void write_ready(std::unique_lock<std::mutex>& lock) {
    while (!writing_ && !stop_ && written_ < stitched_ && chunks_[written_].output) {
      writing_ = true;
      const std::size_t i = written_;
      lock.unlock();
      if (chunks_[i].kept != 0) sink_.write_samples(chunks_[i].out, chunks_[i].kept);
      lock.lock();
      writing_ = false;
      ++written_;
      if (written_ > last_chunk_) {
        finished_ = true;
        ready_.notify_all();
      } else {
        ready_.notify_one();  // a slot is free for a chunk to parse
      }
    }
  }

  const std::uint8_t* data_;  // the stream in memory, or null: read_ reads it
  std::uint64_t size_;
  const stream_reader* read_;
  const nef_stream_setup& setup_;
  unsigned threads_;
  row_sink& sink_;
  const code_entry* table_;
  std::uint64_t count_;
  std::vector<std::uint64_t> bounds_;
  std::unique_ptr<chunk[]> chunks_;
  std::size_t chunk_count_ = 0;
  // Storage for the slots' buffers, in cache-line units.
  struct alignas(64) block_unit {
    std::uint8_t bytes[64];
  };
  static constexpr std::size_t round_up(std::size_t n) { return (n + 63) / 64 * 64; }
  std::unique_ptr<block_unit[]> block_;
  std::unique_ptr<slot[]> slots_;
  std::size_t slot_count_ = 0;
  std::size_t symbols_per_chunk_ = 0;

  // The true parse, for the stitch.
  std::uint64_t true_pos_ = 0;
  std::uint64_t true_index_ = 0;
  predictor end_;  // after the last stitched chunk

  std::mutex mutex_;
  std::condition_variable ready_;  // anything moved on
  bool started_ = false;
  std::size_t next_parse_ = 0;
  std::size_t next_stitch_ = 0;
  std::size_t stitched_ = 0;
  std::size_t next_output_ = 0;
  std::size_t written_ = 0;
  std::size_t last_chunk_ = ~std::size_t{0};  // the chunk that completes the image, once known
  bool stitching_ = false;
  bool writing_ = false;
  bool stop_ = false;
  bool finished_ = false;
  int status_ = 0;
};

bool can_split(std::uint64_t size, const nef_stream_setup& setup, unsigned threads, std::size_t chunk_bytes) {
  // One code for the whole stream, and at least two chunks.
  if (setup.codes.split_row != 0 && setup.codes.split_row < setup.height) return false;
  return threads >= 2 && chunk_bytes != 0 && size / chunk_bytes >= 2;
}

}  // namespace

int decode_stream_parallel(const std::uint8_t* data, std::size_t size, const nef_stream_setup& setup,
                           unsigned threads, row_sink& sink, std::size_t chunk_bytes) {
  if (!can_split(size, setup, threads, chunk_bytes)) return -1;
  parallel_decode decode(data, size, nullptr, setup, threads, chunk_bytes, sink);
  return decode.run();
}

int read_and_decode_parallel(std::uint64_t size, const stream_reader& read, const nef_stream_setup& setup,
                             unsigned threads, row_sink& sink, std::size_t chunk_bytes) {
  if (!can_split(size, setup, threads, chunk_bytes)) return -1;
  parallel_decode decode(nullptr, size, &read, setup, threads, chunk_bytes, sink);
  return decode.run();
}

}  // namespace kelvane
