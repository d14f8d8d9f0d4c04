/*
 * Loads the operator's channel names from mixer.json and brings names from other sources to the
 * same form. A load runs one way: bounded read, UTF-8 check, JSON record, text keys to numbers,
 * then normalize_mixer_names. A failure on the way to the record gives a default MixerNames.
 */
#include "mixer/mixer_names.h"

#include <fstream>
#include <string_view>

#include "core/ascii.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "mixer/mixer_settings.h"

namespace zx::mixer {
namespace {

constexpr std::size_t kMaxFileBytes = 1024 * 1024;

std::optional<std::uint8_t> channel_number(std::string_view key) {
  return parse_digits<std::uint8_t>(trim_white_space(key));
}

// At most the cap plus one byte; none when it cannot be read or is longer.
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte past the cap, so a file that is too long fills 1048577 bytes and is told apart from
  // one of exactly 1 MiB.
  std::string bytes(kMaxFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the eof and fail bits, so testing those would refuse
  // normal files.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxFileBytes) return std::nullopt;
  return bytes;
}

}  // namespace

MixerNames normalize_mixer_names(MixerNames names) {
  MixerNames out;
  out.count = names.count <= 16 ? 16 : 32;
  for (auto& [number, name] : names.names) {
    // A name from "mixer.json" or a restored backup: kept under the rule of stored texts.
    const std::string kept = cleaned_stored_text(trim_white_space(without_hidden_controls(name)), kLongestChannelName);
    // Cutting at 64 characters can leave a blank at the end, hence a second trim.
    const auto trimmed = trim_white_space(kept);
    if (number >= 1 && number <= 32 && !trimmed.empty()) out.names[number] = std::string(trimmed);
  }
  return out;
}

MixerNames mixer_names_from_settings(const std::map<std::string, std::string>& names, std::uint8_t count) {
  MixerNames out;
  out.count = count;
  // The map runs in byte order of the keys, so of " 1" and "1" the latter comes later and wins.
  for (const auto& [key, name] : names) {
    const auto number = channel_number(key);
    if (!number || *number < 1 || *number > 32 || is_blank(name)) continue;
    out.names[*number] = std::string(trim_white_space(name));
  }
  return normalize_mixer_names(std::move(out));
}

MixerNames load_mixer_names(const std::filesystem::path& folder) {
  const auto text = read_small_file(folder / "mixer.json");
  if (!text || !is_valid_utf8(*text)) return {};
  auto file = read_mixer_settings_file(*text);
  if (!file) return {};
  return mixer_names_from_settings(file->names, file->count);
}

std::map<std::string, std::string> collect_channel_names(const std::map<std::uint8_t, std::string>& names) {
  std::map<std::string, std::string> out;
  // As text keys the result sorts 10 before 2.
  for (const auto& [channel, name] : names) out[std::to_string(channel)] = name;
  return out;
}

}  // namespace zx::mixer
