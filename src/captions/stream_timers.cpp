/*
 * Runs functions at set times, either on one background thread with the steady clock or on the
 * caller's thread with a clock moved by hand. Both kinds keep their entries in a TimerTable
 * guarded by their own mutex: schedule adds an entry, and cancel or the firing loop takes it out.
 * A function is removed from the table under the lock but called after unlocking, so it may itself
 * schedule or cancel timers.
 */
#include "captions/stream_timers.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "core/panic.h"
#include "core/thread.h"

namespace zx::captions {
namespace {

// Due times and their functions; the caller holds the lock of whoever owns it.
struct TimerTable {
  std::uint64_t next_id = 1;
  // Holds the same ids as by_id, each under the same time; add, remove and take_due must change
  // both maps together. Entries with equal times keep the order in which they were added.
  std::multimap<StreamTimers::Clock::time_point, std::uint64_t> by_time;
  std::map<std::uint64_t, std::pair<StreamTimers::Clock::time_point, std::function<void()>>> by_id;

  std::uint64_t add(StreamTimers::Clock::time_point at, std::function<void()> fire) {
    const auto id = next_id++;
    by_time.emplace(at, id);
    by_id.emplace(id, std::make_pair(at, std::move(fire)));
    return id;
  }

  // The removed function (destroyed by the caller after unlocking).
  std::function<void()> remove(std::uint64_t id) {
    const auto it = by_id.find(id);
    if (it == by_id.end()) return {};
    // Several timers may share a due time, so the id picks the right one among them.
    auto [first, last] = by_time.equal_range(it->second.first);
    for (auto t = first; t != last; ++t) {
      if (t->second == id) {
        by_time.erase(t);
        break;
      }
    }
    auto fire = std::move(it->second.second);
    by_id.erase(it);
    return fire;
  }

  // The function of the earliest timer due at `now`, removed; none when nothing is due.
  std::function<void()> take_due(StreamTimers::Clock::time_point now) {
    if (by_time.empty() || by_time.begin()->first > now) return {};
    const auto id = by_time.begin()->second;
    by_time.erase(by_time.begin());
    const auto it = by_id.find(id);
    auto fire = std::move(it->second.second);
    by_id.erase(it);
    return fire;
  }
};

class SystemStreamTimers final : public StreamTimers {
 public:
  Clock::time_point now() override { return Clock::now(); }

  std::uint64_t schedule(Clock::time_point at, std::function<void()> fire) override {
    std::lock_guard lock(state_->mutex);
    if (!state_->started) {
      state_->started = true;
      // The thread holds its own reference, so the state outlives the timers object when that is
      // destroyed at exit. The new thread waits for the mutex held here and first sees the table
      // with this timer in it.
      auto state = state_;
      if (!spawn_named("live-ping", [state] { run(*state); })) panic("tråden live-ping kunde inte startas");
    }
    // Asked before the insertion. A later or equal time needs no wake-up, as the thread already
    // sleeps until an earlier or equal one.
    const bool earliest = state_->table.by_time.empty() || at < state_->table.by_time.begin()->first;
    const auto id = state_->table.add(at, std::move(fire));
    if (earliest) state_->wake.notify_one();
    return id;
  }

  void cancel(std::uint64_t id) override {
    // Declared before the lock, so it is destroyed after unlocking; destructors of captured
    // objects may then call the timers without deadlock.
    std::function<void()> dropped;
    std::lock_guard lock(state_->mutex);
    dropped = state_->table.remove(id);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    TimerTable table;
    bool started = false;
  };

  static void run(State& state) {
    std::unique_lock lock(state.mutex);
    while (true) {
      if (state.table.by_time.empty()) {
        state.wake.wait(lock);
        continue;
      }
      const auto at = state.table.by_time.begin()->first;
      if (Clock::now() < at) {
        // May end early, for a nearer timer or for no reason, or find its timer cancelled, so the
        // loop looks at the table afresh.
        state.wake.wait_until(lock, at);
        continue;
      }
      auto fire = state.table.take_due(Clock::now());
      lock.unlock();
      if (fire) fire();
      // Drops the captured objects while the mutex is still free.
      fire = nullptr;
      lock.lock();
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::shared_ptr<StreamTimers> system_stream_timers() {
  static const auto timers = std::make_shared<SystemStreamTimers>();
  return timers;
}

struct ManualStreamTimers::State {
  mutable std::mutex mutex;
  Clock::time_point now{};
  TimerTable table;
};

ManualStreamTimers::ManualStreamTimers() : state_(std::make_unique<State>()) {}
ManualStreamTimers::~ManualStreamTimers() = default;

StreamTimers::Clock::time_point ManualStreamTimers::now() {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

std::uint64_t ManualStreamTimers::schedule(Clock::time_point at, std::function<void()> fire) {
  std::lock_guard lock(state_->mutex);
  return state_->table.add(at, std::move(fire));
}

void ManualStreamTimers::cancel(std::uint64_t id) {
  std::function<void()> dropped;
  std::lock_guard lock(state_->mutex);
  dropped = state_->table.remove(id);
}

void ManualStreamTimers::advance(Clock::duration by) {
  Clock::time_point now;
  {
    std::lock_guard lock(state_->mutex);
    state_->now += by;
    // The whole step is taken before anything fires. With timers at 10 s and 20 s, advance(30s)
    // runs both with now() at 30 s, and a function that schedules 15 s ahead lands at 45 s and
    // waits for a later advance.
    now = state_->now;
  }
  while (true) {
    std::function<void()> fire;
    {
      std::lock_guard lock(state_->mutex);
      fire = state_->table.take_due(now);
    }
    if (!fire) break;
    fire();
  }
}

std::size_t ManualStreamTimers::pending() const {
  std::lock_guard lock(state_->mutex);
  // A timer whose function is running has already left the table and is not counted.
  return state_->table.by_id.size();
}

}  // namespace zx::captions
