#pragma once
// The compressed NEF stream decoded the slow way: one bit at a time through
// an accumulator, exactly as the format is described, to check the fast
// decoder against.
#include <cstddef>
#include <cstdint>

namespace kelvane::test {

// Same contract as decode_nef_stream: width * height samples, decoding stops
// once they are complete; returns 0, nef_bad_length_code (ten 1-bits where a
// length code should begin) or nef_incomplete (the stream ends first). On a
// failure the samples decoded so far are stored and the rest left untouched.
int reference_decode_nef_stream(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                                std::uint32_t height, std::uint16_t start_value, std::uint16_t* samples);

}  // namespace kelvane::test
