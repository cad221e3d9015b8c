// Fixed-capacity ring of texts, oldest first: one queue of report strings of
// one source in the multi-sampler. The data stores append on the report
// thread, the line builder reads by position and the oldest strings are
// dropped once every log has consumed them.
//
// Locking: every operation takes the ring's own lock, so the ring stays
// consistent on its own. Its users call it while holding the multi-sampler's
// lock, which keeps reads and the following drops of one line together; the
// ring's lock is always taken inside that one, never around it.
//
// The slots are allocated once at full capacity (one pointer each, a slot
// without a string holds none) and never grow or move.
//
// Dropping is cheap whatever its size: Remove and Clear only move the
// dropped strings aside (a pointer each), and the next Adds reuse them. So
// a line that ends a long wait, or a full queue that drops its oldest
// report on every push, never frees hundreds of thousands of strings at
// once while the multi-sampler's lock is held. Each Add also frees one
// string set aside beyond a small reserve, so the memory of a large drop
// goes back while the source keeps reporting.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zrv {

class TCircularStringBuffer {
 public:
  // Capacity of the multi-sampler's queues.
  static constexpr int32_t kDefaultCapacity = 500000;

  // A capacity below 1 is taken as 1.
  explicit TCircularStringBuffer(int32_t capacity = kDefaultCapacity);
  TCircularStringBuffer(const TCircularStringBuffer&) = delete;
  TCircularStringBuffer& operator=(const TCircularStringBuffer&) = delete;

  // Writes into slot Next and returns that slot. A full ring overwrites its
  // oldest string and moves First on; it never refuses a string.
  int32_t Add(std::string text);
  // Drops the n oldest strings (n is cut to the count; n <= 0 drops nothing).
  void Remove(int32_t n);
  void Clear();
  // Strings dropped and not yet reused or freed.
  int32_t SpareCount() const;
  // Strings set aside that an Add never frees.
  static constexpr int32_t kSpareReserve = 64;

  int32_t GetCount() const;
  // Position 0 is the oldest; "" outside 0..count-1.
  std::string GetString(int32_t position) const;

  int32_t Capacity() const { return capacity_; }
  bool IsFull() const;
  // Slot of the oldest string and slot the next string goes to.
  int32_t First() const;
  int32_t Next() const;

 private:
  int32_t Wrap(int64_t slot) const;
  // Moves the n strings from slot first on into spares_.
  void SetAside(int32_t first, int32_t n);

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<std::string>> items_;
  std::vector<std::unique_ptr<std::string>> spares_;
  const int32_t capacity_;
  int32_t first_ = 0;
  int32_t next_ = 0;
  int32_t count_ = 0;
};

}  // namespace zrv
