/*
 * Builds complete small PEF files in memory. A list of code lengths becomes a prefix code, which
 * is written out as the maker note's table and also used to code the samples. The file builder
 * then works out the position of each part, fills in the offsets that point to them and writes the
 * parts in that same order. The overload that takes samples prepares table and stream and hands
 * over to the one that takes only a plan.
 */
#include "tests/support/pef_huffman_encoder.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "container/byte_order.h"
#include "container/pef_maker_note.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"

namespace kelvane::test {

// Gives out codes by rising length and, within a length, by entry number, widening the counter
// with 0-bits when the length grows. Lengths {2, 1, 2} give entry 1 the code 0, entry 0 the code
// 10 and entry 2 the code 11. A length outside 1 to pef_max_code_length gets no code.
pef_codes canonical_pef_codes(const std::vector<unsigned>& lengths) {
  pef_codes codes;
  codes.n = static_cast<unsigned>(lengths.size());
  std::uint32_t code = 0;
  unsigned at = 1;  // the length code counts in
  for (unsigned length = 1; length <= pef_max_code_length; ++length) {
    for (unsigned c = 0; c < codes.n; ++c) {
      if (lengths[c] != length) continue;
      code <<= (length - at);
      at = length;
      codes.length[c] = static_cast<std::uint8_t>(length);
      codes.code[c] = static_cast<std::uint16_t>(code);
      ++code;
    }
  }
  return codes;
}

pef_codes random_pef_codes(std::mt19937& rng, unsigned bits, bool canonical) {
  const unsigned n = pef_entries(bits);
  // Kraft sum in 4096ths: start with every code 12 bits long and shorten
  // codes at random while the sum allows.
  std::vector<unsigned> lengths(n, 12);
  // A 12-bit code weighs 4096 >> 12 = 1, so n of them start the sum at n.
  unsigned sum = n;
  const bool complete = rng() % 2 == 0;
  const unsigned steps = complete ? 400 : rng() % 60;
  for (unsigned i = 0; i < steps; ++i) {
    const unsigned c = rng() % n;
    // A code of length 1 is left alone, so no length reaches 0. A skipped try still uses up a
    // step.
    if (lengths[c] == 1) continue;
    const unsigned grow = 4096u >> lengths[c];  // what halving the length adds
    // Staying at or below 4096 guarantees that a prefix code with these lengths exists, which
    // canonical_pef_codes relies on.
    if (sum + grow > 4096) continue;
    sum += grow;
    --lengths[c];
  }
  pef_codes codes = canonical_pef_codes(lengths);
  if (canonical) return codes;
  // Flipping the same bit positions in every code and handing the codes of
  // each length to the entries of that length in a shuffled order keeps a
  // prefix code and follows no order.
  const std::uint32_t flip = rng() & 0xFFFu;
  // The shift lines up the mask's top bits with the first bits of each code: for flip 0xA00 a
  // 3-bit code is changed by 0xA00 >> 9 = 101. Two codes therefore still differ wherever they
  // differed before.
  for (unsigned c = 0; c < n; ++c)
    codes.code[c] = static_cast<std::uint16_t>(codes.code[c] ^ (flip >> (12 - codes.length[c])));
  // Values move only between entries of equal length, so each code still fits the length stored
  // beside it.
  for (unsigned length = 1; length <= 12; ++length) {
    std::vector<unsigned> of_length;
    for (unsigned c = 0; c < n; ++c)
      if (codes.length[c] == length) of_length.push_back(c);
    std::vector<std::uint16_t> values;
    for (unsigned c : of_length) values.push_back(codes.code[c]);
    std::shuffle(values.begin(), values.end(), rng);
    for (std::size_t i = 0; i < of_length.size(); ++i) codes.code[of_length[i]] = values[i];
  }
  return codes;
}

// The position in a list is the difference length, so 15 entries reach 14-bit differences and 13
// entries 12-bit ones. Neither list uses up the code space; in the 12-bit one no code begins with
// 111. A depth other than 14 gets the 12-bit list.
pef_codes camera_pef_codes(unsigned bits) {
  if (bits == 14) return canonical_pef_codes({6, 6, 5, 5, 4, 3, 3, 3, 3, 3, 4, 5, 7, 8, 8});
  return canonical_pef_codes({3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 9});
}

// Lays out a count word, 12 filler bytes, n code words and n length bytes, 14 + 3 * n in all. With
// a generator, the bits that carry no information are filled with noise; without one they are 0.
std::vector<std::uint8_t> pef_code_table_bytes(const pef_codes& codes, bool big_endian, std::mt19937* rng) {
  auto noise = [&](unsigned mask) { return rng == nullptr ? 0u : static_cast<unsigned>((*rng)()) & mask; };
  std::vector<std::uint8_t> out(kelvane::pef_table_bytes(codes.n));
  // Only the low four bits carry the entry count, less 12: 15 entries are stored as 3.
  const std::uint16_t v = static_cast<std::uint16_t>(((codes.n - 12u) & 15u) | (noise(0xFFF) << 4));
  auto store = [&](std::uint8_t* p, std::uint16_t value) {
    store_u16_be(p, value);
    if (!big_endian) std::swap(p[0], p[1]);
  };
  store(out.data(), v);
  for (std::size_t i = 2; i < 14; ++i) out[i] = static_cast<std::uint8_t>(noise(0xFF));
  for (unsigned c = 0; c < codes.n; ++c) {
    // Codes sit at the top of a 12-bit field: the 3-bit code 101 becomes 0xA00, and its nine lower
    // bits are free for noise.
    const unsigned shift = 12 - codes.length[c];
    const unsigned left = (unsigned{codes.code[c]} << shift) | noise((1u << shift) - 1);
    store(out.data() + 14 + 2 * c, static_cast<std::uint16_t>(left));
    out[14 + 2 * codes.n + c] = codes.length[c];
  }
  return out;
}

// Counts the bits of the magnitude, so the sign does not matter: 0 needs 0, 5 and -5 need 3, 4095
// needs 12.
unsigned pef_difference_bits(int difference) {
  unsigned m = static_cast<unsigned>(difference < 0 ? -difference : difference);
  unsigned c = 0;
  while (m != 0) {
    ++c;
    m >>= 1;
  }
  return c;
}

namespace {

// A byte is appended when its first bit arrives and used_ wraps to 0 after the eighth, so no empty
// byte trails the stream. finish pads the last byte with the chosen bit and moves the buffer out,
// which ends the writer's use.
class stream_bits {
 public:
  void put(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) put_bit((value >> i) & 1u);
  }
  void put_bit(unsigned bit) {
    if (used_ == 0) out_.push_back(0);
    if (bit) out_.back() = static_cast<std::uint8_t>(out_.back() | (0x80u >> used_));
    used_ = (used_ + 1) & 7u;
  }
  std::vector<std::uint8_t> finish(bool fill_bit) {
    while (used_ != 0) put_bit(fill_bit);
    return std::move(out_);
  }

 private:
  std::vector<std::uint8_t> out_;
  unsigned used_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode_pef_huffman(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                                             std::uint32_t height, const pef_codes& codes, bool fill_bit) {
  stream_bits w;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t i = std::size_t{y} * width + x;
      // The top left 2 x 2 block is predicted as 0, so its samples are coded by their full value.
      int prediction = 0;
      if (x >= 2)
        prediction = samples[i - 2];
      else if (y >= 2)
        prediction = samples[i - 2 * std::size_t{width}];
      const int d = samples[i] - prediction;
      const unsigned c = pef_difference_bits(d);
      // Checked before the code lookup: n entries cover differences of 0 to n - 1 bits, so 15
      // entries stop at a magnitude of 16383.
      if (c >= codes.n) throw std::invalid_argument("a difference needs more bits than the table has entries for");
      w.put(codes.code[c], codes.length[c]);
      // Negative values are moved up so that their leading bit is 0: -5 with c = 3 is written as
      // 2, bits 010. A difference of 0 has no bits after its code.
      if (c != 0) w.put(static_cast<std::uint32_t>(d > 0 ? d : d + (1 << c) - 1), c);
    }
  }
  return w.finish(fill_bit);
}

namespace {

// A directory in order's numbers, as bytes; its value offsets are whatever
// the entries say.
std::vector<std::uint8_t> directory_bytes(bool big_endian, const std::vector<ifd_entry>& entries) {
  // Uses a buffer of its own because the maker note's byte order can differ from that of the file
  // around it.
  byte_buffer b(big_endian);
  put_ifd(b, entries);
  return b.bytes;
}

}  // namespace

// Offsets point forward, so all positions are computed before the directories are written. A
// byte_count of 0xFFFFFFFF in the plan stands for the real stream size; other values go into the
// file as given.
pef_huffman_file build_pef_huffman(const pef_huffman_plan& plan) {
  pef_huffman_file f;
  byte_buffer b(plan.big_endian);
  put_tiff_header(b, 8);

  // IFD0 first, its text and the Exif directory after it; positions are
  // fixed up once known.
  std::vector<ifd_entry> ifd0 = {
      long_entry(256, plan.width),
      long_entry(257, plan.height),
      short_entry(258, plan.bits),
      short_entry(259, plan.compression),
      {271, type_ascii, static_cast<std::uint32_t>(plan.make.size() + 1), 0},
      {272, type_ascii, static_cast<std::uint32_t>(plan.model.size() + 1), 0},
      long_entry(273, 0),
      long_entry(277, 1),
      long_entry(279, plan.byte_count == 0xFFFFFFFFu ? static_cast<std::uint32_t>(plan.stream.size()) : plan.byte_count),
  };
  // Without exif only this pointer is missing; the Exif directory and the maker note are still
  // written at their places.
  if (plan.exif) ifd0.push_back(long_entry(34665, 0));
  // A directory takes 2 bytes for its count, 12 per entry and 4 for the link to the next one.
  const std::uint32_t ifd0_size = static_cast<std::uint32_t>(2 + 12 * ifd0.size() + 4);
  const std::uint32_t make_at = 8 + ifd0_size;
  const std::uint32_t model_at = make_at + static_cast<std::uint32_t>(plan.make.size() + 1);
  // Rounds up to an even position: 101 becomes 102, 102 stays.
  std::uint32_t at = (model_at + static_cast<std::uint32_t>(plan.model.size() + 1) + 1) / 2 * 2;

  // The Exif directory: an exposure time and the MakerNote.
  const std::uint32_t exif_at = at;
  const std::uint32_t exif_entries = plan.maker_note_entry ? 2 : 1;
  const std::uint32_t maker_note_at = exif_at + 2 + 12 * exif_entries + 4;

  // The maker note: its header, its directory, the table.
  const bool aoc = plan.maker_note == pef_maker_note_kind::aoc;
  // The header is the signature and two byte-order letters: 4 + 2 for AOC, 8 + 2 for PENTAX.
  const std::uint32_t header_size = aoc ? 6 : 10;
  std::vector<ifd_entry> notes;
  if (plan.other_entries) notes.push_back(short_entry(0x0001, 3));
  // Remembered before the push, as the optional entry in front moves the table entry from 0 to 1.
  const std::size_t table_index = notes.size();
  if (plan.table_entry) notes.push_back({pef_code_table_tag, type_undefined, static_cast<std::uint32_t>(plan.table.size()), 0});
  if (plan.other_entries) notes.push_back(long_entry(0x0221, 7));
  const std::uint32_t notes_size = static_cast<std::uint32_t>(2 + 12 * notes.size() + 4);
  const std::uint32_t table_at = maker_note_at + header_size + notes_size;
  if (plan.table_entry) {
    // In the AOC form the table offset counts from the start of the file, in the other from the
    // start of the maker note.
    notes[table_index].value = aoc ? table_at : table_at - maker_note_at;
    f.table_offset = table_at;
  }
  std::vector<std::uint8_t> maker_note;
  if (aoc)
    maker_note = {'A', 'O', 'C', 0};
  else
    maker_note = {'P', 'E', 'N', 'T', 'A', 'X', ' ', 0};
  maker_note.push_back(plan.maker_note_big_endian ? 'M' : 'I');
  maker_note.push_back(plan.maker_note_big_endian ? 'M' : 'I');
  const std::vector<std::uint8_t> dir = directory_bytes(plan.maker_note_big_endian, notes);
  maker_note.insert(maker_note.end(), dir.begin(), dir.end());
  maker_note.insert(maker_note.end(), plan.table.begin(), plan.table.end());

  // Rounded up to a multiple of four, so up to three padding bytes separate the maker note from
  // the stream.
  const std::uint32_t data_at = (maker_note_at + static_cast<std::uint32_t>(maker_note.size()) + 3) / 4 * 4;
  for (ifd_entry& e : ifd0) {
    if (e.tag == 271) e.value = make_at;
    if (e.tag == 272) e.value = model_at;
    if (e.tag == 273) e.value = data_at;
    if (e.tag == 34665) e.value = exif_at;
  }
  // The writes must follow the order and sizes assumed above, or the stored offsets would miss
  // their targets.
  put_ifd(b, ifd0);
  b.text(plan.make);
  b.text(plan.model);
  b.pad_to(exif_at);
  std::vector<ifd_entry> exif = {long_entry(33434, 0)};
  if (plan.maker_note_entry)
    exif.push_back({37500, type_undefined, static_cast<std::uint32_t>(maker_note.size()), maker_note_at});
  put_ifd(b, exif);
  b.raw(maker_note);
  b.pad_to(data_at);
  b.raw(plan.stream);

  f.bytes = std::move(b.bytes);
  f.data_offset = data_at;
  f.exif_offset = plan.exif ? exif_at : 0;
  f.maker_note_offset = maker_note_at;
  f.maker_note_directory = maker_note_at + header_size;
  return f;
}

// Replaces the plan's size, depth, table and stream and keeps its other settings. The plan is a
// copy, so the caller can reuse its own.
pef_huffman_file build_pef_huffman(pef_huffman_plan plan, const std::vector<std::uint16_t>& samples,
                                   std::uint32_t width, std::uint32_t height, unsigned bits, const pef_codes& codes) {
  plan.width = width;
  plan.height = height;
  plan.bits = static_cast<std::uint16_t>(bits);
  plan.table = pef_code_table_bytes(codes, plan.big_endian);
  plan.stream = encode_pef_huffman(samples, width, height, codes);
  return build_pef_huffman(plan);
}

std::vector<std::uint16_t> pef_scene(std::uint32_t width, std::uint32_t height, unsigned bits, unsigned seed) {
  std::vector<std::uint16_t> scene = make_camera_scene(width, height, seed, bits == 14 ? 24 : 12);
  if (bits == 14) {
    std::mt19937 rng(seed);
    // Spreads each value over four 14-bit ones, 1000 becoming 4000 to 4003, and caps the result at
    // 16383. The generator starts from seed, so the same arguments add the same low bits.
    for (std::uint16_t& v : scene) v = static_cast<std::uint16_t>(std::min<unsigned>(v * 4u + rng() % 4u, 16383));
  }
  return scene;
}

}  // namespace kelvane::test
