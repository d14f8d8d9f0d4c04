/*
 * Builds one string key from text and target, stamps entries with a logical clock, and finds the
 * eviction victim by scanning for the smallest stamp.
 */
#include "translation/translation_cache.h"

namespace zx::translation {

std::string TranslationCache::key_of(std::string_view text, std::string_view target) {
  // The length keeps the parts apart: ("1:a", "b") gives "3:1:ab", ("1:", "ab") gives "2:1:ab".
  std::string key = std::to_string(text.size());
  key.reserve(key.size() + 1 + text.size() + target.size());
  key += ':';
  key += text;
  key += target;
  return key;
}

std::optional<std::string> TranslationCache::get(std::string_view text, std::string_view target) {
  const std::uint64_t now = ++clock_;
  auto it = entries_.find(key_of(text, target));
  if (it == entries_.end()) return std::nullopt;
  it->second.last_use = now;
  return it->second.translation;
}

void TranslationCache::put(std::string_view text, std::string_view target, std::string translation) {
  if (capacity_ == 0) return;
  const std::uint64_t now = ++clock_;
  std::string key = key_of(text, target);
  // Checked before eviction, so replacing a key in a full cache drops nothing.
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second = {std::move(translation), now};
    return;
  }
  if (entries_.size() >= capacity_) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    entries_.erase(oldest);
  }
  entries_.emplace(std::move(key), Entry{std::move(translation), now});
}

}  // namespace zx::translation
