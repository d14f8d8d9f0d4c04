/*
 * Turns the loaded bibles and the chosen ids into what is shown and listed, and changes and saves
 * that state. Modules are passed around as shared handles and matched by id. The loaded list and
 * the selection live in the BroadcastContext, where each is copied or locked on its own; the
 * settings file is written from copies, under a file lock.
 */
#include "api/bible_list.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "api/bible_display.h"
#include "bibles/module_query.h"
#include "core/file_lock.h"
#include "core/write_atomic.h"

namespace zx::api {

using http::ApiResponse;

namespace {

constexpr std::string_view kListedDisplayFile = "bible-display.json";

}  // namespace

BibleList order_bibles_by_ids(const BibleList& loaded, const std::vector<std::string>& ids) {
  BibleList ordered;
  // An id given twice puts its bible in twice.
  for (const auto& id : ids) {
    const auto found = std::find_if(loaded.begin(), loaded.end(), [&](const auto& module) { return module->id == id; });
    if (found != loaded.end()) ordered.push_back(*found);
  }
  // Falling back before the cut limits both cases: with four bibles loaded and no id known, the
  // first three are returned. Unknown ids take no place, so {"x", "a", "b", "c"} with "x" not
  // loaded still gives three.
  if (ordered.empty()) ordered = loaded;
  if (ordered.size() > kMostChosenBibles) ordered.resize(kMostChosenBibles);
  return ordered;
}

std::vector<BibleListEntry> bible_list_entries(const BibleList& loaded, const BibleList& chosen) {
  std::vector<BibleListEntry> entries;
  entries.reserve(loaded.size());
  for (const auto& module : loaded) {
    auto& entry = entries.emplace_back();
    entry.abbreviation = module->abbreviation;
    entry.certified = module->certified;
    entry.copyright = module->copyright;
    entry.format = module->source_format;
    entry.id = module->id;
    entry.lang = module->lang;
    entry.name = module->name;
    entry.permissions = module->permissions;
    // front() needs a non-empty list, so the empty check comes first.
    entry.primary = !chosen.empty() && chosen.front()->id == module->id;
    entry.rtl = bibles::is_rtl_language(*module);
    entry.selected =
        std::any_of(chosen.begin(), chosen.end(), [&](const auto& pick) { return pick->id == module->id; });
    entry.verses = module->verses.size();
    entry.visa_upphovsratt = bibles::make_copyright_line(*module).has_value();
  }
  return entries;
}

ApiResponse bible_written_response(std::uint16_t status, std::string json_text) {
  return ApiResponse{status, http::kJsonContentType, std::move(json_text), std::nullopt, std::nullopt};
}

Result<void, std::string> save_bible_display(const BroadcastContext& context) {
  const auto data = configured_data_folder(context);
  // No data folder counts as success, so callers go on without a stored file.
  if (!data) return {};
  const auto options = context.bible_display.copy();
  BibleDisplaySettings settings{context.bible_selection.copy(), options.layout, options.verse_numbers};
  std::error_code ignored;  // the write below reports a folder that could not be made
  std::filesystem::create_directories(*data, ignored);
  const auto target = *data / kListedDisplayFile;
  auto lock = lock_for_update(target);  // a restore of a backup replaces the file under it too
  if (!lock) return fail(lock_failure_text(target, lock.error()));
  if (auto written = write_atomic(target, write_bible_display_file(settings)); !written) {
    return fail(display_text(written.error()));
  }
  return {};
}

Result<void, std::string> keep_shown_bibles(const BroadcastContext& context) {
  const BibleList loaded = context.bibles.copy();  // handles only
  const bool from_imports = context.bible_selection_from_imports.copy();
  {
    auto selection = context.bible_selection.lock();
    // A non-empty selection that is not marked as coming from imports is left as it is; an empty
    // one is filled whatever the flag says.
    if (!selection->empty() && !from_imports) return {};
    // Those shown stay first; the others follow in the order they loaded, up to the most shown.
    const auto before = *selection;
    // With "b" selected and a, b, c loaded this gives b, a, c.
    for (const auto& module : loaded) {
      if (selection->size() >= kMostChosenBibles) break;
      if (std::find(selection->begin(), selection->end(), module->id) == selection->end()) {
        selection->push_back(module->id);
      }
    }
    // Nothing added means nothing to store: the flag and the file stay untouched.
    if (selection->empty() || *selection == before) return {};
  }
  context.bible_selection_from_imports.replace(true);
  return save_bible_display(context);
}

void upsert_loaded_bible(const BroadcastContext& context, std::shared_ptr<const bibles::BibleModule> module) {
  // Search and change happen under one lock, so two calls with the same new id cannot both append.
  // Replacing swaps the handle only: a reader holding the old one keeps that module alive.
  auto loaded = context.bibles.lock();
  const auto same = std::find_if(loaded->begin(), loaded->end(), [&](const auto& m) { return m->id == module->id; });
  if (same != loaded->end()) {
    *same = std::move(module);
  } else {
    loaded->push_back(std::move(module));
  }
}

void upsert_loaded_bible(const BroadcastContext& context, bibles::BibleModule module) {
  upsert_loaded_bible(context, std::make_shared<const bibles::BibleModule>(std::move(module)));
}

}  // namespace zx::api
