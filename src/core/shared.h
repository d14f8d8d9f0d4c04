#pragma once
// A value shared between threads behind a mutex of its own, by reference counting: copies of a
// Shared are handles on the same value. Every part of the live side's shared state is one.
//
//   Shared<std::string> alert("");
//   { auto text = alert.lock(); *text = "Välkommen"; }   // held while `text` lives
//   std::string copy = alert.copy();                      // locked for the copy only
//   if (auto text = alert.try_lock()) { ... }             // only when nobody holds it now
//   { auto text = alert.read(); show(*text); }            // held, read only
//
// Every hold that may change the value (lock, try_lock, replace) counts one change: generation()
// grows with each, so a reader that kept what it built from the value at generation g knows
// without any lock whether it still stands. copy() and read() count none. The count is taken
// while the mutex is held, before the holder's change: read it before reading the value (or
// under read()), and anything built from that value stays exact.
//
// A watcher (watch) is called after every such hold has ended, its mutex released, on the thread
// that held it: a reader on a thread of its own is woken by the change itself, whoever made it.
//
// The standard mutex has no poisoning, so a value left by a thread that failed is used as found.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zx {

template <class T>
class Shared {
  struct Cell;

 public:
  // The value with its mutex held; movable, released when it goes out of scope (and then the
  // watchers called).
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::move(other.lock_);
        cell_ = other.cell_;
        value_ = other.value_;
      }
      return *this;
    }
    ~Guard() { release(); }
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Shared;
    void release() {
      if (!lock_.owns_lock()) return;  // moved from
      lock_.unlock();
      cell_->changed();
    }
    Guard(std::unique_lock<std::mutex> lock, Cell& cell) : lock_(std::move(lock)), cell_(&cell), value_(&cell.value) {}
    std::unique_lock<std::mutex> lock_;
    Cell* cell_;
    T* value_;
  };

  // A watcher's registration; the watcher is called no more once it is gone (a call already
  // begun on another thread may still end after).
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&&) noexcept = default;
    Watch& operator=(Watch&&) = delete;
    ~Watch() {
      if (cell_) cell_->unwatch(watcher_.get());
    }

   private:
    friend class Shared;
    Watch(std::shared_ptr<Cell> cell, std::shared_ptr<const std::function<void()>> watcher)
        : cell_(std::move(cell)), watcher_(std::move(watcher)) {}
    std::shared_ptr<Cell> cell_;
    std::shared_ptr<const std::function<void()>> watcher_;
  };

  // The value with its mutex held, for reading only.
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class Shared;
    ReadGuard(std::mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    const T* value_;
  };

  Shared() : cell_(std::make_shared<Cell>()) {}
  explicit Shared(T value) : cell_(std::make_shared<Cell>(std::move(value))) {}

  Guard lock() const {
    std::unique_lock<std::mutex> held(cell_->mutex);
    cell_->generation.fetch_add(1, std::memory_order_acq_rel);
    return Guard(std::move(held), *cell_);
  }
  // Held for reading: counts no change.
  ReadGuard read() const { return ReadGuard(cell_->mutex, cell_->value); }
  // The value with its mutex held, when no other thread holds it; none at once otherwise (for a
  // caller that must not wait). Never from a thread that holds it already.
  std::optional<Guard> try_lock() const {
    std::unique_lock<std::mutex> held(cell_->mutex, std::try_to_lock);
    if (!held) return std::nullopt;
    cell_->generation.fetch_add(1, std::memory_order_acq_rel);
    return Guard(std::move(held), *cell_);
  }
  T copy() const {
    auto guard = read();
    return *guard;
  }
  // Puts `value` in; the value it held is destroyed after the mutex is released.
  void replace(T value) const {
    {
      auto guard = lock();
      std::swap(*guard, value);
    }
  }
  // How many holds that may have changed the value there have been (see above); no lock.
  std::uint64_t generation() const { return cell_->generation.load(std::memory_order_acquire); }
  // Whether both handles hold the same value.
  bool same_as(const Shared& other) const { return cell_ == other.cell_; }

  // Calls `watcher` after each hold that may have changed the value, from now until the Watch is
  // gone. It runs on the holder's thread with no lock of the value held: it should only wake.
  [[nodiscard]] Watch watch(std::function<void()> watcher) const {
    auto shared = std::make_shared<const std::function<void()>>(std::move(watcher));
    {
      std::lock_guard lock(cell_->watch_mutex);
      cell_->watchers.push_back(shared);
      cell_->watched.store(true, std::memory_order_release);
    }
    return Watch(cell_, std::move(shared));
  }

 private:
  struct Cell {
    Cell() = default;
    explicit Cell(T v) : value(std::move(v)) {}

    void changed() {
      if (!watched.load(std::memory_order_acquire)) return;
      std::vector<std::shared_ptr<const std::function<void()>>> called;
      {
        std::lock_guard lock(watch_mutex);
        called = watchers;
      }
      for (const auto& watcher : called) (*watcher)();
    }

    void unwatch(const std::function<void()>* watcher) {
      std::lock_guard lock(watch_mutex);
      std::erase_if(watchers, [watcher](const auto& w) { return w.get() == watcher; });
      watched.store(!watchers.empty(), std::memory_order_release);
    }

    std::mutex mutex;
    std::atomic<std::uint64_t> generation{0};
    T value;
    // Apart from `mutex`, so a watcher is never called with the value held.
    std::mutex watch_mutex;
    std::vector<std::shared_ptr<const std::function<void()>>> watchers;
    std::atomic<bool> watched{false};
  };
  std::shared_ptr<Cell> cell_;
};

}  // namespace zx
