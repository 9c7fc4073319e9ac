// Every NEF layout through the whole single-file run. A record (version
// bytes, BitsPerSample, Compression, the curve block's fields, size, plane
// and gain) and the stream bytes after it become a NEF file made by the
// fixture builder; the file is converted, and the status and the output are
// compared with what the plain decoders of the tests make of the same file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/convert.h"
#include "fuzz/harness/memory_road.h"
#include "decode/nef_compressed.h"
#include "fuzz/harness/alloc_meter.h"
#include "fuzz/harness/checks.h"
#include "fuzz/harness/fuzz_input.h"
#include "fuzz/harness/reference.h"
#include "fuzz/harness/scratch.h"
#include "tests/support/fixture.h"
#include "tests/support/nef_encoder.h"
#include "tests/support/nef_reference_decoder.h"

namespace kelvane::fuzz {

namespace {

namespace t = kelvane::test;

constexpr std::uint16_t compression_unknown = 6;

// The file's byte at pos, 0 past its end.
std::uint8_t byte_at(const std::vector<std::uint8_t>& file, std::uint64_t pos) {
  return pos < file.size() ? file[static_cast<std::size_t>(pos)] : 0;
}
std::uint16_t be16_at(const std::vector<std::uint8_t>& file, std::uint64_t pos) {
  return static_cast<std::uint16_t>((byte_at(file, pos) << 8) | byte_at(file, pos + 1));
}

// The curve block at `at` as the format places its fields, read from the
// file's bytes (the block may be cut short, the file goes on or ends there).
void read_curve_block(const std::vector<std::uint8_t>& file, std::uint64_t at, raw_image_info* info) {
  const std::uint8_t v0 = byte_at(file, at);
  const std::uint8_t v1 = byte_at(file, at + 1);
  const std::uint64_t header = at + t::curve_block_header_at(v0, v1);
  info->nef().curve_header[0] = be16_at(file, at);
  for (int i = 1; i < 6; ++i) info->nef().curve_header[i] = be16_at(file, header + 2 * (i - 1));
  info->nef().curve.assign(info->nef().curve_header[5], 0);
  for (std::size_t i = 0; i < info->nef().curve.size(); ++i) info->nef().curve[i] = be16_at(file, header + 10 + 2 * i);
  info->nef().curve_split_row = be16_at(file, at + t::curve_split_row_at);
}

// The fewest bits a sample takes under the codes a stream's rows use.
std::uint64_t fewest_sample_bits(const t::reference_choice& choice) {
  std::vector<nef_code> codes;
  if (choice.bits == 14)
    codes.push_back(choice.lossless ? nef_code::lossless_14 : nef_code::lossy_14);
  else
    codes.push_back(choice.lossless ? nef_code::lossless_12 : nef_code::lossy_12);
  if (choice.split) codes.push_back(choice.bits == 14 ? nef_code::lossy_14_after_split : nef_code::lossy_12_after_split);
  std::uint64_t fewest = 64;
  for (const nef_code code : codes)
    for (const t::code_word& w : t::code_words(code)) {
      const int len = w.symbol & 15;
      const int shl = w.symbol >> 4;
      fewest = std::min<std::uint64_t>(fewest, static_cast<std::uint64_t>(w.length + (len == 0 ? 0 : len - shl)));
    }
  return fewest;
}

// What a conversion of the file must end with.
struct expected_run {
  int status = 0;
  // Another status as good as the first, or -1: a stream too short for its
  // samples even at the fewest bits each may be refused as incomplete (207)
  // before its codes are read, whatever code fails first.
  int also = -1;
  std::vector<std::uint16_t> mosaic;  // status 0: the samples before the gain
  std::string layout;                 // which road the file takes, for the report
};

struct file_facts {
  unsigned bits = 0;  // 12 or 14; 0 when BitsPerSample is neither
  std::uint16_t compression = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t byte_count = 0;
  bool big_endian = false;
};

expected_run expect_run(const file_facts& facts, const t::nef_file& f, const raw_image_info& block) {
  expected_run r;
  if (facts.bits == 0 || (facts.compression != 1 && facts.compression != 34713)) {
    r.status = 208;
    r.layout = "refused";
    return r;
  }
  const std::vector<std::uint8_t>& file = f.bytes;
  const std::uint64_t count = std::uint64_t{facts.width} * facts.height;
  const std::uint64_t offset = f.data_offset;
  const std::uint64_t room = file.size() - offset;  // the data lies inside the file

  if (facts.compression == 1) {
    if (facts.bits == 14 || facts.byte_count == 2 * count) {
      r.layout = "16-bit words";
      if (2 * count > room) {
        r.status = 206;
        return r;
      }
      const int s = t::reference_decode_nef_words(file.data() + offset, static_cast<std::size_t>(room), facts.width,
                                                  facts.height, facts.big_endian, &r.mosaic);
      r.status = s == 0 ? 0 : 200 + s;
      return r;
    }
    r.layout = "packed 12-bit";
    const std::uint64_t items = (3 * count) / 8 * 4;
    if (items > room) {
      r.status = 206;
      return r;
    }
    auto byte = [&](std::uint64_t j) { return byte_at(file, offset + j); };
    r.mosaic.resize(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) r.mosaic[static_cast<std::size_t>(i)] = reference_sample12(byte, i);
    return r;
  }

  r.layout = "compressed";
  if (facts.byte_count != 0 && facts.byte_count > room) {
    r.status = 204;
    return r;
  }
  raw_image_info info = block;
  info.width = facts.width;
  info.height = facts.height;
  info.byte_count = facts.byte_count;
  info.data_offset = f.data_offset;
  info.compression = 34713;
  info.bits_per_sample = facts.bits;
  info.big_endian = facts.big_endian;
  t::reference_choice choice;
  t::reference_choose(info, &choice);
  t::reference_result ref = t::reference_decode_nef_layout(file.data() + offset, facts.byte_count, info);
  r.status = ref.status == 0 ? 0 : 200 + ref.status;
  const bool too_short = 8 * std::uint64_t{facts.byte_count} < fewest_sample_bits(choice) * count;
  if (ref.status == nef_bad_length_code && too_short) r.also = 200 + nef_incomplete;
  if (ref.status == 0) r.mosaic = std::move(ref.samples);
  return r;
}

std::string describe(const layout_record& rec, const file_facts& facts, const expected_run& e) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%s file, %s, version %02x %02x, BitsPerSample %u, Compression %u, %u x %u, byte count %u, csize %u, "
                "split row %u",
                facts.big_endian ? "MM" : "II", e.layout.c_str(), rec.v0, rec.v1, facts.bits, facts.compression,
                facts.width, facts.height, facts.byte_count, rec.csize, rec.split_row);
  return text;
}

}  // namespace

bool check_nef_layouts(const std::uint8_t* data, std::size_t size, std::string* problem) {
  input_cursor in(data, size);
  const layout_record rec = read_layout_record(&in);
  const std::vector<std::uint8_t> stream(in.rest(), in.rest() + in.rest_size());

  file_facts facts;
  facts.big_endian = (rec.flags & layout_flag_big_endian) != 0;
  facts.width = 1 + rec.width % 1024u;
  // No more samples than the stream could hold (two bits each at the least), and a few more.
  facts.height = bounded_height(facts.width, 1 + rec.height % 1024u, 4 * std::uint64_t{stream.size()} + 16);

  t::curve_block_plan plan;
  plan.v0 = rec.v0;
  plan.v1 = rec.v1;
  std::copy(std::begin(rec.start), std::end(rec.start), plan.start);
  plan.points = rec.points;
  plan.csize = rec.csize;
  plan.put_split_row = (rec.flags & layout_flag_split_row) != 0;
  plan.split_row = rec.split_row;
  plan.skip_fill = rec.skip_fill;
  plan.cut = rec.cut;

  t::nef_layout layout;
  layout.big_endian = facts.big_endian;
  layout.width = facts.width;
  layout.height = facts.height;
  layout.use_curve_block = true;
  layout.curve_block = t::build_curve_block(plan);
  layout.curve_block_last = (rec.flags & layout_flag_block_last) != 0;
  layout.compression_type = (rec.flags & layout_flag_long_compression) != 0 ? t::type_long : t::type_short;
  layout.data = stream;
  switch (rec.bits % layout_bits_count) {
    case bits_none: facts.bits = 12; break;
    case bits_12: layout.bits_per_sample = 12; facts.bits = 12; break;
    case bits_14: layout.bits_per_sample = 14; facts.bits = 14; break;
    case bits_16: layout.bits_per_sample = 16; break;
    default: layout.bits_per_sample = 12; layout.bits_per_sample_count = 3; break;
  }
  const std::int64_t data_count =
      std::max<std::int64_t>(0, static_cast<std::int64_t>(stream.size()) + static_cast<std::int8_t>(rec.count_delta));
  switch (rec.compression % layout_compression_count) {
    case compression_nikon:
      layout.compression = 34713;
      layout.byte_count = static_cast<std::uint32_t>(data_count);
      break;
    case compression_words_count:
      layout.compression = 1;
      layout.byte_count = static_cast<std::uint32_t>(2 * std::uint64_t{facts.width} * facts.height);
      break;
    case compression_data_count:
      layout.compression = 1;
      layout.byte_count = static_cast<std::uint32_t>(data_count);
      break;
    default: layout.compression = compression_unknown; break;
  }
  const t::nef_file f = t::build_nef(layout);
  facts.compression = layout.compression;
  facts.byte_count = layout.byte_count == 0xFFFFFFFFu ? static_cast<std::uint32_t>(stream.size()) : layout.byte_count;

  raw_image_info block;
  read_curve_block(f.bytes, f.curve_offset, &block);
  expected_run expected = expect_run(facts, f, block);

  const scratch_folder& scratch = scratch_folder::get();
  scratch.clear();
  output_options options;
  options.plane_selector = pick_selector(rec.selector);
  const double gain = pick_gain(rec.gain);
  raw_image_info info;
  std::size_t peak = 0;
  const int status =
      run_metered([&] {
        return convert_bytes(f.bytes.data(), f.bytes.size(), scratch.path("in.NEF"), raw_road::nef, &info, &options,
                             gain);
      }, &peak);
  if (!check_peak(peak, f.bytes.size(), "convert_file", problem)) return false;
  if (!info.nef().curve.empty()) {
    *problem = "the curve table outlived the run";
    return false;
  }

  // The plane, or the whole mosaic, the selector asks for.
  // A plane without pixels is refused once the layout is known, before any
  // data is read: whatever the data holds.
  std::uint32_t out_w = 0, out_h = 0;
  output_size(facts.width, facts.height, options.plane_selector, true, &out_w, &out_h);
  if (expected.status != 208 && (out_w == 0 || out_h == 0)) {
    expected.status = 303;
    expected.also = -1;
  }
  plane_pixels plane;
  if (expected.status == 0)
    plane = reference_plane(facts.width, facts.height, options.plane_selector, true,
                            [&](std::uint64_t i) { return expected.mosaic[i]; }, gain);
  const bool status_ok = status == expected.status || status == expected.also;
  if (!status_ok) {
    *problem = describe(rec, facts, expected) + ": convert_file returned " + std::to_string(status) + ", expected " +
               std::to_string(expected.status) +
               (expected.also >= 0 ? " or " + std::to_string(expected.also) : "");
    return false;
  }
  if (status != 0) return check_folder({}, problem);
  if (!check_output_file(scratch.path("in.NEF.TIF"), plane.width, plane.height, &plane.values, problem)) {
    *problem = describe(rec, facts, expected) + ": " + *problem;
    return false;
  }
  return check_folder({"in.NEF.TIF"}, problem);
}

}  // namespace kelvane::fuzz
