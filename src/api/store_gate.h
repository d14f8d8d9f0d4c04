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
#include <mutex>
#include <shared_mutex>

namespace zx::api {

class StoreGate {
 public:
  std::shared_lock<std::shared_mutex> pass() { return std::shared_lock(gate_); }
  std::unique_lock<std::shared_mutex> close() { return std::unique_lock(gate_); }
  std::mutex& backup_mutex() { return backup_; }

 private:
  std::shared_mutex gate_;
  std::mutex backup_;
};

}  // namespace zx::api
