#pragma once
// The CCLI settings, the usage log's records and the CcliStore handle (ccli.h): the files' JSON
// forms (ccli_records.h) and the store's inside (ccli_impl.h) build on them without the store's calls.
//
// A CcliStore is safe to share between threads: one lock of its own guards the settings, the log
// and the writing of both files, so an older state can never overwrite a newer one on disk.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zx::songs {

struct CcliSettings {
  std::optional<std::string> license;
  std::optional<std::string> church;
  std::optional<std::string> report_url;
  bool operator==(const CcliSettings&) const = default;
};

// One logged use of a song.
struct UsageEvent {
  std::uint64_t unix = 0;  // seconds since 1970-01-01 00:00 UTC
  std::string date;        // UTC date of `unix`, YYYY-MM-DD
  std::string service;
  std::string title;
  std::string authors;
  std::optional<std::string> copyright;
  std::optional<std::string> ccli;
  std::uint32_t times = 1;
  bool operator==(const UsageEvent&) const = default;
};

struct UsageFile {
  std::vector<UsageEvent> events;
};

// A song that is live, to be logged.
struct SongUse {
  std::string service;
  std::string title;
  std::string authors;
  std::optional<std::string> copyright;
  std::optional<std::string> ccli;
};

// Whole seconds since 1970 (0 for a clock before that).
using UnixClock = std::function<std::int64_t()>;

// Only a store made by open_ccli_store may be used; a default-constructed one is an empty slot.
struct CcliStore {
  struct Impl;
  std::unique_ptr<Impl> impl;

  CcliStore();
  explicit CcliStore(std::unique_ptr<Impl> impl);
  CcliStore(CcliStore&&) noexcept;
  CcliStore& operator=(CcliStore&&) noexcept;
  ~CcliStore();
};

}  // namespace zx::songs
