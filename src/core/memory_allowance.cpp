/*
 * Keeps one pointer per thread to the lender in force. A Scope sets it and restores the previous
 * one when it ends, so scopes must end in reverse order; Held remembers the lender it was made
 * under and gives its bytes back there.
 */
#include "core/memory_allowance.h"

#include <utility>

namespace zx {
namespace {

thread_local const MemoryAllowance::Lender* lent = nullptr;

}  // namespace

MemoryAllowance::Scope::Scope(Lender lender) : lender_(std::move(lender)), previous_(lent) {
  if (lender_) lent = &lender_;
}

MemoryAllowance::Scope::~Scope() { lent = previous_; }

bool MemoryAllowance::take(std::uint64_t more) { return lent == nullptr || (*lent)(static_cast<std::int64_t>(more)); }

MemoryAllowance::Held::Held() : lender_(lent) {}

// Zeroing the source keeps its destructor from returning the same bytes again.
MemoryAllowance::Held::Held(Held&& other) noexcept : lender_(other.lender_), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryAllowance::Held& MemoryAllowance::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    if (lender_ != nullptr && bytes_ > 0) (*lender_)(-static_cast<std::int64_t>(bytes_));
    lender_ = other.lender_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryAllowance::Held::~Held() {
  if (lender_ != nullptr && bytes_ > 0) (*lender_)(-static_cast<std::int64_t>(bytes_));
}

bool MemoryAllowance::Held::take(std::uint64_t more) {
  if (lender_ == nullptr) return true;
  if (!(*lender_)(static_cast<std::int64_t>(more))) return false;
  // Counted only once granted, so a refused request is never given back.
  bytes_ += more;
  return true;
}

}  // namespace zx
