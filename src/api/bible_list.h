#pragma once
// The loaded bibles as the bible and library endpoints list them: the display order of a choice,
// the list entries of the overview, and the reply both answer with; and the changes
// the bible and import endpoints make to them: a module loaded or replaced, the display settings
// saved.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/context.h"
#include "bibles/module.h"
#include "core/json/record.h"
#include "core/result.h"
#include "http/api_response.h"

namespace zx::api {

// At most this many bibles are shown side by side.
inline constexpr std::size_t kMostChosenBibles = 3;

// Each id in order takes the first loaded bible with exactly that id (unknown ids are skipped);
// when none matches, all loaded bibles in load order; at most three. Handles, not copies.
BibleList order_bibles_by_ids(const BibleList& loaded, const std::vector<std::string>& ids);

// One loaded bible as the overview lists it, keys written in byte order.
struct BibleListEntry {
  std::optional<std::string> abbreviation;
  bool certified = false;
  std::optional<std::string> copyright;
  std::optional<std::string> format;  // the format it was imported from
  std::string id;
  std::optional<std::string> lang;
  std::string name;
  std::optional<std::string> permissions;
  bool primary = false;  // first of the display order
  bool rtl = false;
  bool selected = false;  // among the display order
  std::size_t verses = 0;
  bool visa_upphovsratt = false;  // a copyright line is shown
};

inline auto json_record(zx::json::Tag<BibleListEntry>) {
  using E = BibleListEntry;
  return zx::json::sorted_record<E>(
      zx::json::optional("abbreviation", &E::abbreviation), zx::json::required("certified", &E::certified),
      zx::json::optional("copyright", &E::copyright), zx::json::optional("format", &E::format),
      zx::json::required("id", &E::id), zx::json::optional("lang", &E::lang), zx::json::required("name", &E::name),
      zx::json::optional("permissions", &E::permissions), zx::json::required("primary", &E::primary),
      zx::json::required("rtl", &E::rtl), zx::json::required("selected", &E::selected),
      zx::json::required("verses", &E::verses), zx::json::required("visa_upphovsratt", &E::visa_upphovsratt));
}

// One entry per loaded bible, in load order; `chosen` is the display order.
std::vector<BibleListEntry> bible_list_entries(const BibleList& loaded, const BibleList& chosen);

// JSON already written (a record's text) with status `status`.
http::ApiResponse bible_written_response(std::uint16_t status, std::string json_text);

// Writes the selection and display settings to "bible-display.json" of the data folder; without
// one nothing is written. The error is the text shown to the user.
Result<void, std::string> save_bible_display(const BroadcastContext& context);

// After a bible was added: while no choice of bibles is stored, the bibles shown now (the first
// loaded ones, the main one first) are stored as the choice, so the same ones are shown after a
// restart whatever order the files load in. The error is the text shown to the user.
Result<void, std::string> keep_shown_bibles(const BroadcastContext& context);

// Puts a module into the loaded-bible list: one with the same id is replaced where it stands,
// else it is appended.
void upsert_loaded_bible(const BroadcastContext& context, std::shared_ptr<const bibles::BibleModule> module);
void upsert_loaded_bible(const BroadcastContext& context, bibles::BibleModule module);

}  // namespace zx::api
