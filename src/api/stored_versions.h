#pragma once
// The versions of the settings the server holds, so two operators never undo each other unseen.
//
// Every field of a setting has a version: a fingerprint of its value as the setting's read route
// shows it. A read of the setting (and a save whose reply is that read) carries them as
//   "version": {"background": "9f0c1e2d3a4b5c6d", "font": "…", …}
// (a keyed field has one per entry: "names.4"). A save names the versions its form read in the
// query, each as key "-" version, joined by "~":
//   POST /api/theme?version=background-9f0c1e2d3a4b5c6d~font-0a1b2c3d4e5f6a7b
// The check and the write run under the setting's gate, so of two saves naming the same version
// at the same moment one is made and the other refused. A field whose value is no longer the one
// its version names is refused with 409 (after a restore of a backup since the form opened, the
// error begins "en säkerhetskopia har återställts sedan du öppnade" instead, and names only the
// fields whose values differ):
//   {"error": "ändrat av någon annan sedan du öppnade: bakgrund #aa0000", "changed": ["background"],
//    "now": {"background": "#aa0000"}, "version": {…the versions now…}}
// A save without a version (a script, the command line) is made as before.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/route_call.h"
#include "http/api_response.h"

namespace zx::api {

// One field of a setting: its key in a save's body and in the version, its Swedish name, and
// where the setting's read shows its value.
struct VersionedField {
  std::string_view key;
  std::string_view name;
  // The member of the read's object (see VersionedSetting::object) that holds the value; empty:
  // `key`.
  std::string_view member = {};
  // Instead of the member: the value worked out from the whole read.
  nlohmann::json (*value)(const nlohmann::json& read) = nullptr;
  // A map edited one entry at a time: the value is an object, and each entry has its own version
  // under key "." entry.
  bool keyed = false;
};

// A route that changes a setting; `reply_is_read` when its reply is the setting's read.
struct VersionedSave {
  std::string_view path;
  bool reply_is_read = false;
};

struct VersionedSetting {
  std::string_view read_path;  // GET
  std::string_view object;     // the member of the read that holds the fields; empty: the read itself
  std::span<const VersionedField> fields;
  std::span<const VersionedSave> saves;
};

// Every setting that carries versions.
std::span<const VersionedSetting> versioned_settings();
const VersionedSetting* setting_read_at(std::string_view read_path);
const VersionedSetting* setting_saved_at(std::string_view save_path);

// The version of a value, as a read shows it: 16 hexadecimal digits, the first four the count of
// restores (modulo kRestoreCountSpan), the rest a fingerprint of the value. `restores` is how
// many restores of a backup have swapped the stores (StoreGate::restores): each moves every
// version, so a form opened before a restore is refused after it even where the value came back
// the same; the refusal names only the fields whose values differ.
inline constexpr std::uint64_t kRestoreCountSpan = 0x10000;
std::string value_version(const nlohmann::json& value, std::uint64_t restores = 0);

// The heads of a stale save's refusal: another save since the form opened, or a restore of a
// backup since then. Each is followed by ": " and the fields that differ, with their values now.
inline constexpr std::string_view kChangedSinceOpened = "ändrat av någon annan sedan du öppnade";
inline constexpr std::string_view kRestoredSinceOpened = "en säkerhetskopia har återställts sedan du öppnade";
// Every field's version in a read: key (or key.entry) → version.
std::map<std::string, std::string> setting_versions(const VersionedSetting& setting, const nlohmann::json& read,
                                                    std::uint64_t restores = 0);
// The field's value in a read (null when the read has none).
nlohmann::json field_value(const VersionedSetting& setting, const VersionedField& field, const nlohmann::json& read);

// A JSON object reply of the setting's read with its "version" member added; any other reply as
// it is.
http::ApiResponse with_versions(const VersionedSetting& setting, http::ApiResponse reply, std::uint64_t restores = 0);

// The versions a save names: key → version, in the order given; a refusal text when the query's
// "version" is not such a list or names a field the setting does not have.
struct NamedVersion {
  std::string key;
  std::string version;
};
std::optional<std::vector<NamedVersion>> named_versions(std::string_view text);

// The 409 of a save whose versions name values that are no longer held; none when every version
// named still holds. `read` is the setting's read now.
std::optional<http::ApiResponse> stale_save_refusal(const VersionedSetting& setting,
                                                    const std::vector<NamedVersion>& named, const nlohmann::json& read,
                                                    std::uint64_t restores = 0);

// A save of a versioned setting: under the setting's gate, the versions the query names are
// checked against the setting's read now, and only when they all hold is `save` run. Its reply,
// when it is the read, carries the new versions.
http::ApiResponse run_versioned_save(const VersionedSetting& setting, RouteCall& call,
                                     http::ApiResponse (*read)(RouteCall& call),
                                     const std::function<http::ApiResponse()>& save);

}  // namespace zx::api
