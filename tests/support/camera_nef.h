#pragma once
// A compressed NEF laid out as a camera lays it out: Make and Model, a raw
// SubIFD, Exif, a Nikon maker note with its curve block, so that other raw
// tools read it too. Used for timing against them and for agreement tests.
#include <cstdint>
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

}  // namespace kelvane::test
