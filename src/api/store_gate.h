#pragma once
// The gate between the requests and a restore. Every request passes it (shared); a restore that
// swaps the stores read from the data folder (song library, bibles, bible settings, CCLI,
// translation) closes it for the swap only, so each request sees the old stores or the new ones,
// never none and never a mix. Requests do not wait for one another; a swap waits for the
// requests already inside to leave. From its request head to its end a restore refuses the saves
// of every file it replaces (save_pass), so none is answered and then replaced: the server marks
// it when the head arrives (announce_restore), before a byte of the archive is read, and lets the
// mark go when the request ends however it ends (answered, refused, cut, stalled).
//
//   auto pass = gate.pass();          // the dispatcher, around one request
//   { auto closed = gate.close(); ... swap the parts ... }
//   std::lock_guard one(gate.backup_mutex());   // one backup or restore at a time
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// The points a restore passes, where a test may hold it (StoreGate::restore_pause).
enum class RestorePoint {
  Begun,         // saves are refused; nothing is written yet
  MediaWritten,  // the media are written; requests go on
  GateClosed,    // the gate is closed; no setting, bible or library file is written yet
  FilesWritten,  // every file is written; the stores are not swapped yet
  Installed,     // the restored stores are in use; the gate opens next
};

class StoreGate {
 public:
  std::shared_lock<std::shared_mutex> pass() { return std::shared_lock(gate_); }
  std::unique_lock<std::shared_mutex> close() { return std::unique_lock(gate_); }
  std::mutex& backup_mutex() { return backup_; }

  // A save of a file a restore replaces holds this from its check to its end; it is held (and
  // `restoring` false) unless a restore runs, when the save is refused instead. A restore that
  // begins waits for the saves already running.
  struct SavePass {
    std::shared_lock<std::shared_mutex> lock;
    bool restoring = false;
  };
  SavePass save_pass() {
    std::shared_lock lock(saves_);
    const bool restoring = restoring_ || announced_->load() > 0;
    if (restoring) lock.unlock();
    return SavePass{std::move(lock), restoring};
  }
  // The restore's own mark, from its start to its end.
  class RestoreMark {
   public:
    explicit RestoreMark(StoreGate& gate) : gate_(gate) { gate_.mark_restoring(true); }
    ~RestoreMark() { gate_.mark_restoring(false); }
    RestoreMark(const RestoreMark&) = delete;
    RestoreMark& operator=(const RestoreMark&) = delete;

   private:
    StoreGate& gate_;
  };
  // A restore whose request head has arrived: saves are refused until the token goes (with its
  // request). Never waits, so the server's I/O thread may take it.
  std::shared_ptr<const void> announce_restore() {
    auto announced = announced_;
    ++*announced;
    return std::shared_ptr<const void>(announced.get(), [announced](const void*) { --*announced; });
  }
  // Restores announced by their heads whose requests have not ended.
  std::size_t restores_announced() const { return announced_->load(); }
  // How many restores have swapped the stores: every setting's version names it, so a form
  // opened before a restore is refused as stale after it.
  std::uint64_t restores() const { return restores_.load(); }
  void count_restore() { ++restores_; }
  // Tests: called at each point a restore passes, on the restore's thread.
  std::function<void(RestorePoint)> restore_pause;
  // Backup archives and running-order packages made for downloads, two of each at once.
  DownloadPlaces backup_downloads{2};
  DownloadPlaces package_downloads{2};

 private:
  void mark_restoring(bool restoring) {
    std::unique_lock lock(saves_);
    restoring_ = restoring;
  }

  std::shared_mutex gate_;
  std::mutex backup_;
  std::shared_mutex saves_;
  bool restoring_ = false;
  std::shared_ptr<std::atomic<std::size_t>> announced_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<std::uint64_t> restores_{0};
};

}  // namespace zx::api
