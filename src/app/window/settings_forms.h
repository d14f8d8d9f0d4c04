#pragma once
// The window's forms of stored settings: the edits each shows, where the server keeps their values
// and the button that saves them. Two operators never undo each other unseen: a form remembers
// the stored values it opened with; before a save it reads them again, and when someone else has
// changed them meanwhile it says what changed and saves only on a second press (or the operator
// reads the new values in with "Uppdatera"). The save names the versions of the values it read,
// so a change another operator saves between that read and the save is refused by the server, and
// said the same way. A form the operator has not touched follows what the server holds at every
// read; after a save it shows what was stored, and names what the server changed of what was sent.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/window/window_state.h"

namespace zx::window {

// One value a form shows: a member of the stored object, or a keyed value, the member of one
// entry of a list in it, the entry chosen by what another edit holds (a channel's name by the
// channel's number).
struct SettingsField {
  std::int32_t edit = 0;
  std::string_view key;   // in the stored object, or in the chosen entry
  std::string_view name;  // as a change is named: "bakgrund"; a keyed one with its key after it
  std::int32_t key_edit = 0;        // keyed: the edit whose text chooses the entry; 0: not keyed
  std::string_view list = {};       // keyed: the array of entries in the stored object
  std::string_view entry_key = {};  // keyed: the member of an entry that the key edit's text names
  // The key of the value's version on the server when it is not `key` (a keyed value's: this, "."
  // and the entry's key).
  std::string_view version = {};
  // The value worked out from the stored object, for a value that is no member of it.
  std::string (*text)(const nlohmann::json& object) = nullptr;
};

// A form of stored settings and the button that saves it. Where a tab saves its values one at a
// time (NDI), each button is a form of its own, and the forms share their read path.
struct SettingsForm {
  std::uint8_t tab = 0;
  std::int32_t save_button = 0;
  std::string_view read_path;  // GET: the stored values
  std::string_view object;     // the member that holds them; empty: the reply itself
  std::span<const SettingsField> fields;
  std::string_view saved_text = "klart";  // the status after a save
  std::string_view unread_text = {};      // the status when the stored values cannot be read; empty: the general one
};

// Every form of stored settings in the window.
std::span<const SettingsForm> settings_forms();
const SettingsForm* settings_form_of_button(std::int32_t id);

// The keys the form's keyed fields are chosen by, as their key edits read now (trimmed, a number
// written in decimal); empty for the fields that are not keyed.
std::vector<std::string> form_keys(const ControlWindowState& state, const SettingsForm& form);
// Every value of the form's fields in a reply, by slot: an unkeyed field's under its key, each
// entry of a keyed field's under its key, "@" and the entry's key.
std::map<std::string, std::string> stored_form_slots(const SettingsForm& form, const nlohmann::json& reply);
// The values the edits show at `keys` (form_keys; none for a form without keyed fields).
std::vector<std::string> form_values_at(const SettingsForm& form, const std::map<std::string, std::string>& stored,
                                        const std::vector<std::string>& keys = {});
// The stored values of the form's fields in a reply, as the edits show them (null is empty).
std::vector<std::string> stored_form_values(const SettingsForm& form, const nlohmann::json& reply,
                                            const std::vector<std::string>& keys = {});
// "bakgrund #aa0000, kyrka Kyrka A", "namnet på kanal 3: Pastor": the fields whose value differs,
// with the value in `to`.
std::string changed_fields_text(const SettingsForm& form, const std::vector<std::string>& from,
                                const std::vector<std::string>& to, const std::vector<std::string>& keys = {});

// A read of the form's stored values (a refresh, or a save's answer): a form the operator has not
// changed since it opened is filled and opens anew; one being changed keeps the operator's texts.
// `reload` fills it anyway (the operator asked to read the stored values in).
void follow_stored_form(ControlWindowState& state, const SettingsForm& form, const nlohmann::json& reply,
                        bool reload = false);
// A read of `read_path`: every form of the tab whose values it holds follows it.
void follow_tab_forms(ControlWindowState& state, unsigned tab, std::string_view read_path,
                      const nlohmann::json& reply);
// The hall tab from a "/api/hall" reply (a read, or the theme form's save): its view, the theme's
// background kept for the next save, and its forms.
void apply_hall_reply(ControlWindowState& state, const nlohmann::json& reply);
// A save: the stored values are read again in the background, in line with the window's other
// requests, and `save` runs on the window's thread with the reply read when nobody else has
// changed them since the form opened, or the operator has been told what changed and presses save
// again (or the server refused the last press as stale). Otherwise the status label says what
// changed and what to do, and nothing is sent.
// What the form held when save was pressed (its texts and keys): what is sent is what was typed,
// whatever a read on the way does to the form meanwhile.
// What the form was edited from is taken at the press too (the stored values it opened with and
// their versions): a read that lands between the press and the save never moves it.
struct FormPress {
  std::vector<std::string> sent;
  std::vector<std::string> keys;
  bool opened = false;
  std::map<std::string, std::string> stored;
  std::map<std::string, std::string> versions;
  // The operator was told what changed (or the server refused the last press) and presses again:
  // the save names the versions just read.
  bool anyway = false;
};
void save_after_read(ControlWindowState& state, const SettingsForm& form,
                     std::function<void(ControlWindowState&, const nlohmann::json&, const FormPress&)> save);
// A form saved by a background POST whose reply holds the stored values: `apply` shows the reply
// (the tab's view and its other forms), then the form shows what was stored and the status label
// names what the server changed of what was sent. A save the server refused as stale is told so.
void post_saved_form(ControlWindowState& state, const SettingsForm& form, const FormPress& press, std::string waiting,
                     std::string path, std::string body, void (*apply)(ControlWindowState&, const nlohmann::json&));
// `path` with the versions of the values the form saves at the press's keys (form_keys): those
// the form was edited from, or, when the operator saves anyway, those in `read` (the read of
// save_after_read): "/api/theme?version=background-…~font-…".
std::string versioned_save_path(const SettingsForm& form, std::string_view path, const nlohmann::json& read,
                                const FormPress& press);
// A failed save: when the server refused it because another operator saved one of its values
// since the form read them, the status says what changed and how to go on, and the next press
// saves anyway; any other failure is shown as it is.
void show_save_failure(ControlWindowState& state, const SettingsForm& form, const std::string& error);
// Whether the operator has changed the form's edits since it opened.
bool form_being_edited(const ControlWindowState& state, const SettingsForm& form);
// After a successful save whose reply holds the stored values: the form shows them and opens
// anew; the status label says the form's saved text, naming each value the server stored
// otherwise than sent (`sent` and `keys` as they read at the press).
void show_saved_form(ControlWindowState& state, const SettingsForm& form, const nlohmann::json& reply,
                     const std::vector<std::string>& sent, const std::vector<std::string>& keys = {});
// "servern ändrade licens 1 (du skrev «01»)": each value the server stored otherwise than sent;
// empty when it stored what was sent.
std::string server_changes_text(const SettingsForm& form, const nlohmann::json& reply,
                                const std::vector<std::string>& sent, const std::vector<std::string>& keys = {});
// The form's edits as they read now (trimmed).
std::vector<std::string> form_texts(const ControlWindowState& state, const SettingsForm& form);

// The save buttons' commands: "Spara översättning", "Spara CCLI", "Spara tema".
void save_translate_settings(ControlWindowState& state);
void save_ccli_settings(ControlWindowState& state);
void save_theme(ControlWindowState& state);
// "Välj biblar att visa".
void save_bible_choice(ControlWindowState& state);

}  // namespace zx::window
