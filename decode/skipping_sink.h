#pragma once
// A sink that drops the first samples a decoder gives and hands the rest on:
// the one-pass decoder's samples after those a parallel run that ran out of
// memory has already delivered.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "container/row_sink.h"

namespace kelvane {

class skipping_row_sink final : public row_sink {
 public:
  skipping_row_sink(row_sink& sink, std::uint64_t skip) : sink_(sink), skip_(skip) {
    geometry = sink.geometry;
    table = sink.table;
  }
  // False when the row it needs for the samples it drops cannot be had.
  [[nodiscard]] bool ready() {
    if (skip_ == 0) return true;
    dropped_.reset(new (std::nothrow) output_sample[std::max<std::uint32_t>(1, geometry.out_width)]);
    return dropped_ != nullptr;
  }
  output_sample* row() override { return skip_ == 0 ? sink_.row() : dropped_.get(); }
  void row_done() override {
    if (skip_ == 0) {
      sink_.row_done();
      return;
    }
    write_samples(dropped_.get(), geometry.out_width);
  }
  void write_samples(const output_sample* samples, std::size_t count) override {
    const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, count));
    skip_ -= dropped;
    if (count > dropped) sink_.write_samples(samples + dropped, count - dropped);
  }

 private:
  row_sink& sink_;
  std::uint64_t skip_;
  std::unique_ptr<output_sample[]> dropped_;
};

}  // namespace kelvane
