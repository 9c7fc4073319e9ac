#pragma once
// What every parallel decoder's run shares: its jobs on an ordered pipeline,
// and its slots, the buffers and state of each chunk in flight, one slot
// for each job in the pipeline's window, reused by the jobs after it. Every
// slot's buffers are shares of one block, made before the work: memory a
// thread takes for itself makes the C library map a heap for it, and each
// change to the memory map interrupts every other thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "decode/chunk_steps.h"
#include "platform/memory_parts.h"
#include "platform/ordered_pipeline.h"

namespace kelvane {

// Hands out a slot's shares of the block, in cache-line units; without a
// block it only counts what they take.
class slot_block_share {
 public:
  explicit slot_block_share(std::uint8_t* at = nullptr) : at_(at) {}
  // n elements for buffer.
  template <class T>
  void give(raw_buffer<T>& buffer, std::size_t n) {
    if (at_ != nullptr) buffer.use(reinterpret_cast<T*>(at_ + used_), n);
    used_ += round_up(n * sizeof(T));
  }
  std::size_t used() const { return used_; }
  static constexpr std::size_t round_up(std::size_t n) { return (n + 63) / 64 * 64; }

 private:
  std::uint8_t* at_;
  std::size_t used_ = 0;
};

template <class Slot>
class chunk_slots {
 public:
  // count slots, each given its buffers' shares by share(slot, shares),
  // which gives every slot the same. False when the memory cannot be had.
  template <class Share>
  [[nodiscard]] bool make(std::size_t count, Share share) {
    // The block first: when it cannot be had, nothing else has been taken.
    // Memory the slots had taken from the allocator's heap would partly
    // stay there, and the one-thread decode that a refused parallel one
    // falls back to would find less than it finds on its own.
    std::size_t per_slot = 0;
    {
      Slot probe;
      slot_block_share measure;
      share(probe, measure);
      per_slot = measure.used();
    }
    if (!block_.make(count, per_slot)) return false;
    slots_.reset(new (std::nothrow) Slot[count]);
    if (slots_ == nullptr) return false;
    for (std::size_t k = 0; k < count; ++k) {
      slot_block_share shares(block_.part(k));
      share(slots_[k], shares);
    }
    count_ = count;
    return true;
  }
  // The slot of job i.
  Slot& of(std::size_t i) { return slots_[i % count_]; }
  std::size_t count() const { return count_; }

 private:
  memory_parts block_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t count_ = 0;
};

// Runs decoder's jobs (its steps prepare(first, n), join(i), finish(i) and
// deliver(i)), count of them, group a prepare step, no more than window
// begun and not delivered, on threads threads. False, having run nothing,
// when the pipeline's state or a helper thread cannot be had.
template <class Decoder>
[[nodiscard]] bool run_chunk_jobs(Decoder& decoder, std::size_t count, std::size_t window, std::size_t group,
                                  unsigned threads) {
  pipeline_steps steps;
  steps.prepare = [&decoder](std::size_t first, std::size_t n) { decoder.prepare(first, n); };
  steps.join = [&decoder](std::size_t i) { return decoder.join(i); };
  steps.finish = [&decoder](std::size_t i) { decoder.finish(i); };
  steps.deliver = [&decoder](std::size_t i) { decoder.deliver(i); };
  const auto pipeline = ordered_pipeline::make(count, window, group, std::move(steps));
  return pipeline != nullptr && pipeline->run_with_helpers(threads).has_value();
}

}  // namespace kelvane
