// The checked byte source's one end-of-data rule, the same over a file,
// over bytes in memory opened as a file and over a span of memory: the
// data are the range's bytes up to the first one the input does not hold;
// advance() reads them in order and nothing past them, bytes_at() gives 0
// past them, and short_read() tells that the data ended before the range.
#include "container/byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "container/input_file.h"
#include "tests/support/files.h"

namespace kelvane {
namespace {

constexpr std::size_t input_size = 1000;

std::vector<std::uint8_t> input_bytes() {
  std::vector<std::uint8_t> bytes(input_size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

struct range_case {
  const char* name;
  std::uint64_t offset;
  std::uint64_t size;
  std::size_t data;  // the data's bytes: the range's that the input holds
  bool short_read;
};

const range_case range_cases[] = {
    {"inside", 100, 300, 300, false},
    {"the whole input", 0, input_size, input_size, false},
    {"ending at the input's end", 700, 300, 300, false},
    {"across the end", 900, 300, 100, true},
    {"past the end", input_size + 5, 50, 0, true},
    {"starting at the end", input_size, 10, 0, true},
    {"an input shorter than a huge range", 10, ~std::uint64_t{0} - 20, input_size - 10, true},
    {"empty inside", 100, 0, 0, false},
    {"empty past the end", input_size + 100, 0, 0, false},
};

enum class input_kind { file, memory_file, span };
const input_kind input_kinds[] = {input_kind::file, input_kind::memory_file, input_kind::span};
const char* name_of(input_kind k) {
  return k == input_kind::file ? "file" : k == input_kind::memory_file ? "memory opened as a file" : "span";
}

// A source over the case's range of one kind of input.
struct source_under_test {
  input_file file;
  std::unique_ptr<byte_source> source;
};

void open_source(input_kind kind, const std::string& path, const std::vector<std::uint8_t>& bytes,
                 const range_case& c, std::size_t chunk, source_under_test* s) {
  if (kind == input_kind::span) {
    s->source = std::make_unique<byte_source>(bytes.data(), bytes.size(), c.offset, c.size);
    return;
  }
  if (kind == input_kind::file) {
    ASSERT_TRUE(s->file.open(path.c_str()));
  } else {
    s->file.open_memory(bytes.data(), bytes.size());
  }
  s->source = std::make_unique<byte_source>(&s->file, c.offset, c.size, chunk);
}

// Everything advance() gives, dropping used_step bytes of each window: the
// window moves on by what was dropped, and keeps the rest in front.
std::vector<std::uint8_t> read_by_advance(byte_source& s, std::size_t used_step) {
  std::vector<std::uint8_t> out;
  std::uint64_t position = 0;
  std::size_t kept = 0;
  while (true) {
    EXPECT_EQ(s.position(), position);
    out.insert(out.end(), s.data() + kept, s.data() + s.size());
    const std::size_t used = std::min(used_step, s.size());
    const std::vector<std::uint8_t> keep(s.data() + used, s.data() + s.size());
    if (!s.advance(used)) break;
    position += used;
    EXPECT_GE(s.size(), keep.size());
    EXPECT_TRUE(std::equal(keep.begin(), keep.end(), s.data()));
    kept = keep.size();
  }
  EXPECT_TRUE(s.exhausted());
  return out;
}

TEST(byte_source, advance_gives_the_data_and_nothing_past_it_on_every_input) {
  test::temp_dir dir;
  const std::vector<std::uint8_t> bytes = input_bytes();
  const std::string path = dir.file("in.bin");
  test::write_file(path, bytes);
  for (const range_case& c : range_cases) {
    for (const input_kind kind : input_kinds) {
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
        for (const std::size_t used_step : {std::size_t{1}, std::size_t{5}, std::size_t{100000}}) {
          SCOPED_TRACE(std::string(c.name) + ", " + name_of(kind) + ", chunk " + std::to_string(chunk) + ", step " +
                       std::to_string(used_step));
          source_under_test s;
          open_source(kind, path, bytes, c, chunk, &s);
          ASSERT_TRUE(s.source);
          const std::vector<std::uint8_t> got = read_by_advance(*s.source, used_step);
          const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(c.offset, input_size));
          EXPECT_EQ(got, std::vector<std::uint8_t>(bytes.begin() + first, bytes.begin() + first + c.data));
          EXPECT_EQ(s.source->short_read(), c.short_read);
        }
      }
    }
  }
}

TEST(byte_source, bytes_at_gives_the_data_then_zeros_on_every_input) {
  test::temp_dir dir;
  const std::vector<std::uint8_t> bytes = input_bytes();
  const std::string path = dir.file("in.bin");
  test::write_file(path, bytes);
  // Forward reads of several lengths, some skipping ahead, some reaching
  // past the data and past the range.
  const std::pair<std::uint64_t, std::size_t> reads[] = {{0, 1},   {0, 10},  {5, 3},    {8, 40},  {200, 16},
                                                         {210, 0}, {250, 90}, {299, 2}, {299, 300}, {600, 8}};
  for (const range_case& c : range_cases) {
    for (const input_kind kind : input_kinds) {
      for (const std::size_t chunk : {std::size_t{3}, std::size_t{64}, std::size_t{1} << 20}) {
        SCOPED_TRACE(std::string(c.name) + ", " + name_of(kind) + ", chunk " + std::to_string(chunk));
        source_under_test s;
        open_source(kind, path, bytes, c, chunk, &s);
        ASSERT_TRUE(s.source);
        for (const auto& [pos, n] : reads) {
          const std::uint8_t* got = s.source->bytes_at(pos, n);
          for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t at = pos + k;
            const std::uint8_t expected = at < c.data ? bytes[static_cast<std::size_t>(c.offset + at)] : 0;
            ASSERT_EQ(got[k], expected) << "position " << at;
          }
        }
        EXPECT_EQ(s.source->short_read(), c.short_read);
      }
    }
  }
}

// A file that shrinks after it was opened, or whose reads are stopped: the
// data end where the read came back short, which short_read() tells.
TEST(byte_source, a_read_that_comes_back_short_ends_the_data_there) {
  test::temp_dir dir;
  // Larger than what the stream's own buffer takes in at the first read.
  std::vector<std::uint8_t> bytes(std::size_t{1} << 18);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 251);
  const std::string path = dir.file("in.bin");
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "reads stopped" : "file cut");
    test::write_file(path, bytes);
    input_file file;
    ASSERT_TRUE(file.open(path.c_str()));
    byte_source source(&file, 100, 200000, 64);
    ASSERT_TRUE(source.advance(0));
    EXPECT_EQ(source.size(), 64u + 16u);
    EXPECT_FALSE(source.short_read());
    if (stop) {
      file.stop_reads();
    } else {
      std::filesystem::resize_file(test::utf8_path(path), 150000);
    }
    std::vector<std::uint8_t> got(source.data(), source.data() + source.size());
    while (source.advance(source.size())) got.insert(got.end(), source.data(), source.data() + source.size());
    // A cut file: the stream may hold some bytes past the cut already.
    const std::size_t at_least = stop ? 80 : 150000 - 100;
    ASSERT_GE(got.size(), at_least);
    ASSERT_LT(got.size(), 200000u);
    EXPECT_EQ(got, std::vector<std::uint8_t>(bytes.begin() + 100, bytes.begin() + 100 + got.size()));
    if (stop) {
      EXPECT_EQ(got.size(), 80u);
    }
    EXPECT_TRUE(source.short_read());
    EXPECT_TRUE(source.exhausted());
    // Past the data, zeros, and nothing more is read.
    const std::uint8_t* tail = source.bytes_at(got.size(), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(tail, tail + 4), std::vector<std::uint8_t>(4, 0));
  }
}

}  // namespace
}  // namespace kelvane
