#pragma once
// A compressed NEF laid out as a camera lays it out: Make and Model, a raw
// SubIFD, Exif, a Nikon maker note with its curve block, so that other raw
// tools read it too. Used for timing against them and for agreement tests.
#include <cstdint>
#include <string>
#include <vector>

namespace kelvane::test {

// The file for a width x height mosaic of 12-bit samples, encoded in the
// first compressed layout from start value 2048 (all four start values are
// written as 2048), with a 4096-entry curve. Empty when the samples cannot be
// encoded.
std::vector<std::uint8_t> build_camera_nef(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                                           std::uint32_t height, const std::vector<std::uint16_t>& curve);

// The curve build_camera_nef files carry in the tools: a gentle lift of the midtones.
std::vector<std::uint16_t> camera_curve();

// Where the raw directory stands among the SubIFDs of the first directory.
enum class camera_sub_ifds {
  raw_only,             // one SubIFD, the raw directory
  preview_raw,          // the older bodies' order: a JPEG preview, then the raw directory
  preview_raw_preview,  // the later bodies' (a D7100's): a preview, the raw directory, another preview
};

// What a camera_nef file holds and how its directories are laid out. Every
// directory carries NewSubfileType: 1 in the first directory and the JPEG
// previews (Compression 6, 8-bit samples), 0 in the raw directory.
struct camera_nef_plan {
  bool big_endian = true;
  unsigned bits = 12;     // 12 or 14
  bool compressed = true;  // 12: the first layout, with the curve; 14: the 14-bit lossless code, no curve
  camera_sub_ifds sub_ifds = camera_sub_ifds::raw_only;
  // The SubIFDs entry names the first directory alone, and each names the
  // next in its next-directory offset; otherwise a list of them.
  bool chain = false;
  std::string model;  // empty: "NIKON D70" for 12 bits, "NIKON D7100" for 14
};

// The file for a width x height mosaic of samples of plan.bits bits: 12-bit
// compressed as build_camera_nef; 14-bit compressed from start values 8192;
// uncompressed 12-bit packed two in three bytes, 14-bit as 16-bit words in
// the file's byte order. The curve (used by 12-bit compressed data) is
// written in every maker note. Empty when the samples cannot be encoded.
std::vector<std::uint8_t> build_camera_nef(const camera_nef_plan& plan, const std::vector<std::uint16_t>& samples,
                                           std::uint32_t width, std::uint32_t height,
                                           const std::vector<std::uint16_t>& curve);

// The samples of a camera_nef file after the curve its layout applies.
std::vector<std::uint16_t> camera_nef_values(const camera_nef_plan& plan, const std::vector<std::uint16_t>& samples,
                                             const std::vector<std::uint16_t>& curve);

}  // namespace kelvane::test
