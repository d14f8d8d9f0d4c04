#pragma once
// Room in a shared memory budget for what the work on one thread reads into memory (an archive's
// entries as they inflate, say). The server lends the thread that handles a request the budget its
// request bodies are counted in, so what a request inflates is counted beside every body held at
// once; a thread nothing is lent to (a command, a test) reads unbounded by it.
#include <cstdint>
#include <functional>
#include <string_view>

namespace zx {

// The refusal when the budget is full (the server's own text for a full body budget).
inline constexpr std::string_view kMemoryBudgetFullText =
    "servern tar emot för mycket på en gång just nu – försök igen om en stund";

class MemoryAllowance {
 public:
  // Changes what the work holds by `change` bytes: room for more (false when the budget is full,
  // and nothing changes) or, when negative, bytes given back (always true).
  using Lender = std::function<bool(std::int64_t change)>;

  // Lends `lender` to this thread until the scope ends (an empty one lends nothing); scopes nest.
  class Scope {
   public:
    explicit Scope(Lender lender);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Lender lender_;
    const Lender* previous_;
  };

  // Bytes taken from what is lent to this thread, given back when dropped (within the scope that
  // lent them).
  class Held {
   public:
    Held();
    Held(Held&& other) noexcept;
    Held& operator=(Held&& other) noexcept;
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Room for `more` bytes: true when nothing is lent, else what the lender says.
    bool take(std::uint64_t more);
    std::uint64_t bytes() const { return bytes_; }

   private:
    const Lender* lender_;
    std::uint64_t bytes_ = 0;
  };

  // Room for `more` bytes held until the lender's work ends.
  static bool take(std::uint64_t more);
};

}  // namespace zx
