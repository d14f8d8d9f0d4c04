#pragma once
// The segment translator's memory of translations it already has: at most `capacity` entries keyed
// by (text, target language), evicting the least recently used. Both a lookup (hit or miss) and an
// insertion advance a logical clock; a hit or an insertion stamps its entry with the new value.
// No lock of its own: the owner guards every call.
//
//   TranslationCache cache(512);
//   cache.put("Guds nåd", "fa", "…");
//   auto hit = cache.get("Guds nåd", "fa");   // std::optional<std::string>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zx::translation {

class TranslationCache {
 public:
  // 0 turns the cache off: every put is dropped and every get misses.
  explicit TranslationCache(std::size_t capacity) : capacity_(capacity) {}

  std::optional<std::string> get(std::string_view text, std::string_view target);
  void put(std::string_view text, std::string_view target, std::string translation);

  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }
  std::uint64_t clock() const { return clock_; }

 private:
  struct Entry {
    std::string translation;
    std::uint64_t last_use = 0;
  };
  // The text's length in decimal, ":", the text, then the target: two keys are equal exactly when
  // both parts are.
  static std::string key_of(std::string_view text, std::string_view target);

  std::unordered_map<std::string, Entry> entries_;
  std::size_t capacity_;
  std::uint64_t clock_ = 0;
};

}  // namespace zx::translation
