/*
 * Keeps the newest strings in a fixed ring of slots, from first_ over count_ entries, with next_
 * as the slot to write. Add fills slots, Remove and Clear empty them from the oldest on, and the
 * emptied nodes pass through spares_ back to Add. Each public method that touches this state takes
 * lock_ once.
 */
#include "logging/CircularStringBuffer.h"

#include <algorithm>
#include <utility>

namespace zrv {

TCircularStringBuffer::TCircularStringBuffer(int32_t capacity)
    : items_(static_cast<std::size_t>(std::max(capacity, int32_t{1}))),
      capacity_(std::max(capacity, int32_t{1})) {}

int32_t TCircularStringBuffer::Wrap(int64_t slot) const {
  // Callers add in 64 bits, so the sum cannot overflow. With capacity 5, first_ 4 and position 3,
  // slot 7 becomes 2.
  slot %= capacity_;
  if (slot < 0) slot += capacity_;
  return static_cast<int32_t>(slot);
}

int32_t TCircularStringBuffer::Add(std::string text) {
  std::lock_guard guard(lock_);
  const int32_t slot = next_;
  auto& item = items_[static_cast<std::size_t>(slot)];
  // One string of a large drop goes back to the heap with every Add.
  if (spares_.size() > static_cast<std::size_t>(kSpareReserve)) spares_.pop_back();
  // A slot emptied by Remove or Clear holds no node, so a spare one is taken before a new one is
  // allocated.
  if (!item && !spares_.empty()) {
    item = std::move(spares_.back());
    spares_.pop_back();
  }
  if (item) {
    *item = std::move(text);  // reuse the overwritten or dropped string's node
  } else {
    item = std::make_unique<std::string>(std::move(text));
  }
  next_ = Wrap(int64_t{next_} + 1);
  if (count_ == capacity_) {
    // In a full ring next_ equals first_, so the oldest string was just overwritten. With capacity
    // 3 and both at 0, Add writes slot 0 and both become 1.
    first_ = next_;
  } else {
    ++count_;
  }
  return slot;
}

// The caller must hold lock_, which cannot be locked twice. The slots are left null.
void TCircularStringBuffer::SetAside(int32_t first, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    auto& item = items_[static_cast<std::size_t>(Wrap(int64_t{first} + i))];
    if (item) spares_.push_back(std::move(item));
  }
}

void TCircularStringBuffer::Remove(int32_t n) {
  std::lock_guard guard(lock_);
  n = std::clamp(n, int32_t{0}, count_);
  SetAside(first_, n);
  first_ = Wrap(int64_t{first_} + n);
  count_ -= n;
}

void TCircularStringBuffer::Clear() {
  std::lock_guard guard(lock_);
  SetAside(first_, count_);
  first_ = 0;
  next_ = 0;
  count_ = 0;
}

int32_t TCircularStringBuffer::SpareCount() const {
  std::lock_guard guard(lock_);
  return static_cast<int32_t>(spares_.size());
}

int32_t TCircularStringBuffer::GetCount() const {
  std::lock_guard guard(lock_);
  return count_;
}

std::string TCircularStringBuffer::GetString(int32_t position) const {
  std::lock_guard guard(lock_);
  if (position < 0 || position >= count_) return {};
  const auto& item = items_[static_cast<std::size_t>(Wrap(int64_t{first_} + position))];
  return item ? *item : std::string();
}

bool TCircularStringBuffer::IsFull() const {
  std::lock_guard guard(lock_);
  return count_ == capacity_;
}

int32_t TCircularStringBuffer::First() const {
  std::lock_guard guard(lock_);
  return first_;
}

int32_t TCircularStringBuffer::Next() const {
  std::lock_guard guard(lock_);
  return next_;
}

}  // namespace zrv
