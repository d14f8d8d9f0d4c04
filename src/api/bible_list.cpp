#include "api/bible_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "bibles/module_query.h"
#include "core/json/writer.h"

namespace zx::api {

using http::ApiResponse;
using Json = nlohmann::json;

namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

BibleList order_bibles_by_ids(const BibleList& loaded, const std::vector<std::string>& ids) {
  BibleList ordered;
  for (const auto& id : ids) {
    const auto found = std::find_if(loaded.begin(), loaded.end(), [&](const auto& module) { return module->id == id; });
    if (found != loaded.end()) ordered.push_back(*found);
  }
  if (ordered.empty()) ordered = loaded;
  if (ordered.size() > kMostChosenBibles) ordered.resize(kMostChosenBibles);
  return ordered;
}

void write_bible_list_entries(const BibleList& loaded, const BibleList& chosen, Json& out) {
  for (const auto& module : loaded) {
    const bool selected =
        std::any_of(chosen.begin(), chosen.end(), [&](const auto& pick) { return pick->id == module->id; });
    Json entry = Json::object();
    entry["id"] = module->id;
    entry["name"] = module->name;
    entry["lang"] = optional_text(module->lang);
    entry["abbreviation"] = optional_text(module->abbreviation);
    entry["rtl"] = bibles::is_rtl_language(*module);
    entry["selected"] = selected;
    entry["primary"] = !chosen.empty() && chosen.front()->id == module->id;
    entry["verses"] = module->verses.size();
    entry["copyright"] = optional_text(module->copyright);
    entry["visa_upphovsratt"] = bibles::make_copyright_line(*module).has_value();
    entry["permissions"] = optional_text(module->permissions);
    entry["certified"] = module->certified;
    entry["format"] = optional_text(module->source_format);
    out.push_back(std::move(entry));
  }
}

ApiResponse bible_json_response(std::uint16_t status, const Json& value) {
  return ApiResponse{status, http::kJsonContentType, json::write_json(value), std::nullopt, std::nullopt};
}

}  // namespace zx::api
