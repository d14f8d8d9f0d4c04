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
// The standard mutex has no poisoning, so a value left by a thread that failed is used as found.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zx {

template <class T>
class Shared {
 public:
  // The value with its mutex held; movable, released when it goes out of scope.
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Shared;
    Guard(std::unique_lock<std::mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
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
    return Guard(std::move(held), cell_->value);
  }
  // Held for reading: counts no change.
  ReadGuard read() const { return ReadGuard(cell_->mutex, cell_->value); }
  // The value with its mutex held, when no other thread holds it; none at once otherwise (for a
  // caller that must not wait). Never from a thread that holds it already.
  std::optional<Guard> try_lock() const {
    std::unique_lock<std::mutex> held(cell_->mutex, std::try_to_lock);
    if (!held) return std::nullopt;
    cell_->generation.fetch_add(1, std::memory_order_acq_rel);
    return Guard(std::move(held), cell_->value);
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

 private:
  struct Cell {
    Cell() = default;
    explicit Cell(T v) : value(std::move(v)) {}
    std::mutex mutex;
    std::atomic<std::uint64_t> generation{0};
    T value;
  };
  std::shared_ptr<Cell> cell_;
};

}  // namespace zx
