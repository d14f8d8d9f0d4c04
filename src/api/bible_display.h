#pragma once
// "bible-display.json": the bibles shown side by side, their layout and whether verse numbers show.
//
//   auto settings = read_bible_display_file(text);   // Result<BibleDisplaySettings, ReadError>
//   auto shown = load_bible_display(data_dir);        // the data folder's file, or the defaults
//
// Every key may be left out (also at the end of the array form) and then takes the default below,
// which is also what a loader uses for a missing or refused file. None accepts null.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/passage_slides.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/result.h"

namespace zx::api {

struct BibleDisplaySettings {
  std::vector<std::string> ids;  // bible module identifiers
  bibles::DisplayMode layout = bibles::DisplayMode::Columns;
  bool verse_numbers = true;
  friend bool operator==(const BibleDisplaySettings&, const BibleDisplaySettings&) = default;
};

// The layout and verse-number flag of the settings, as the context holds them beside the
// selection (context.h).
struct BibleDisplayOptions {
  bibles::DisplayMode layout = bibles::DisplayMode::Columns;
  bool verse_numbers = true;
  bool operator==(const BibleDisplayOptions&) const = default;
};

Result<BibleDisplaySettings, json::ReadError> read_bible_display_file(std::string_view text);

// The three keys in declared order; the layout as "verse-per-line", "flowing" or "columns".
std::string write_bible_display_file(const BibleDisplaySettings& settings,
                                     json::JsonStyle style = json::JsonStyle::Pretty);

// "bible-display.json" of the data folder; no folder, a missing or unreadable file or one the
// reader refuses gives the defaults, silently.
BibleDisplaySettings load_bible_display(const std::optional<std::filesystem::path>& data_dir);

}  // namespace zx::api
