/*
 * Converts the bible display settings to and from JSON through one record description, and loads
 * them from the data folder. Loading applies a size limit, a UTF-8 check and the reader in that
 * order, and falls back to the defaults when one of them fails, while read_bible_display_file
 * hands its error to the caller.
 */
#include "api/bible_display.h"

#include <exception>
#include <fstream>

#include "bibles/display_mode_records.h"
#include "core/json/record.h"
#include "core/utf8.h"

namespace zx::api {
namespace {

constexpr std::string_view kBibleDisplayFile = "bible-display.json";
// A display settings file is a few hundred bytes; anything beyond this is not ours.
constexpr std::size_t kBibleDisplayCap = 1024 * 1024;

std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t cap) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the cap, so a file of exactly cap bytes passes and a longer one is noticed
  // without reading it all.
  std::string text(cap + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reaching the end early sets eofbit and failbit but not badbit, so a short file is no error
  // here.
  if (in.bad()) return std::nullopt;
  const auto n = static_cast<std::size_t>(in.gcount());
  if (n > cap) return std::nullopt;
  text.resize(n);
  return text;
}

}  // namespace

BibleDisplaySettings load_bible_display(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return {};
  try {
    const auto text = read_small_file(*data_dir / kBibleDisplayFile, kBibleDisplayCap);
    if (!text || !is_valid_utf8(*text)) return {};
    auto settings = read_bible_display_file(*text);
    if (!settings) return {};
    return std::move(*settings);
  } catch (const std::exception&) {  // a stream that reports a folder by throwing
    return {};
  }
}

auto json_record(json::Tag<BibleDisplaySettings>) {
  using S = BibleDisplaySettings;
  // These defaults have to match the initialisers in the struct, or a missing key and a missing
  // file would give different settings.
  return json::record<S>(json::defaulted("ids", &S::ids),
                         json::defaulted("layout", &S::layout, bibles::DisplayMode::Columns),
                         json::defaulted("verse_numbers", &S::verse_numbers, true));
}

Result<BibleDisplaySettings, json::ReadError> read_bible_display_file(std::string_view text) {
  return json::read_record<BibleDisplaySettings>(text);
}

std::string write_bible_display_file(const BibleDisplaySettings& settings, json::JsonStyle style) {
  return json::write_record(settings, style);
}

}  // namespace zx::api
