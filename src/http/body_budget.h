#pragma once
// What the request bodies of all connections hold together, free of any HTTP library.
//
// Each body is bounded alone by its route's limit; together they are bounded here: the bytes
// held in memory (bodies being read and those being handled) and the places of uploads spooled
// to disk, in all and per client address. When a budget is full, the holder furthest past its
// fair share gives way: the body that stands furthest behind its pace (how long it has sent
// nothing, plus how far it lags behind the fair rate for what it has left to send), never one
// that keeps pace. A newcomer that sends its request whole is never the one refused while a
// holder that lags is there to give way. An address whose uploads keep falling behind (made to
// give way, or ended by the pace while behind) holds fewer upload places for a while, and a
// place it holds goes to an address in good standing that asks when none is free: a crowd of
// reconnecting tricklers, each in pace for its first seconds, cannot keep every place; nor can an
// address holding several places keep them while one lags and an address holding none asks.
// Small bodies (control requests such as POST "/api/next") have a pool of their own beside the
// large ones, so large bodies never crowd them out.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/memory_allowance.h"

namespace zx::http {

struct BodyBudgetLimits {
  // Bytes of bodies held in memory by all requests together: those whose limit is above
  // `small_body`, and apart from them the small ones.
  std::uint64_t memory = 48ull * 1024 * 1024;
  std::uint64_t small_reserve = 16ull * 1024 * 1024;
  std::uint64_t small_body = 64 * 1024;
  // Places for uploads spooled to disk, in all and per client address.
  std::size_t uploads = 8;
  std::size_t uploads_per_address = 2;
  std::size_t uploads_per_loopback_address = 4;
  // The pace a body is measured against (bytes a second).
  std::uint64_t fair_rate = 1024 * 1024;
  // How far behind its pace a holder must stand before it may be made to give way.
  std::chrono::milliseconds give_way_after{2000};
  // How long an address whose upload was made to give way, or ended while behind its pace, is
  // held to fewer places (its share less one for each such upload, at least one) and yields a
  // place to an address in good standing that asks for one when none is free.
  std::chrono::milliseconds forgive_after{60000};
};

// The refusals of a full budget.
inline constexpr std::string_view kMemoryFullMessage = zx::kMemoryBudgetFullText;
// The text a holder that gives way is ended with.
inline constexpr std::string_view kGaveWayMessage =
    "uppladdningen gick för långsamt medan andra väntade – försök igen";

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Ends a holder's connection (called outside the budget's lock, on any thread).
  using Ender = std::function<void()>;

  explicit BodyBudget(BodyBudgetLimits limits) : limits_(limits) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  struct Holder;

  // One body's standing in the budget, from before its first byte until its request is answered.
  // Its owner (one connection) reports progress without the budget's lock.
  class Hold {
   public:
    Hold(BodyBudget& budget, std::shared_ptr<Holder> holder) : budget_(&budget), holder_(std::move(holder)) {}
    Hold(Hold&& other) noexcept
        : budget_(other.budget_), holder_(std::move(other.holder_)), reserved_(std::exchange(other.reserved_, 0)) {}
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();

    // `n` more bytes arrived at `now`.
    void arrived(std::uint64_t n, TimePoint now);
    // Room for `total` bytes of this body in memory; false when the budget is full and no holder
    // further behind its pace could give way (or this one was made to give way).
    bool hold_memory(std::uint64_t total, TimePoint now);
    // The bytes held in memory went elsewhere (to a spool file).
    void release_memory();
    // What this body holds in memory is down to `total` bytes (what its handling held is freed).
    void lower_memory(std::uint64_t total);
    // A place among the spooled uploads, taken now (`take`) or only looked for; the refusal's
    // text when none is free even after the holder furthest behind gave way.
    std::optional<std::string_view> upload_place(TimePoint now, bool take);
    // Gives the upload place back once, whichever comes first: the spooled body's end (this
    // function, callable from any thread, also once the server has gone) or the holder giving way.
    std::function<void()> upload_place_release() const;
    // The body is whole: from now on it is handled, and never made to give way.
    void read_whole();
    // Whether the holder was made to give way.
    bool giving_way() const;

   private:
    BodyBudget* budget_;
    std::shared_ptr<Holder> holder_;
    std::uint64_t reserved_ = 0;  // what it has taken, as its owner last saw it
  };

  // A body of at most `limit` bytes, `expected` of them (announced, or the limit), from
  // `address`, starting at `now`; `end` ends its connection should it have to give way.
  Hold join(const std::string& address, bool loopback, std::uint64_t limit, std::uint64_t expected, TimePoint now,
            Ender end);

  std::uint64_t memory_held() const;
  std::size_t uploads_held() const;
  // How far behind its pace a body stands at `now`: the time since its last byte plus the time
  // its missing bytes take at the fair rate (what it should have by now at that rate, at most
  // what it expects, less what it has).
  static std::chrono::milliseconds behind(TimePoint started, TimePoint last, std::uint64_t received,
                                          std::uint64_t expected, std::uint64_t fair_rate, TimePoint now);

 private:
  using Ended = std::vector<Ender>;
  void leave(Holder& holder);
  bool grow(Holder& holder, std::uint64_t total, TimePoint now, Ended& ended, std::uint64_t& reserved);
  std::optional<std::string_view> place(Holder& holder, TimePoint now, bool take, Ended& ended);
  // The holder (other than `asking`, among those `eligible`) furthest behind its pace, when it
  // stands further behind than `margin` (the give-way margin when none) and than `asking`.
  Holder* furthest_behind(const Holder& asking, TimePoint now, const std::function<bool(const Holder&)>& eligible,
                          std::optional<std::chrono::milliseconds> margin = std::nullopt);
  void make_give_way(Holder& holder, TimePoint now, Ended& ended);
  // The address's uploads that fell behind within forgive_after of `now` (expired ones forgotten).
  std::size_t strikes_of(const std::string& address, TimePoint now);
  void strike(const std::string& address, TimePoint now);
  // Among holders with an upload place from addresses with strikes, the one of the address with
  // the most, the one furthest behind among those; none when every address is in good standing.
  Holder* most_struck(TimePoint now);
  // Gives what the holder holds in memory back to its pool.
  void pool_release(Holder& holder);
  void release_place_locked(const std::string& address);
  static void give_place_back(const std::weak_ptr<BodyBudget>& budget, const std::shared_ptr<std::atomic<bool>>& given,
                              const std::string& address);

  BodyBudgetLimits limits_;
  mutable std::mutex mutex_;
  std::uint64_t memory_ = 0;
  std::uint64_t small_memory_ = 0;
  std::size_t uploads_ = 0;
  std::map<std::string, std::size_t> uploads_by_address_;
  std::vector<std::shared_ptr<Holder>> holders_;
  struct Standing {
    std::size_t strikes = 0;
    TimePoint last;
  };
  std::map<std::string, Standing> standing_;
  // The latest instant the budget was told of: the clock of a holder that leaves.
  TimePoint latest_{};
};

}  // namespace zx::http
