/*
 * Shares memory and upload places among request bodies, and ends the slowest ones when room runs
 * out. A connection calls join(), reports bytes through its Hold, and asks for room with
 * hold_memory() or upload_place(), which lead to grow() and place(). These pick holders to give
 * way while mutex_ is held and collect their enders, which the Hold calls after the lock is
 * released. Progress lives in atomics so that arriving bytes need no lock; pools, places and
 * strikes change only under it. When a Hold ends, leave() settles its memory and may record a
 * strike, while an upload place is returned separately.
 */
#include "http/body_budget.h"

#include <algorithm>

#include "http/gateway.h"

namespace zx::http {

namespace {

// Memory is taken in steps, so a body's pieces rarely take the budget's lock.
constexpr std::uint64_t kMemoryStep = 64 * 1024;
// The most addresses whose strikes are kept; past it the longest forgiven go first.
constexpr std::size_t kMostStandings = 4096;

// A plain integer count lets a time point be kept in Holder's atomic `last`; from_ticks turns it
// back.
std::int64_t ticks(BodyBudget::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

BodyBudget::TimePoint from_ticks(std::int64_t n) {
  return BodyBudget::TimePoint(
      std::chrono::duration_cast<BodyBudget::TimePoint::duration>(std::chrono::nanoseconds(n)));
}

}  // namespace

struct BodyBudget::Holder {
  std::string address;
  bool loopback = false;
  bool small = false;
  std::uint64_t expected = 0;
  TimePoint started;
  Ender end;
  // Moved by the owner without the lock.
  std::atomic<std::int64_t> last{0};
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> gave_way{false};
  // Cleared by read_whole(); from then on the searches for a holder to give way skip this one.
  std::atomic<bool> reading{true};
  // Under the budget's lock.
  std::uint64_t memory = 0;
  // Null means no place was ever taken; otherwise the flag is false while the place is held and
  // true once it is returned. It is shared with the release function, which may outlive the
  // holder.
  std::shared_ptr<std::atomic<bool>> place_given;  // set while it has taken an upload place
};

// Example at 1 MiB a second: 3 s after the start, with 10 MiB expected, 1 MiB received and the
// last byte 500 ms ago, 3 MiB are due and 2 MiB missing. That gives 2000 + 500 = 2500 ms, past the
// default margin of 2000.
std::chrono::milliseconds BodyBudget::behind(TimePoint started, TimePoint last, std::uint64_t received,
                                             std::uint64_t expected, std::uint64_t fair_rate, TimePoint now) {
  using namespace std::chrono;
  // `last` moves without the lock and may be later than the caller's `now`; that counts as no idle
  // time.
  const auto idle = now > last ? duration_cast<milliseconds>(now - last) : milliseconds(0);
  const auto elapsed_ms = now > started ? static_cast<std::uint64_t>(duration_cast<milliseconds>(now - started).count()) : 0;
  // A fair rate of zero would otherwise divide by zero below.
  const std::uint64_t rate = std::max<std::uint64_t>(fair_rate, 1);
  // What it should have by now at the fair rate, at most what it expects.
  const std::uint64_t due = std::min(expected, elapsed_ms * rate / 1000);
  const std::uint64_t missing = due > received ? due - received : 0;
  // Whole seconds and the remainder are converted apart, so a large `missing` is not multiplied by
  // 1000 before the division.
  return idle + milliseconds(static_cast<milliseconds::rep>(missing / rate * 1000 + missing % rate * 1000 / rate));
}

BodyBudget::Hold BodyBudget::join(const std::string& address, bool loopback, std::uint64_t limit,
                                  std::uint64_t expected, TimePoint now, Ender end) {
  auto holder = std::make_shared<Holder>();
  holder->address = address;
  holder->loopback = loopback;
  // The route's limit decides the pool, not the announced size: with the defaults a limit of 65536
  // is small and 65537 is large.
  holder->small = limit <= limits_.small_body;
  holder->expected = expected;
  holder->started = now;
  holder->end = std::move(end);
  holder->last.store(ticks(now), std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    latest_ = std::max(latest_, now);
    holders_.push_back(holder);
  }
  // The Hold keeps a plain pointer to the budget, so the budget must outlive it.
  return Hold(*this, std::move(holder));
}

std::uint64_t BodyBudget::memory_held() const {
  std::lock_guard lock(mutex_);
  return memory_ + small_memory_;
}

std::size_t BodyBudget::uploads_held() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

// Needs the lock. Setting the holder's share to zero keeps a second call from subtracting it
// twice.
void BodyBudget::pool_release(Holder& holder) {
  (holder.small ? small_memory_ : memory_) -= holder.memory;
  holder.memory = 0;
}

void BodyBudget::leave(Holder& holder) {
  std::lock_guard lock(mutex_);
  // make_give_way() has already returned the memory and recorded the strike, so neither may happen
  // again here.
  if (!holder.gave_way.load(std::memory_order_relaxed)) {
    pool_release(holder);
    // An upload ended before it was whole while behind its pace (the pace's end, a time-out)
    // counts against its address as one made to give way does.
    if (holder.place_given && holder.reading.load(std::memory_order_relaxed)) {
      // No time is passed in when a Hold is destroyed, so the latest instant seen by the budget
      // serves as now.
      const auto standing =
          behind(holder.started, from_ticks(holder.last.load(std::memory_order_relaxed)),
                 holder.received.load(std::memory_order_relaxed), holder.expected, limits_.fair_rate, latest_);
      if (standing > limits_.give_way_after) strike(holder.address, latest_);
    }
  }
  // Only the list entry goes; the upload place stays counted until its release function runs or
  // the holder gives way.
  std::erase_if(holders_, [&](const auto& h) { return h.get() == &holder; });
}

// Needs the lock, and the pointer it returns is good only while the lock is held.
BodyBudget::Holder* BodyBudget::furthest_behind(const Holder& asking, TimePoint now,
                                                const std::function<bool(const Holder&)>& eligible,
                                                std::optional<std::chrono::milliseconds> margin) {
  const auto standing = [&](const Holder& h) {
    return behind(h.started, from_ticks(h.last.load(std::memory_order_relaxed)),
                  h.received.load(std::memory_order_relaxed), h.expected, limits_.fair_rate, now);
  };
  Holder* worst = nullptr;
  // The bar starts at the higher of the margin and the asker's own lag. An asker 2500 ms behind
  // cannot displace one at 2400 ms, though both are past 2000.
  auto worst_behind = std::max(margin.value_or(limits_.give_way_after), standing(asking));
  for (const auto& h : holders_) {
    if (h.get() == &asking || h->gave_way.load(std::memory_order_relaxed) || !h->reading.load(std::memory_order_relaxed) ||
        !eligible(*h)) {
      continue;
    }
    if (const auto b = standing(*h); b > worst_behind) {
      worst = h.get();
      worst_behind = b;
    }
  }
  return worst;
}

void BodyBudget::release_place_locked(const std::string& address) {
  --uploads_;
  // The entry is erased at zero, so the map holds only addresses that have a place now.
  if (const auto it = uploads_by_address_.find(address); it != uploads_by_address_.end() && --it->second == 0) {
    uploads_by_address_.erase(it);
  }
}

void BodyBudget::give_place_back(const std::weak_ptr<BodyBudget>& budget, const std::shared_ptr<std::atomic<bool>>& given,
                                 const std::string& address) {
  // The exchange lets just one caller return the place, even when this runs at the same time as
  // make_give_way().
  if (given->exchange(true)) return;
  // Fails once the budget is gone, and then there is no count left to correct.
  if (const auto owner = budget.lock()) {
    std::lock_guard lock(owner->mutex_);
    owner->release_place_locked(address);
  }
}

std::size_t BodyBudget::strikes_of(const std::string& address, TimePoint now) {
  const auto it = standing_.find(address);
  if (it == standing_.end()) return 0;
  // Expiry is measured from the latest strike, so each new strike extends the time for all the
  // earlier ones too.
  if (now - it->second.last >= limits_.forgive_after) {
    standing_.erase(it);
    return 0;
  }
  return it->second.strikes;
}

void BodyBudget::strike(const std::string& address, TimePoint now) {
  // Room is needed only for a new address; one already listed is updated in place even when the
  // map is full.
  if (!standing_.contains(address) && standing_.size() >= kMostStandings) {
    std::erase_if(standing_, [&](const auto& s) { return now - s.second.last >= limits_.forgive_after; });
    if (standing_.size() >= kMostStandings) {
      standing_.erase(std::min_element(standing_.begin(), standing_.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
    }
  }
  auto& standing = standing_[address];
  // Strikes that have expired do not add up with the new one: the count restarts and becomes 1.
  if (now - standing.last >= limits_.forgive_after) standing.strikes = 0;
  ++standing.strikes;
  standing.last = std::max(standing.last, now);
}

// Unlike furthest_behind(), this applies no margin, so an upload that keeps pace can be chosen
// because of its address's past. Needs the lock.
BodyBudget::Holder* BodyBudget::most_struck(TimePoint now) {
  Holder* chosen = nullptr;
  std::size_t chosen_strikes = 0;
  std::chrono::milliseconds chosen_behind{0};
  for (const auto& h : holders_) {
    if (!h->place_given || h->place_given->load() || h->gave_way.load(std::memory_order_relaxed) ||
        !h->reading.load(std::memory_order_relaxed)) {
      continue;
    }
    const auto strikes = strikes_of(h->address, now);
    if (strikes == 0) continue;
    const auto standing = behind(h->started, from_ticks(h->last.load(std::memory_order_relaxed)),
                                 h->received.load(std::memory_order_relaxed), h->expected, limits_.fair_rate, now);
    // The strike count comes first and the lag only breaks ties: 2 strikes at 0 ms beat 1 strike
    // at 5000 ms.
    if (strikes > chosen_strikes || (strikes == chosen_strikes && standing > chosen_behind)) {
      chosen = h.get();
      chosen_strikes = strikes;
      chosen_behind = standing;
    }
  }
  return chosen;
}

// Needs the lock. It takes back both memory and place, whichever of them was short, and the strike
// lowers the address's upload share even when the body gave way for memory.
void BodyBudget::make_give_way(Holder& holder, TimePoint now, Ended& ended) {
  strike(holder.address, now);
  holder.gave_way.store(true, std::memory_order_relaxed);
  pool_release(holder);
  // Setting the flag here makes the release function do nothing when it runs later.
  if (holder.place_given && !holder.place_given->exchange(true)) release_place_locked(holder.address);
  // The ender is copied because the holder may be gone by the time it is called without the lock.
  if (holder.end) ended.push_back(holder.end);
}

bool BodyBudget::grow(Holder& holder, std::uint64_t total, TimePoint now, Ended& ended, std::uint64_t& reserved) {
  std::lock_guard lock(mutex_);
  latest_ = std::max(latest_, now);
  if (holder.gave_way.load(std::memory_order_relaxed)) return false;
  if (total <= holder.memory) return true;
  // Small bodies and large ones each have their own pool: large bodies never crowd out a control
  // request, and a crowd of small ones never a picture.
  auto& pool = holder.small ? small_memory_ : memory_;
  const auto budget = holder.small ? limits_.small_reserve : limits_.memory;
  const auto n = total - holder.memory;
  // Each round empties one holder's share, so the loop ends when there is room or nobody eligible
  // is left. Holders already made to give way stay so even if the request is then refused.
  while (pool + n > budget) {
    auto* other = furthest_behind(holder, now, [&](const Holder& h) { return h.memory > 0 && h.small == holder.small; });
    if (!other) return false;
    make_give_way(*other, now, ended);
  }
  // A small body takes what it holds (a hall of phones sends hundreds at once); a large one takes
  // steps, so its pieces rarely take the lock.
  const auto step = holder.small ? n : std::max(n, kMemoryStep);
  // A large body that needs 1000 bytes takes 65536 if the pool has room for them, and otherwise
  // exactly the 1000.
  const auto take = pool + step <= budget ? step : n;
  pool += take;
  holder.memory += take;
  reserved = holder.memory;
  return true;
}

std::optional<std::string_view> BodyBudget::place(Holder& holder, TimePoint now, bool take, Ended& ended) {
  std::lock_guard lock(mutex_);
  latest_ = std::max(latest_, now);
  // The pointer is not reset when the place is returned, so a holder takes at most one place in
  // its life.
  if (holder.place_given) return std::nullopt;
  // An address whose uploads fell behind holds one place less for each, at least one.
  const auto full_share = holder.loopback ? limits_.uploads_per_loopback_address : limits_.uploads_per_address;
  const auto strikes = strikes_of(holder.address, now);
  // With a share of 4, one strike leaves 3 places and five strikes leave 1; a configured share of
  // 0 stays 0.
  const auto share = strikes < full_share ? full_share - strikes : std::min<std::size_t>(full_share, 1);
  // Looked up afresh at each call, because making a holder give way can lower the count or erase
  // the entry.
  const auto of_address = [&]() -> std::size_t {
    const auto it = uploads_by_address_.find(holder.address);
    return it == uploads_by_address_.end() ? 0 : it->second;
  };
  const auto with_place = [](const Holder& h) { return h.place_given && !h.place_given->load(); };
  while (uploads_ >= limits_.uploads || of_address() >= share) {
    // When the address has used up its own share, only one of its own uploads can make room;
    // ending another address's would not help.
    const bool address_full = of_address() >= share;
    auto* other = furthest_behind(holder, now, [&](const Holder& h) {
      return with_place(h) && (!address_full || h.address == holder.address);
    });
    // Nobody behind: an address in good standing takes the place of an upload from an address
    // whose uploads keep falling behind, though that one keeps pace for now; an address holding
    // none, that of a lagging upload (a quarter of the margin) of an address holding several.
    if (!other && !address_full && strikes == 0) other = most_struck(now);
    // With the default margin of 2000 ms, a lag of more than 500 ms is enough here, provided it
    // also exceeds the asker's own.
    if (!other && !address_full && strikes == 0 && of_address() == 0) {
      other = furthest_behind(
          holder, now,
          [&](const Holder& h) {
            const auto held = uploads_by_address_.find(h.address);
            return with_place(h) && held != uploads_by_address_.end() && held->second > 1;
          },
          limits_.give_way_after / 4);
    }
    if (!other) return address_full ? kTooManyUploadsFromAddressMessage : kTooManyUploadsMessage;
    // Looking only: a place would be free.
    if (!take) return std::nullopt;
    // Frees one place, after which the loop checks both the total and the address's share again.
    make_give_way(*other, now, ended);
  }
  if (take) {
    ++uploads_;
    ++uploads_by_address_[holder.address];
    holder.place_given = std::make_shared<std::atomic<bool>>(false);
  }
  return std::nullopt;
}

BodyBudget::Hold::~Hold() {
  // A Hold that was moved from has no holder and must not leave a second time.
  if (holder_) budget_->leave(*holder_);
}

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // The body held until now leaves the budget first, or it would stay listed and its memory stay
    // counted.
    if (holder_) budget_->leave(*holder_);
    budget_ = other.budget_;
    holder_ = std::move(other.holder_);
    reserved_ = std::exchange(other.reserved_, 0);
  }
  return *this;
}

void BodyBudget::Hold::arrived(std::uint64_t n, TimePoint now) {
  // An empty read is no progress and must not reset the idle time.
  if (n == 0) return;
  holder_->received.fetch_add(n, std::memory_order_relaxed);
  holder_->last.store(ticks(now), std::memory_order_relaxed);
}

namespace {

// Must run without the budget's lock: an ender that leads to a Hold being destroyed reaches
// leave(), which takes the same mutex.
void end_all(const std::vector<BodyBudget::Ender>& ended) {
  for (const auto& end : ended) end();
}

}  // namespace

bool BodyBudget::Hold::hold_memory(std::uint64_t total, TimePoint now) {
  // Answers without the lock while the body stays within what it reserved: after a first 1000
  // bytes took 65536, growth up to 65536 returns here. A holder made to give way goes on to
  // grow(), which refuses.
  if (total <= reserved_ && !giving_way()) return true;
  Ended ended;
  const bool held = budget_->grow(*holder_, total, now, ended, reserved_);
  // Needed even when the request was refused, since holders may have been made to give way before
  // that.
  end_all(ended);
  return held;
}

void BodyBudget::Hold::release_memory() {
  std::lock_guard lock(budget_->mutex_);
  if (!holder_->gave_way.load(std::memory_order_relaxed)) budget_->pool_release(*holder_);
  // The next hold_memory() above zero must ask the budget again instead of relying on bytes
  // already returned.
  reserved_ = 0;
}

void BodyBudget::Hold::lower_memory(std::uint64_t total) {
  std::lock_guard lock(budget_->mutex_);
  Holder& holder = *holder_;
  // This can only lower the amount; a higher total must go through hold_memory(), which checks the
  // budget.
  if (holder.gave_way.load(std::memory_order_relaxed) || total >= holder.memory) return;
  (holder.small ? budget_->small_memory_ : budget_->memory_) -= holder.memory - total;
  holder.memory = total;
  reserved_ = total;
}

std::optional<std::string_view> BodyBudget::Hold::upload_place(TimePoint now, bool take) {
  Ended ended;
  auto refused = budget_->place(*holder_, now, take, ended);
  end_all(ended);
  return refused;
}

std::function<void()> BodyBudget::Hold::upload_place_release() const {
  std::lock_guard lock(budget_->mutex_);
  auto given = holder_->place_given;
  if (!given) return [] {};
  // The weak pointer comes from shared_from_this support, so the budget must be owned by a
  // shared_ptr for the place to be returned.
  return [budget = budget_->weak_from_this(), given, address = holder_->address] { give_place_back(budget, given, address); };
}

// It also keeps leave() from recording a strike, so it must be called before the Hold of a
// completed upload is destroyed.
void BodyBudget::Hold::read_whole() { holder_->reading.store(false, std::memory_order_relaxed); }

bool BodyBudget::Hold::giving_way() const { return holder_->gave_way.load(std::memory_order_relaxed); }

}  // namespace zx::http
