#include "obs/obs_lower_thirds.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace zx::obs {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kLowerThirdScene = "Lower Thirds";
constexpr std::string_view kBrowserInput = "Lower Thirds (zintrax)";
constexpr std::string_view kNdiInput = "NDI Lower Thirds (zintrax)";
constexpr std::string_view kBrowserKind = "browser_source";
// obs-websocket's request status for an input kind that no loaded module offers.
constexpr std::int64_t kInvalidInputKind = 605;

bool has_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The kind OBS gives an input, unversioned where it says so ("color_source" for "color_source_v3").
std::optional<std::string> input_kind(const Json& item) {
  for (const auto* key : {"unversionedInputKind", "inputKind"}) {
    const auto* kind = obs_member(item, key);
    if (kind && kind->is_string()) return kind->get<std::string>();
  }
  return std::nullopt;
}

// The set-up's requests, one after the other: each answer is awaited up to `wait` (the long bound,
// counted from the last answer, which each next request follows at once) and told to the job's
// caller, whose own wait counts from it.
struct SetUpRequests {
  ObsSocket& socket;
  const LowerThirds& job;
  std::chrono::milliseconds wait;

  Result<ObsResponse, std::string> operator()(std::string_view type, const Json* data = nullptr) const {
    auto answer = obs_request(socket, type, data, wait);
    if (!answer) {
      // An answer that stayed away past the long bound: the set-up was left unanswered.
      if (answer.error().starts_with("timeout från OBS")) {
        return fail(std::string(kSetUpUnansweredText) + " (" + answer.error() + ")");
      }
      return answer;
    }
    if (job.reply) job.reply->mark_heard();
    return answer;
  }
};

// The item of `name` in GetInputList's data, if OBS has such an input.
const Json* input_item(const Json* data, std::string_view name) {
  const auto* items = data ? obs_member(*data, "inputs") : nullptr;
  if (!items || !items->is_array()) return nullptr;
  for (const auto& item : *items) {
    const auto* item_name = obs_member(item, "inputName");
    if (item_name && item_name->is_string() && item_name->get<std::string>() == name) return &item;
  }
  return nullptr;
}

// An input named like the lower third that OBS already has must be a browser source OBS can show:
// settings written onto an input of another kind, or onto a placeholder that an OBS without
// obs-browser keeps under that kind, would be reported as a set-up that shows nothing.
Result<void, std::string> check_existing_browser_input(const SetUpRequests& ask, const Json& item) {
  auto kind = input_kind(item);
  if (!kind) {
    const Json data{{"inputName", kBrowserInput}};
    auto settings = ask("GetInputSettings", &data);
    if (!settings) return fail(settings.error());
    if (settings->result && settings->response_data) kind = input_kind(*settings->response_data);
  }
  if (kind && *kind != kBrowserKind) {
    return fail("OBS har redan en källa «" + std::string(kBrowserInput) + "» av typen «" + *kind +
                "», inte Browser Source — ta bort eller byt namn på den i OBS och försök igen");
  }
  auto kinds = ask("GetInputKindList");
  if (!kinds) return fail(kinds.error());
  const auto* list = kinds->result && kinds->response_data ? obs_member(*kinds->response_data, "inputKinds") : nullptr;
  if (list && list->is_array() &&
      std::find(list->begin(), list->end(), Json(std::string(kBrowserKind))) == list->end()) {
    return fail("OBS har en källa «" + std::string(kBrowserInput) +
                "», men den här OBS saknar Browser Source (obs-browser) och kan inte visa den — använd en OBS med "
                "Browser Source, eller NDI");
  }
  return {};
}

Json browser_settings(std::string_view url) {
  return Json{{"css", "body { background-color: rgba(0, 0, 0, 0) !important; margin: 0px; overflow: hidden; }"},
              {"fps", 30},
              {"height", 1080},
              {"restart_when_active", false},
              {"shutdown", false},
              {"url", std::string(url)},
              {"width", 1920}};
}

Json ndi_settings(std::string_view ndi_name) {
  return Json{{"alpha_blend_mode", 1},
              {"bandwidth", 0},
              {"hw_accel", true},
              {"ndi_fix_alpha", true},
              {"ndi_source_name", std::string(ndi_name)}};
}

// SetInputSettings of an input OBS has, else CreateInput of it, enabled, in `scene`.
Result<ObsResponse, std::string> create_or_update_input(const SetUpRequests& ask, bool exists, std::string_view scene,
                                                        std::string_view name, std::string_view kind, Json settings) {
  if (exists) {
    const Json data{{"inputName", name}, {"inputSettings", std::move(settings)}};
    return ask("SetInputSettings", &data);
  }
  const Json data{{"sceneName", scene},
                  {"inputName", name},
                  {"inputKind", kind},
                  {"inputSettings", std::move(settings)},
                  {"sceneItemEnabled", true}};
  return ask("CreateInput", &data);
}

}  // namespace

Result<void, std::string> obs_ensure_lower_thirds(ObsSocket& socket, const LowerThirds& job, ObsState& state,
                                                  std::chrono::milliseconds wait) {
  const SetUpRequests ask{socket, job, wait};
  // Under way from its first request until its outcome: the status says so meanwhile.
  if (job.reply) job.reply->mark_begun();
  {
    std::lock_guard lock(state.mutex);
    state.setting_up = true;
  }
  auto steps = [&]() -> Result<bool, std::string> {  // true: the NDI step succeeded
    auto scene_list = ask("GetSceneList");
    if (!scene_list) return fail(scene_list.error());
    const Json* scene_data = scene_list->response_data ? scene_list->response_data.get() : nullptr;
    auto names = obs_names_in(scene_data, "scenes", "sceneName");
    const auto* current_member = scene_data ? obs_member(*scene_data, "currentProgramSceneName") : nullptr;
    const std::string current =
        current_member && current_member->is_string() ? current_member->get<std::string>() : "Sång";
    if (!has_name(names, kLowerThirdScene)) {
      const Json data{{"sceneName", kLowerThirdScene}};
      auto created = ask("CreateScene", &data);
      if (!created) return fail(created.error());
      if (created->result) names.emplace_back(kLowerThirdScene);
    }
    auto input_list = ask("GetInputList");
    if (!input_list) return fail(input_list.error());
    const auto inputs = obs_names_in(input_list->response_data.get(), "inputs", "inputName");

    const auto* browser_item = input_item(input_list->response_data.get(), kBrowserInput);
    const bool browser_exists = browser_item != nullptr;
    if (browser_item) {
      if (auto usable = check_existing_browser_input(ask, *browser_item); !usable) {
        return fail(usable.error());
      }
    }
    auto browser = create_or_update_input(ask, browser_exists, kLowerThirdScene, kBrowserInput, kBrowserKind,
                                          browser_settings(job.url));
    if (!browser) return fail(browser.error());
    if (!browser_exists && !browser->result) {
      if (browser->code == kInvalidInputKind) {
        std::string text = "Den här OBS har inga Browser Sources (obs-browser saknas)";
        if (browser->comment) text += ": " + *browser->comment;
        return fail(std::move(text));
      }
      std::string text = "OBS skapade inte Browser Source «" + std::string(kBrowserInput) + "»";
      if (browser->comment) text += ": " + *browser->comment;
      return fail(std::move(text));
    }
    const auto ndi = create_or_update_input(ask, has_name(inputs, kNdiInput), current, kNdiInput, "ndi_source",
                                            ndi_settings(job.ndi_name));
    const bool ndi_ok = ndi && ndi->result;
    {
      std::lock_guard lock(state.mutex);
      state.setting_up = false;
      state.scenes = std::move(names);
      state.lower_third = true;
      state.lower_third_url = job.url;
      state.ndi_source = job.ndi_name;
      if (ndi_ok) {
        state.hint.reset();
      } else {
        state.hint = "Browser Source skapad. OBS har ingen ndi_source (DistroAV) — använd inbyggd NDI-sändning «" +
                     job.ndi_name + "» som källa (transparent BGRA, NDI Screen Capture behövs inte).";
      }
    }
    return ndi_ok;
  };
  auto outcome = steps();
  if (!outcome) {
    {
      std::lock_guard lock(state.mutex);
      state.setting_up = false;
    }
    if (job.reply) job.reply->store(outcome.error());
    return fail(outcome.error());
  }
  if (job.reply) job.reply->store(ObsReplySlot::Done{});
  return {};
}

}  // namespace zx::obs
