#include "app/window/settings_forms.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/window/background_requests.h"
#include "app/window/control_client.h"
#include "app/window/control_ids.h"
#include "app/window/control_requests.h"
#include "app/window/reply_views.h"
#include "core/ascii.h"

namespace zx::window {
namespace {

constexpr SettingsField kThemeFields[] = {
    {kBackgroundColourEdit, "background", "bakgrund"},
    {kTextColourEdit, "text", "textfärg"},
    {kAccentColourEdit, "accent", "accentfärg"},
    {kFontEdit, "font", "typsnitt"},
    {kBackgroundDimEdit, "background_dim", "bakgrundsdämpning"},
    {kMarginXEdit, "margin_x", "marginal i sidled"},
    {kMarginYEdit, "margin_y", "marginal i höjdled"},
    {kTextShadowEdit, "text_shadow", "textskugga"},
    {kLinesPerSlideEdit, "lines_per_slide", "rader per slide"},
    {kCharsPerLineEdit, "wrap_chars", "tecken per rad"},
};

constexpr SettingsField kCcliFields[] = {
    {kCcliLicenseEdit, "license", "licens"},
    {kChurchNameEdit, "church", "kyrka"},
    {kReportUrlEdit, "report_url", "rapport-URL"},
};

// The two service keys are never shown (their edits are emptied after a save) and the server
// keeps a stored key that is not sent, so they are no part of what the form compares.
constexpr SettingsField kTranslateFields[] = {
    {kTranslateApiEdit, "endpoint", "översättnings-API"},
    {kQrAddressEdit, "public_base", "LAN-adress för QR"},
};

// The devices of the broadcast; the mixer's address and the NDI mode are no part of this form
// and the server keeps them when they are not sent.
constexpr SettingsField kHardwareFields[] = {
    {kDeckLinkInputEdit, "decklink_input", "DeckLink-källa"},
    {kSdiOutputEdit, "sdi_output", "SDI-utgång"},
    {kX32AudioEdit, "x32_audio", "ljudkälla"},
};

// The NDI settings are saved one at a time, each by its own button.
constexpr SettingsField kNdiHdrFields[] = {{kNdiHdrEdit, "hdr", "HDR"}};
constexpr SettingsField kNdiLayoutFields[] = {{kNdiLayoutEdit, "layout", "layout"}};
constexpr SettingsField kExtraIpsFields[] = {{kExtraIpsEdit, "extra_ips", "extra IP-adresser"}};

// The address OBS's browser source shows the lower third from, once OBS has it.
constexpr SettingsField kObsFields[] = {
    {kObsUrlEdit, "lower_third_url", "adress till textremsan", 0, {}, {}, "url"}};

// The names stored for the mixer's channels ("label"; the console's own names are not stored),
// the one shown chosen by the channel edit; each channel's name has a version of its own.
constexpr SettingsField kChannelNameFields[] = {
    {kChannelNameEdit, "label", "namnet på kanal", kChannelEdit, "channels", "n", "names"}};

// The name NDI sends under.
constexpr SettingsField kNdiNameFields[] = {{kNdiNameEdit, "send_name", "NDI-namn"}};

// The bibles a passage is shown from, as their ids: the main one first, then the others chosen.
std::string shown_bible_ids(const nlohmann::json& library) {
  std::string ids;
  const auto* bibles = json_member(library, "bibles");
  if (!bibles || !bibles->is_array()) return ids;
  for (const bool primary : {true, false}) {
    for (const auto& bible : *bibles) {
      if (!bible.is_object() || !bible.value("selected", false) || bible.value("primary", false) != primary) continue;
      const std::string id = json_string_field(bible, "id");
      if (id.empty()) continue;
      if (!ids.empty()) ids += ", ";
      ids += id;
    }
  }
  return ids;
}
constexpr SettingsField kBibleChoiceFields[] = {
    {kBibleSelectionEdit, "ids", "biblar som visas", 0, {}, {}, {}, shown_bible_ids}};

constexpr SettingsForm kForms[] = {
    {kMixerTab, kSaveChannelNameButton, "/api/mixer", "", kChannelNameFields, "kanalnamnet sparat",
     "kunde inte läsa mixern"},
    {kStreamTab, kConnectHardwareButton, "/api/hardware", "", kHardwareFields},
    {kNdiTab, kStartNdiButton, "/api/ndi", "", kNdiNameFields, "NDI sänder"},
    {kNdiTab, kSetHdrButton, "/api/ndi", "", kNdiHdrFields},
    {kNdiTab, kSetLayoutButton, "/api/ndi", "", kNdiLayoutFields},
    {kNdiTab, kSaveExtraIpsButton, "/api/ndi", "", kExtraIpsFields},
    {kObsTab, kConfigureObsButton, "/api/obs", "", kObsFields},
    {kTranslateTab, kSaveTranslateButton, "/api/translate", "", kTranslateFields},
    {kCcliTab, kSaveCcliButton, "/api/ccli", "", kCcliFields},
    {kHallTab, kSaveThemeButton, "/api/hall", "theme", kThemeFields},
    {kBibleTab, kSelectBiblesButton, "/api/library", "", kBibleChoiceFields, "valet sparat"},
};

const nlohmann::json* stored_object(const SettingsForm& form, const nlohmann::json& reply) {
  if (form.object.empty()) return reply.is_object() ? &reply : nullptr;
  const auto* object = json_member(reply, form.object);
  return object && object->is_object() ? object : nullptr;
}

// The versions a read carries: key (or key "." entry) → version.
std::map<std::string, std::string> reply_versions(const nlohmann::json& reply) {
  std::map<std::string, std::string> versions;
  const auto* member = json_member(reply, "version");
  if (!member || !member->is_object()) return versions;
  for (const auto& [key, value] : member->items()) {
    if (value.is_string()) versions[key] = value.get<std::string>();
  }
  return versions;
}

std::string slot_of(const SettingsField& field, std::string_view key) {
  return field.key_edit == 0 ? std::string(field.key) : std::string(field.key) + "@" + std::string(key);
}

std::string_view key_at(const std::vector<std::string>& keys, std::size_t i) {
  return i < keys.size() ? std::string_view(keys[i]) : std::string_view();
}

// "bakgrund", "namnet på kanal 3:".
std::string field_label(const SettingsField& field, std::string_view key) {
  return field.key_edit == 0 ? std::string(field.name) : std::string(field.name) + " " + std::string(key) + ":";
}

}  // namespace

std::span<const SettingsForm> settings_forms() { return kForms; }

const SettingsForm* settings_form_of_button(std::int32_t id) {
  for (const auto& form : kForms) {
    if (form.save_button == id) return &form;
  }
  return nullptr;
}

std::vector<std::string> form_keys(const ControlWindowState& state, const SettingsForm& form) {
  std::vector<std::string> keys;
  for (const auto& field : form.fields) {
    std::string key = field.key_edit == 0 ? std::string() : trimmed_control_text(state, field.key_edit);
    if (const auto number = parse_int_text(key)) key = std::to_string(*number);
    keys.push_back(std::move(key));
  }
  return keys;
}

std::map<std::string, std::string> stored_form_slots(const SettingsForm& form, const nlohmann::json& reply) {
  std::map<std::string, std::string> by_slot;
  const auto* object = stored_object(form, reply);
  if (!object) return by_slot;
  for (const auto& field : form.fields) {
    if (field.key_edit == 0) {
      by_slot[slot_of(field, {})] = field.text ? field.text(*object) : json_field_text(*object, field.key);
      continue;
    }
    const auto* list = json_member(*object, field.list);
    if (!list || !list->is_array()) continue;
    for (const auto& entry : *list) {
      const std::string key = json_field_text(entry, field.entry_key);
      if (!key.empty()) by_slot[slot_of(field, key)] = json_field_text(entry, field.key);
    }
  }
  return by_slot;
}

std::vector<std::string> form_values_at(const SettingsForm& form, const std::map<std::string, std::string>& stored,
                                        const std::vector<std::string>& keys) {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    const auto found = stored.find(slot_of(form.fields[i], key_at(keys, i)));
    values.push_back(found == stored.end() ? std::string() : found->second);
  }
  return values;
}

std::vector<std::string> stored_form_values(const SettingsForm& form, const nlohmann::json& reply,
                                            const std::vector<std::string>& keys) {
  return form_values_at(form, stored_form_slots(form, reply), keys);
}

std::string changed_fields_text(const SettingsForm& form, const std::vector<std::string>& from,
                                const std::vector<std::string>& to, const std::vector<std::string>& keys) {
  std::string text;
  for (std::size_t i = 0; i < form.fields.size() && i < from.size() && i < to.size(); ++i) {
    if (from[i] == to[i]) continue;
    if (!text.empty()) text += ", ";
    text += field_label(form.fields[i], key_at(keys, i)) + " " + (to[i].empty() ? std::string("(tomt)") : to[i]);
  }
  return text;
}

std::vector<std::string> form_texts(const ControlWindowState& state, const SettingsForm& form) {
  std::vector<std::string> texts;
  for (const auto& field : form.fields) texts.push_back(trimmed_control_text(state, field.edit));
  return texts;
}

void follow_stored_form(ControlWindowState& state, const SettingsForm& form, const nlohmann::json& reply,
                        bool reload) {
  if (!stored_object(form, reply)) return;
  auto keys = form_keys(state, form);
  auto by_slot = stored_form_slots(form, reply);
  auto stored = form_values_at(form, by_slot, keys);
  const auto opened = state.opened_forms.find(form.save_button);
  // Untouched: the edits still read what the form opened with (or it has not opened yet); a key
  // chosen since (another channel) is followed with its own value.
  const bool untouched = opened == state.opened_forms.end() || form_texts(state, form) == opened->second.values;
  // Told that another operator changed it (or refused by the server for that), the form waits for
  // the operator's choice: it keeps what they were told about until they read the values in
  // ("Uppdatera") or press save again, so a poll never changes what the next press saves.
  const bool awaiting = opened != state.opened_forms.end() && (opened->second.told || opened->second.refused);
  const bool told = awaiting && state.reload_told_forms;
  if (awaiting && !told && !reload) return;
  if (!untouched && !reload && !told) return;
  for (std::size_t i = 0; i < form.fields.size(); ++i) set_control_text(state, form.fields[i].edit, stored[i]);
  state.opened_forms[form.save_button] = {
      std::move(stored), std::move(keys), std::move(by_slot), reply_versions(reply), std::nullopt, {}, false};
}

void follow_tab_forms(ControlWindowState& state, unsigned tab, std::string_view read_path,
                      const nlohmann::json& reply) {
  for (const auto& form : kForms) {
    if (form.tab == tab && form.read_path == read_path) follow_stored_form(state, form, reply);
  }
}

namespace {

// The check of save_after_read, on the window's thread, with the reply of the read; sets
// `press.anyway` when the operator saves over a change they were told of.
bool may_save_form(ControlWindowState& state, const SettingsForm& form, const Outcome& reply, FormPress& press) {
  if (!reply) {
    set_status(state, form.unread_text.empty()
                          ? "kunde inte läsa de sparade inställningarna, så inget sparades: " + reply.error()
                          : std::string(form.unread_text));
    return false;
  }
  const auto& keys = press.keys;
  auto now = stored_form_values(form, *reply, keys);
  auto& opened = state.opened_forms[form.save_button];
  if (!press.opened) return true;
  // Refused by the server and told so: this press saves anyway, with the versions just read.
  if (opened.refused) {
    opened.refused = false;
    press.anyway = true;
    return true;
  }
  // What the form was edited from at the press, at the keys it saves now.
  const auto from = form_values_at(form, press.stored, keys);
  if (from == now) return true;
  // The operator was told of exactly these values and presses save again: save anyway.
  if (opened.told == now && opened.told_keys == keys) {
    press.anyway = true;
    return true;
  }
  const auto* button = find_control_record(form.save_button);
  const std::string save_label = button ? std::string(button->label) : std::string("Spara");
  set_status(state, "ändrat av någon annan sedan du öppnade: " + changed_fields_text(form, from, now, keys) +
                        ". Tryck «" + save_label + "» igen för att spara ändå, eller «Uppdatera» för att läsa in det som gäller nu.");
  opened.told = std::move(now);
  opened.told_keys = keys;
  return false;
}

// The form as the press finds it: its texts and keys, and the stored values and versions it was
// edited from.
FormPress form_press(const ControlWindowState& state, const SettingsForm& form) {
  FormPress press;
  press.sent = form_texts(state, form);
  press.keys = form_keys(state, form);
  const auto opened = state.opened_forms.find(form.save_button);
  if (opened != state.opened_forms.end() && !opened->second.values.empty()) {
    press.opened = true;
    press.stored = opened->second.stored;
    press.versions = opened->second.versions;
  }
  return press;
}

}  // namespace

void save_after_read(ControlWindowState& state, const SettingsForm& form,
                     std::function<void(ControlWindowState&, const nlohmann::json&, const FormPress&)> save) {
  request_in_line(
      state,
      [path = std::string(form.read_path)](const ControlEndpoint& api) { return control_json(api, "GET", path); },
      [form = &form, save = std::move(save), press = form_press(state, form)](ControlWindowState& state,
                                                                              const Outcome& reply) mutable {
        if (may_save_form(state, *form, reply, press)) save(state, *reply, press);
      });
}

void post_saved_form(ControlWindowState& state, const SettingsForm& form, const FormPress& press, std::string waiting,
                     std::string path, std::string body, void (*apply)(ControlWindowState&, const nlohmann::json&)) {
  post_in_background(state, std::move(waiting), std::move(path), std::move(body),
                     [form = &form, sent = press.sent, keys = press.keys, apply](
                         ControlWindowState& state, const Outcome& outcome) {
                       if (!outcome) return show_save_failure(state, *form, outcome.error());
                       if (apply != nullptr) apply(state, *outcome);
                       show_saved_form(state, *form, *outcome, sent, keys);
                     });
}

std::string versioned_save_path(const SettingsForm& form, std::string_view path, const nlohmann::json& read,
                                const FormPress& press) {
  const auto read_versions = reply_versions(read);
  const auto& versions = press.anyway || !press.opened ? read_versions : press.versions;
  std::string pieces;
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    const auto& field = form.fields[i];
    std::string key(field.version.empty() ? field.key : field.version);
    if (field.key_edit != 0) key += "." + std::string(key_at(press.keys, i));
    // A value the form opened with from a reply without versions (a save's answer): the read's
    // version, of the same value (the read was checked against what the form was edited from).
    std::string version;
    if (const auto found = versions.find(key); found != versions.end()) {
      version = found->second;
    } else if (const auto read_found = read_versions.find(key); read_found != read_versions.end()) {
      version = read_found->second;
    }
    if (version.empty()) continue;
    if (!pieces.empty()) pieces += "~";
    pieces += key + "-" + version;
  }
  if (pieces.empty()) return std::string(path);
  return std::string(path) + (path.find('?') == std::string_view::npos ? "?" : "&") + "version=" + percent_encode(pieces);
}

void show_save_failure(ControlWindowState& state, const SettingsForm& form, const std::string& error) {
  // Another operator's save, or a restore of a backup, since the form opened: the server's refusal.
  if (!error.starts_with("ändrat av någon annan sedan du öppnade") &&
      !error.starts_with("en säkerhetskopia har återställts sedan du öppnade")) {
    return set_status(state, error);
  }
  state.opened_forms[form.save_button].refused = true;
  const auto* button = find_control_record(form.save_button);
  const std::string save_label = button ? std::string(button->label) : std::string("Spara");
  set_status(state, error + ". Inget sparades. Tryck «" + save_label +
                        "» igen för att spara ändå, eller «Uppdatera» för att läsa in det som gäller nu.");
}

bool form_being_edited(const ControlWindowState& state, const SettingsForm& form) {
  const auto opened = state.opened_forms.find(form.save_button);
  return opened != state.opened_forms.end() && form_texts(state, form) != opened->second.values;
}

std::string server_changes_text(const SettingsForm& form, const nlohmann::json& reply,
                                const std::vector<std::string>& sent, const std::vector<std::string>& keys) {
  const auto stored = stored_form_values(form, reply, keys);
  std::string changed;
  for (std::size_t i = 0; i < form.fields.size() && i < sent.size() && i < stored.size(); ++i) {
    if (sent[i] == stored[i]) continue;
    if (!changed.empty()) changed += ", ";
    changed += field_label(form.fields[i], key_at(keys, i)) + " " +
               (stored[i].empty() ? std::string("(tomt)") : stored[i]) + " (du skrev " +
               (sent[i].empty() ? std::string("inget") : "«" + sent[i] + "»") + ")";
  }
  return changed.empty() ? changed : "servern ändrade " + changed;
}

void show_saved_form(ControlWindowState& state, const SettingsForm& form, const nlohmann::json& reply,
                     const std::vector<std::string>& sent, const std::vector<std::string>& keys) {
  follow_stored_form(state, form, reply, true);
  const auto changed = server_changes_text(form, reply, sent, keys);
  set_status(state, changed.empty() ? std::string(form.saved_text) : std::string(form.saved_text) + ", men " + changed);
}

// The saves of the forms.

namespace {

// A colour as the theme stores it: "#" (which may be left out) and three or six hexadecimal digits.
bool is_theme_colour(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return (text.size() == 3 || text.size() == 6) && std::all_of(text.begin(), text.end(), is_ascii_hex_digit);
}

}  // namespace

void save_translate_settings(ControlWindowState& state) {
  const auto& form = *settings_form_of_button(kSaveTranslateButton);
  std::string body = translate_settings_body(get_control_text(state, kTranslateApiEdit), get_control_text(state, kApiKeyEdit),
                                            get_control_text(state, kWhisperKeyEdit), get_control_text(state, kQrAddressEdit));
  save_after_read(state, form,
                  [&form, body](ControlWindowState& state, const nlohmann::json& read, const FormPress& press) {
                    post_saved_form(state, form, press, "sparar översättningen …",
                                    versioned_save_path(form, "/api/translate/settings", read, press), body,
                                    [](ControlWindowState& state, const nlohmann::json& reply) {
                                      set_control_text(state, kTranslateText, format_translate_view(reply));
                                      set_control_text(state, kApiKeyEdit, "");
                                      set_control_text(state, kWhisperKeyEdit, "");
                                    });
                  });
}

void save_ccli_settings(ControlWindowState& state) {
  const auto& form = *settings_form_of_button(kSaveCcliButton);
  const auto texts = form_texts(state, form);
  if (std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return text.empty(); })) {
    return set_status(state, "fyll i licens, kyrka eller rapport-URL");
  }
  save_after_read(state, form, [&form](ControlWindowState& state, const nlohmann::json& read, const FormPress& press) {
    const auto& sent = press.sent;
    post_saved_form(state, form, press, "sparar CCLI …", versioned_save_path(form, "/api/ccli/settings", read, press),
                    ccli_settings_body(sent[0], sent[1], sent[2]),
                    [](ControlWindowState& state, const nlohmann::json& reply) {
                      set_control_text(state, kCcliText, format_ccli_view(reply));
                    });
  });
}

void apply_hall_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kHallText, format_hall_view(reply));
  const nlohmann::json* theme = json_member(reply, "theme");
  state.theme_background_url = theme ? json_string_field(*theme, "background_image_url") : std::string();
  follow_tab_forms(state, kHallTab, "/api/hall", reply);
}

void save_theme(ControlWindowState& state) {
  const auto& form = *settings_form_of_button(kSaveThemeButton);
  // A colour that is none is refused here, in the operator's words, and the field keeps it.
  for (const auto& field : form.fields) {
    if (field.edit != kBackgroundColourEdit && field.edit != kTextColourEdit && field.edit != kAccentColourEdit) continue;
    const std::string colour = trimmed_control_text(state, field.edit);
    if (!is_theme_colour(colour)) {
      return set_status(state, std::string(field.name) + " «" + colour +
                                   "» är ingen färg: skriv # och sex hexadecimala siffror, till exempel #1a2b3c. "
                                   "Inget sparades.");
    }
  }
  ThemeFields theme;
  theme.background = trimmed_control_text(state, kBackgroundColourEdit);
  theme.text = trimmed_control_text(state, kTextColourEdit);
  theme.accent = trimmed_control_text(state, kAccentColourEdit);
  theme.font = trimmed_control_text(state, kFontEdit);
  theme.background_dim = byte_field_value(get_control_text(state, kBackgroundDimEdit), 45);
  theme.margin_x = byte_field_value(get_control_text(state, kMarginXEdit), 8);
  theme.margin_y = byte_field_value(get_control_text(state, kMarginYEdit), 6);
  theme.text_shadow = byte_field_value(get_control_text(state, kTextShadowEdit), 18);
  theme.lines_per_slide = byte_field_value(get_control_text(state, kLinesPerSlideEdit), 0);
  theme.wrap_chars = byte_field_value(get_control_text(state, kCharsPerLineEdit), 0);
  save_after_read(state, form, [&form, theme](ControlWindowState& state, const nlohmann::json& stored,
                                              const FormPress& press) mutable {
    // The background picture is not shown here: it goes back as the server holds it now.
    if (const auto* now = json_member(stored, "theme")) state.theme_background_url = json_string_field(*now, "background_image_url");
  theme.background_image_url = state.theme_background_url;
  post_saved_form(state, form, press, "sparar temat …", versioned_save_path(form, "/api/theme", stored, press),
                  theme_body(theme), apply_hall_reply);
  });
}

void save_bible_choice(ControlWindowState& state) {
  const auto& form = *settings_form_of_button(kSelectBiblesButton);
  save_after_read(state, form,
                  [&form, body = bible_select_body(get_control_text(state, kBibleSelectionEdit))](
                      ControlWindowState& state, const nlohmann::json& read, const FormPress& press) {
                    post_saved_form(state, form, press, "väljer biblar …",
                                    versioned_save_path(form, "/api/bible/select", read, press), body,
                                    [](ControlWindowState& state, const nlohmann::json& reply) {
                                      set_control_text(state, kBibleListText, format_bible_list(reply));
                                    });
                  });
}

}  // namespace zx::window
