#pragma once
// The gate between the requests and a restore. Every request passes it (shared); a restore that
// swaps the stores read from the data folder (song library, bibles, bible settings, CCLI,
// translation) closes it for the swap only, so each request sees the old stores or the new ones,
// never none and never a mix. Requests do not wait for one another; a swap waits for the
// requests already inside to leave.
//
//   auto pass = gate.pass();          // the dispatcher, around one request
//   { auto closed = gate.close(); ... swap the parts ... }
//   std::lock_guard one(gate.backup_mutex());   // one backup or restore at a time
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace zx::api {

// Places among the archives made for downloads of one kind that exist at once: each archive sits
// on disk until its reader is done (or its fair time is over), so their number is bounded.
class DownloadPlaces {
 public:
  explicit DownloadPlaces(std::size_t most) : most_(most) {}
  // A place, held until the token goes; none when every place is taken.
  std::shared_ptr<const void> take() {
    auto taken = taken_;
    std::size_t now = taken->load();
    do {
      if (now >= most_) return nullptr;
    } while (!taken->compare_exchange_weak(now, now + 1));
    return std::shared_ptr<const void>(taken.get(), [taken](const void*) { --*taken; });
  }
  std::size_t taken() const { return taken_->load(); }

 private:
  std::size_t most_;
  std::shared_ptr<std::atomic<std::size_t>> taken_ = std::make_shared<std::atomic<std::size_t>>(0);
};

class StoreGate {
 public:
  std::shared_lock<std::shared_mutex> pass() { return std::shared_lock(gate_); }
  std::unique_lock<std::shared_mutex> close() { return std::unique_lock(gate_); }
  std::mutex& backup_mutex() { return backup_; }
  // Backup archives and running-order packages made for downloads, two of each at once.
  DownloadPlaces backup_downloads{2};
  DownloadPlaces package_downloads{2};

 private:
  std::shared_mutex gate_;
  std::mutex backup_;
};

}  // namespace zx::api
