#pragma once
// The operator's own channel names and the channel count of the mixer page, as kept in
// "mixer.json" of the data folder.
//
//   auto names = load_mixer_names(data_dir);   // never fails: a bad file gives no names, 16
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace zx::mixer {

struct MixerNames {
  std::map<std::uint8_t, std::string> names;  // channel 1..32 → name
  std::uint8_t count = 16;                    // 16 or 32
  friend bool operator==(const MixerNames&, const MixerNames&) = default;
};

// The most characters a channel name keeps (the form refuses a longer one).
inline constexpr std::size_t kLongestChannelName = 64;

// Count 16 when at most 16, else 32; names trimmed, without hidden control characters and cut to
// kLongestChannelName characters; numbers outside 1..32 and blank names gone.
MixerNames normalize_mixer_names(MixerNames names);

// From the file's text keys: each key trimmed and read as a decimal number 0..255 (other keys
// skipped), 1..32 with a non-blank trimmed name kept, a later key for a number replacing an
// earlier one; then normalised with `count`.
MixerNames mixer_names_from_settings(const std::map<std::string, std::string>& names, std::uint8_t count);

// "mixer.json" in `folder`: a missing, unreadable, oversized, non-UTF-8 or invalid file gives no
// names and 16 channels, silently.
MixerNames load_mixer_names(const std::filesystem::path& folder);

// Channel numbers as decimal text without leading zeros; a later entry under the same key wins.
std::map<std::string, std::string> collect_channel_names(const std::map<std::uint8_t, std::string>& names);

}  // namespace zx::mixer
