#pragma once
// The inside of CcliStore, shared by the store and the report.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "songs/ccli_types.h"

namespace zx::songs {

struct CcliStore::Impl {
  std::filesystem::path dir;
  UnixClock clock;

  mutable std::mutex mutex;  // guards everything below and the writing of both files
  CcliSettings settings;
  UsageFile log;                         // the usage log as "ccli-usage.json" holds it
  std::unordered_set<std::string> keys;  // make_usage_key of every event
  // The last write of "ccli-usage.json" failed: the file lacks events that are in `log`.
  std::optional<std::string> usage_log_error;
  // ccli_view_generation: grows with every change of the settings and every failed log write.
  std::atomic<std::uint64_t> generation{0};
};

}  // namespace zx::songs
