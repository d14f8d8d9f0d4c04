#pragma once
// The loaded bibles as the bible and library endpoints list them: the display order of a choice,
// the list entries of the overview, and the compact JSON reply both answer with; and the changes
// the bible and import endpoints make to them: a module loaded or replaced, the display settings
// saved.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/context.h"
#include "bibles/module.h"
#include "core/result.h"
#include "http/api_response.h"

namespace zx::api {

// At most this many bibles are shown side by side.
inline constexpr std::size_t kMostChosenBibles = 3;

// Each id in order takes the first loaded bible with exactly that id (unknown ids are skipped);
// when none matches, all loaded bibles in load order; at most three. Handles, not copies.
BibleList order_bibles_by_ids(const BibleList& loaded, const std::vector<std::string>& ids);

// One entry per loaded bible appended to `out` (an array): "id", "name", "lang",
// "abbreviation", "rtl", "selected", "primary", "verses", "copyright", "visa_upphovsratt",
// "permissions", "certified", "format". `chosen` is the display order.
void write_bible_list_entries(const BibleList& loaded, const BibleList& chosen, nlohmann::json& out);

// A JSON value written compactly with status `status`.
http::ApiResponse bible_json_response(std::uint16_t status, const nlohmann::json& value);
// JSON already written (a record's text) with status `status`.
http::ApiResponse bible_written_response(std::uint16_t status, std::string json_text);

// Writes the selection and display settings to "bible-display.json" of the data folder; without
// one nothing is written. The error is the text shown to the user.
Result<void, std::string> save_bible_display(const BroadcastContext& context);

// Puts a module into the loaded-bible list: one with the same id is replaced where it stands,
// else it is appended.
void upsert_loaded_bible(const BroadcastContext& context, std::shared_ptr<const bibles::BibleModule> module);
void upsert_loaded_bible(const BroadcastContext& context, bibles::BibleModule module);

}  // namespace zx::api
