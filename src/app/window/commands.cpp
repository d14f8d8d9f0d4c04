/*
 * Turns a button's id into work: on_command checks the id and whether a running request blocks it,
 * then run_command offers it to the group functions until one returns true. A handler that sends
 * something reads its controls first and stops with a status text when a choice or input it needs
 * is missing. Otherwise it queues a request, in line or in the background, with a callback that
 * shows the reply. The callback must test the Outcome before it reads the JSON. The song being
 * edited, the media ids behind the list and the running order page stay in ControlWindowState
 * between commands.
 */
#include "app/window/commands.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/window/command_replies.h"
#include "app/window/control_ids.h"
#include "app/window/control_requests.h"
#include "app/window/device_commands.h"
#include "app/window/settings_forms.h"
#include "app/window/tab_refresh.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::window {

using namespace std::string_literals;

namespace {

// Declared early because on_command calls it, while its definition has to follow the group
// functions at the end.
void run_command(ControlWindowState& state, std::int32_t id);

// A file the operator chose that was not taken: the command's own sentence (what did not happen,
// what to do), then the reason in its own words.
ShowOutcome unless_refused(std::int32_t command, ShowOutcome on_success) {
  // on_success runs only when outcome holds a value, so the functions passed in may dereference it
  // without a test of their own. It is moved into the closure because the closure outlives this
  // call.
  return [command, on_success = std::move(on_success)](ControlWindowState& state, const Outcome& outcome) {
    if (!outcome) return set_status(state, file_refused_text(command, outcome.error()));
    on_success(state, outcome);
  };
}


// The file step: an existing file named by the edit, else the dialog; then its bytes.
std::optional<std::string> file_step(ControlWindowState& state, std::int32_t edit, const std::string& title,
                                     const std::string& filter) {
  // Both steps work on the same edit control, so no path is handed from one to the other. On
  // nullopt the callers simply return and set no status text of their own.
  if (!choose_file(state, edit, title, filter)) return std::nullopt;
  return read_file_from_control(state, edit);
}

// Uploads of the library and bible tabs: file step, then the name check, then the upload.
std::optional<std::pair<std::string, std::string>> named_file_step(ControlWindowState& state, std::int32_t edit,
                                                                   const std::string& title, const std::string& filter,
                                                                   std::string_view name_missing) {
  if (!choose_file(state, edit, title, filter)) return std::nullopt;
  // Read after choose_file, so the name belongs to the same path as the bytes read below. A path
  // ending in "/.." stops here with name_missing, before any file is read.
  auto name = upload_name(trimmed_control_text(state, edit));
  if (!name) {
    set_status(state, name_missing);
    return std::nullopt;
  }
  auto bytes = read_file_from_control(state, edit);
  if (!bytes) return std::nullopt;
  return std::pair{std::move(*name), std::move(*bytes)};
}


void bible_passage(ControlWindowState& state, std::string_view mode) {
  const std::string reference = get_control_text(state, kPassageEdit);
  // The trimmed text only decides whether something was typed. "   " stops here, while " Joh 3:16"
  // goes on to bible_passage_path with its leading space.
  if (trim_white_space(reference).empty()) return set_status(state, "skriv ett bibelställe, till exempel Joh 3:16");
  post_state(state, bible_passage_path(reference, mode));
}

// The chord buttons pass 1 and -1. No sum is kept here; the hall text shows what the reply holds.
void transpose_chords(ControlWindowState& state, std::int32_t step) {
  post_view(state, "/api/transpose", transpose_body(step), kHallText, format_hall_view);
}

// Slides and listening differ in the formatter, which is captured by value with the success text
// because the reply is handled after this function has returned. An error overwrites the earlier
// translation, whereas view_reply leaves the old text standing.
template <class Format>
void start_translation(ControlWindowState& state, std::string waiting, std::string path, std::string body,
                       Format format, std::string success) {
  post_in_background(state, std::move(waiting), std::move(path), std::move(body),
                     [format, success = std::move(success)](ControlWindowState& state, const Outcome& outcome) {
                       // The result area and the status label: the view and the success text, or
                       // the error text in both.
                       set_control_text(state, kTranslateText, outcome ? format(*outcome) : outcome.error());
                       set_status(state, outcome ? success : outcome.error());
                     });
}

}  // namespace

namespace {

// Asked before a restore: everything it replaces.
constexpr std::string_view kRestoreConfirmText =
    "Återställ från den här kopian? Det ersätter sångdatabasen, biblarna och vilka biblar som visas, media, "
    "CCLI-licensen och CCLI-användningen, översättningsinställningarna och mixerns kanalnamn. Det som finns nu "
    "sparas i fore-aterstallning.";

// The commands that send a file the operator chose, each with what it says when the file was not
// taken: what did not happen and what to do.
struct FileCommand {
  std::int32_t command;
  // A whole sentence of its own, since file_refused_text appends the reason after it in
  // parentheses. The view points at a string literal, which lives as long as the program.
  std::string_view refused;
};
// A command that passes its id to unless_refused needs a row here; without one the operator sees
// the bare reason and no advice.
constexpr FileCommand kFileCommands[] = {
    {kOpenPackageButton, "Paketet öppnades inte. Välj ett gudstjänstpaket (.zinxz) som zintrax har sparat."},
    {kAddSubtitleButton,
     "Undertexten lades inte till. Den ska vara en .srt- eller .vtt-fil till filmen som visas just nu."},
    {kAddLibraryFileButton, "Filen lades inte in i biblioteket. Välj en sångfil, en bild, en film eller ett ljud."},
    {kImportZintraButton,
     "Zintra-importen gjordes inte. Välj en Zintra-backup (.zip) eller filen songs.sqlite från Zintra."},
    {kImportBibleButton,
     "Bibeln importerades inte. Välj en bibelfil: Zefania, OSIS, OpenSong, USFX, CSV, Zintra, JSON eller en zip med "
     "en sådan."},
    {kRestoreBackupButton, "Backupen återställdes inte. Välj en backup (.zinxbak) som zintrax har sparat."},
};

}  // namespace

// Built from the table on each call, in its order, so a new row turns up here without further
// changes.
std::vector<std::int32_t> file_commands() {
  std::vector<std::int32_t> ids;
  for (const auto& entry : kFileCommands) ids.push_back(entry.command);
  return ids;
}

// With the reason "x", a command in the table gives its sentence followed by " (x)", and an id
// without a row gives just "x".
std::string file_refused_text(std::int32_t command, std::string_view reason) {
  for (const auto& entry : kFileCommands) {
    if (entry.command == command) return std::string(entry.refused) + " (" + std::string(reason) + ")";
  }
  return std::string(reason);
}

// Keeps what follows the last '/': "/media/Psalm.txt" gives "Psalm.txt", and "Psalm.txt" stays
// whole. "/media/" leaves an empty rest and gives nullopt, as do "." and "..", which name
// directories, and text that is not valid UTF-8.
std::optional<std::string> upload_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

// Takes the finished body and reads no control itself; the slides button builds it from the two
// language edits.
void start_translate_slides(ControlWindowState& state, std::string body) {
  start_translation(state, "översätter slides …", "/api/translate/slides", std::move(body), format_slides_result,
                    "slides visas på projektorn");
}

void start_translate_listen(ControlWindowState& state, std::string body) {
  // The 6 in this text has to match the 6 that the listen button passes to listen_body, so change
  // both together.
  start_translation(state, "lyssnar 6 sekunder …", "/api/translate/listen", std::move(body), format_listen_result,
                    "talet visas på projektorn");
}

// The value is text, so "-10" and "0.5" go to media_control_path exactly as written. Actions that
// need no value, such as "toggle" and "stop", leave it out.
void send_media_command(ControlWindowState& state, std::string_view action, std::optional<std::string_view> value) {
  post_state(state, media_control_path(action, value));
}

// The sign of the row's value picks the path: -21 shows the part numbered 21, 0 returns to the
// live slide, and 2 posts "/api/goto?n=2". With no row selected nothing changes but the status.
void goto_selected_row(ControlWindowState& state) {
  const auto value = selected_item_value(state, kRunningOrderList);
  if (!value) return set_status(state, "välj en rad");
  // A row that leads to another part of the running order shows that part; "till live" (0) the
  // part around the live slide again.
  if (*value < 0) return show_running_order_page(state, -*value);
  // Cleared for a positive value too, so going to a slide also ends the browsing of another part.
  // The negative case has already returned and keeps its page.
  state.running_order_page.reset();
  if (*value == 0) return show_running_order(state);
  post_state(state, "/api/goto?n=" + std::to_string(*value));
}


void on_command(ControlWindowState& state, std::int32_t id) {
  // The buttons' ids run from the refresh button's to the last subtitle button's.
  if (id < kRefreshButton || id > kRemoveSubtitleButton) return;
  // A blocked command returns from this branch before command_now is set, so it starts nothing and
  // only tells which request it waits for.
  if (const auto* blocking = blocking_request(state, id)) {
    release_status(state);
    return set_control_text(state, kStatusLabel, "vänta: " + blocking->text);
  }
  release_status(state);
  // A request started by this command belongs to it until it has finished.
  const auto previous = std::exchange(state.command_now, id);
  run_command(state, id);
  // The former value is put back rather than a fixed one, so a command run from within another
  // leaves the outer command's id in place for the requests that one has yet to start.
  state.command_now = previous;
}

namespace {

// "Gudstjänst": the package and the subtitle replace the running order, so the service tab
// waits for them.
void open_package(ControlWindowState& state) {
  // The filter has null characters between its labels and patterns. The s suffix keeps the full
  // length; a plain literal converted to std::string would end after "Paket".
  auto bytes = file_step(state, kPackageFileEdit, "Öppna gudstjänstpaket", "Paket\0*.zinxz;*.zip\0Alla filer\0*.*\0"s);
  if (!bytes) return;
  // The file is sent under this fixed name, whatever the chosen one is called. The closing true is
  // the flag for replacing the running order, given by add_subtitle and restore_backup as well.
  upload_in_background(state, "/api/package", "paket.zinxz", std::move(*bytes),
                       unless_refused(kOpenPackageButton, state_reply), true);
}

void add_subtitle(ControlWindowState& state) {
  auto bytes = file_step(state, kSubtitleFileEdit, "Välj undertext", "Undertext\0*.srt;*.vtt\0Alla filer\0*.*\0"s);
  if (!bytes) return;
  // The bytes are already read at this point, so an unusable name falls back to a fixed one
  // instead of stopping the upload as named_file_step does.
  const auto name = upload_name(trimmed_control_text(state, kSubtitleFileEdit)).value_or("undertext.srt");
  upload_in_background(state, "/api/media/subtitle", name, std::move(*bytes),
                       unless_refused(kAddSubtitleButton, state_reply), true);
}

// "Ta bort" removes the item live on the server: only when it is the one the window shows, so an
// operator never removes what someone else has put up meanwhile.
void remove_live_item(ControlWindowState& state) {
  // The check and the removal share one closure and so take one place in line. shown is copied at
  // the press, so the comparison is with what the operator saw then, even if state.shown_live
  // changes while the request waits.
  request_in_line(
      state,
      [shown = state.shown_live](const ControlEndpoint& api) -> Outcome {
        // With no item shown there is nothing to compare, and the removal is sent directly.
        if (shown) {
          auto now = control_json(api, "GET", "/api/state");
          // A failed read is returned as the command's own error, so nothing is removed when the
          // live item could not be confirmed.
          if (!now) return now;
          // If the window showed item 4 and the server has gone on to item 5, the two differ: the
          // error names item 5, state_reply shows it, and "/api/remove" is not sent.
          if (const LiveItem live = live_item(*now); live != *shown) {
            return fail("Inget togs bort: nu visas " + live.title + " (" + std::to_string(live.index) +
                        "), inte det du såg. Tryck «Ta bort» igen för att ta bort det.");
          }
        }
        return control_json(api, "POST", "/api/remove", "{}");
      },
      state_reply);
}

// Every tab and "Gudstjänst"; false for an id that is none of theirs.
bool run_service_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kRefreshButton: {
      // "Uppdatera" reads in the stored values over a form whose save was held back because
      // someone else had changed them.
      const bool before = std::exchange(state.reload_told_forms, true);
      refresh_current_tab(state);
      // The flag is raised only while refresh_current_tab runs, so code that handles a reply later
      // must have taken its value during that call.
      state.reload_told_forms = before;
      break;
    }
    case kPreviousButton: post_state(state, "/api/prev"); break;
    case kNextButton: post_state(state, "/api/next"); break;
    case kBlankButton: post_state(state, "/api/blank"); break;
    case kLiveButton: post_state(state, "/api/live"); break;
    case kRemoveButton: remove_live_item(state); break;
    case kOpenProjectorButton: open_page_in_browser(state, "/projector"); break;
    case kOpenStageButton: open_page_in_browser(state, "/stage"); break;
    case kOpenTvButton: open_page_in_browser(state, "/tv"); break;
    case kOpenCameraButton: open_page_in_browser(state, "/camera"); break;
    case kSetTitleButton: post_state(state, title_path(get_control_text(state, kTitleEdit))); break;
    case kSetClipButton:
      post_state(state, clip_path(get_control_text(state, kClipStartEdit),
                                               get_control_text(state, kClipEndEdit)));
      break;
    case kSavePackageButton: download_in_background(state, "/api/package", "gudstjanst.zinxz"); break;
    case kOpenPackageButton: open_package(state); break;
    case kGotoButton: goto_selected_row(state); break;
    case kMediaBackButton: send_media_command(state, "seek", "-10"); break;
    case kMediaPlayPauseButton: send_media_command(state, "toggle"); break;
    case kMediaStopButton: send_media_command(state, "stop"); break;
    case kMediaForwardButton: send_media_command(state, "seek", "10"); break;
    case kMediaLoopButton: send_media_command(state, "loop"); break;
    // The rate buttons send the speed itself, so a second press on the same button sends the same
    // value again instead of multiplying it. The seek buttons send a signed step.
    case kMediaHalfSpeedButton: send_media_command(state, "rate", "0.5"); break;
    case kMediaNormalSpeedButton: send_media_command(state, "rate", "1"); break;
    case kMediaOneAndAHalfSpeedButton: send_media_command(state, "rate", "1.5"); break;
    case kMediaDoubleSpeedButton: send_media_command(state, "rate", "2"); break;
    case kAddSubtitleButton: add_subtitle(state); break;
    case kSubtitlesOnOffButton: send_media_command(state, "subtitles"); break;
    case kRemoveSubtitleButton: post_state(state, "/api/media/subtitle/remove"); break;
    // false passes the id on to the next group in run_command. A case that matched ends in true
    // even when its handler only set a status text, since the id has been dealt with.
    default: return false;
  }
  return true;
}

// "Bibliotek".
// A GET in line.
void get_in_line(ControlWindowState& state, std::string path, ShowOutcome show) {
  // The path is moved into the closure because the request may run after this function has
  // returned.
  request_in_line(
      state, [path = std::move(path)](const ControlEndpoint& api) { return control_json(api, "GET", path); },
      std::move(show));
}

void search_songs(ControlWindowState& state) {
  get_in_line(state, library_search_path(get_control_text(state, kSongSearchEdit)),
              [](ControlWindowState& state, const Outcome& outcome) {
                if (!show_api_result(state, outcome)) return;
                fill_list_box(state, kSongList, song_hit_lines(*outcome));
                // A reply without a "hits" array counts as zero songs rather than as an error.
                const auto* hits = json_member(*outcome, "hits");
                const std::size_t count = hits && hits->is_array() ? hits->size() : 0;
                const std::string cut = cut_hits_note(*outcome);
                // Replaces the text show_api_result set. A cut list shows its note instead of the
                // count; otherwise 1 takes "sång" and other counts, 0 included, take "sånger".
                set_status(state, !cut.empty() ? cut : grouped_number(count) + (count == 1 ? " sång" : " sånger"));
              });
}

void add_selected_song(ControlWindowState& state) {
  // The selected row's own value is the song id, so songs need no separate list of ids as media
  // do.
  const auto song = selected_item_value(state, kSongList);
  if (!song) return set_status(state, "välj en sång");
  post_state(state, library_song_path(*song, "add"));
}

void open_selected_song(ControlWindowState& state) {
  const auto song = selected_item_value(state, kSongList);
  if (!song) return set_status(state, "välj en sång");
  // The id is copied at the press, because the selection may have moved to another row before the
  // reply comes.
  get_in_line(state, song_path(*song), [song = *song](ControlWindowState& state, const Outcome& outcome) {
    if (!show_api_result(state, outcome)) return;
    // Set together with the four edits and only after a successful read. A failed one leaves both
    // the old text and the old id, so a later save still goes to the song that is shown.
    state.editing_song_id = song;
    set_control_text(state, kSongTitleEdit, json_string_field(*outcome, "title"));
    set_control_text(state, kSongAuthorEdit, json_string_field(*outcome, "author"));
    set_control_text(state, kSongCcliEdit, json_string_field(*outcome, "ccli"));
    set_control_text(state, kSongLyricsEdit, song_editor_text(*outcome));
  });
}

void save_song(ControlWindowState& state) {
  const std::string body = song_body(get_control_text(state, kSongTitleEdit), get_control_text(state, kSongAuthorEdit),
                                     get_control_text(state, kSongCcliEdit), get_control_text(state, kSongLyricsEdit));
  // Copied at the press, like the body above, so text typed while the request waits in line is not
  // part of this save.
  const std::int64_t editing = state.editing_song_id;
  request_in_line(
      state,
      [editing, body](const ControlEndpoint& api) {
        // 0, as new_song sets it, posts to "/api/songs" and makes a new song; an id such as 7 is
        // put to that song's own path.
        return editing < 1 ? control_json(api, "POST", "/api/songs", body)
                           : control_json(api, "PUT", song_path(editing), body);
      },
      [editing](ControlWindowState& state, const Outcome& outcome) {
        if (!show_api_result(state, outcome)) return;
        // The song saved is the one edited now, unless another was opened meanwhile.
        if (const auto saved = json_i64(*outcome, "id"); saved && state.editing_song_id == editing) {
          // After a POST the id goes from 0 to the new song's, so the next save updates it instead
          // of adding it twice. If song 12 was opened while song 7 was being saved, 12 stays.
          state.editing_song_id = *saved;
        }
        // The header counts the songs: it follows the save at once.
        refresh_library_header(state);
        set_status(state, "sången sparad");
      });
}

void new_song(ControlWindowState& state) {
  // This makes the next save a POST. It also keeps a reply still on its way for song 7 from tying
  // the emptied form to that song again, since save_song compares the ids. Nothing is sent to the
  // server here.
  state.editing_song_id = 0;
  for (const std::int32_t edit : {kSongTitleEdit, kSongAuthorEdit, kSongCcliEdit, kSongLyricsEdit}) {
    set_control_text(state, edit, "");
  }
  set_status(state, "ny sång");
}

void search_media(ControlWindowState& state) {
  get_in_line(state, media_search_path(get_control_text(state, kMediaTypeEdit), get_control_text(state, kMediaSearchEdit)),
              [](ControlWindowState& state, const Outcome& outcome) {
                if (!show_api_result(state, outcome)) return;
                std::vector<ListLine> lines;
                // Cleared and refilled only after a successful reply, together with the list, so
                // row n and media_ids[n] stay the same item. A failed search leaves both as they
                // were.
                state.media_ids.clear();
                for (auto& [media_id, text] : media_hit_lines(*outcome)) {
                  state.media_ids.push_back(std::move(media_id));
                  // The line's value stays 0 for media; add_selected_media finds the item by its
                  // row number instead.
                  lines.push_back({std::move(text), 0});
                }
                // The list's own last line when it is cut (after the items, so rows stay their ids').
                const std::string note = cut_hits_note(*outcome);
                if (!note.empty()) lines.push_back({note, 0, true});
                fill_list_box(state, kMediaList, lines);
                // Without a note the status keeps what show_api_result set; unlike the song
                // search, no count is given.
                if (!note.empty()) set_status(state, note);
              });
}

void add_selected_media(ControlWindowState& state) {
  const auto row = selected_row(state, kMediaList);
  // The size test turns away the note at the end of a cut list: with 50 items it is row 50, while
  // the ids run from 0 to 49.
  if (!row || static_cast<std::size_t>(*row) >= state.media_ids.size()) return set_status(state, "välj media");
  post_state(state, media_item_path(state.media_ids[static_cast<std::size_t>(*row)]));
}

void add_library_file(ControlWindowState& state) {
  auto file = named_file_step(state, kLibraryFileEdit, "Lägg in fil", "Alla filer\0*.*\0"s, "ange en filsökväg");
  if (!file) return;
  // The running order flag is left out here, since the file goes into the library and not into the
  // service.
  upload_in_background(state, "/api/library/file", file->first, std::move(file->second),
                       unless_refused(kAddLibraryFileButton, [](ControlWindowState& state, const Outcome&) {
                         // A song file adds a song: the header follows.
                         refresh_library_header(state);
                         set_status(state, "filen ligger i biblioteket");
                       }));
}

void import_zintra(ControlWindowState& state) {
  auto file = named_file_step(state, kZintraFileEdit, "Importera Zintra", "Zintra\0*.sqlite;*.zip\0Alla filer\0*.*\0"s,
                              "ange sökväg till Zintra-backup eller songs.sqlite");
  if (!file) return;
  upload_in_background(state, "/api/library/zintra", file->first, std::move(file->second),
                       unless_refused(kImportZintraButton, [](ControlWindowState& state, const Outcome& outcome) {
                         // The import's own reply fills the bible list, through the formatter
                         // import_bible uses, while the library tab is refreshed with a call of
                         // its own.
                         set_control_text(state, kBibleListText, format_bible_list(*outcome));
                         refresh_library_tab(state);
                       }));
}

bool run_library_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kSearchSongsButton: search_songs(state); break;
    case kAddSongButton: add_selected_song(state); break;
    case kOpenSongButton: open_selected_song(state); break;
    case kSaveSongButton: save_song(state); break;
    case kNewSongButton: new_song(state); break;
    case kSearchMediaButton: search_media(state); break;
    case kAddMediaButton: add_selected_media(state); break;
    case kAddLibraryFileButton: add_library_file(state); break;
    case kImportZintraButton: import_zintra(state); break;
    default: return false;
  }
  return true;
}

// "Bibel".
void import_bible(ControlWindowState& state) {
  auto file = named_file_step(state, kBibleFileEdit, "Importera bibel",
                              "Bibel\0*.json;*.xml;*.sqlite;*.db\0Alla filer\0*.*\0"s, "ange sökväg till bibel-filen");
  if (!file) return;
  // These edits are read after the file step, so they count as they stand once a dialog has
  // closed. They travel in the path because the body of the upload is the file.
  const std::string path =
      bible_import_path(get_control_text(state, kBibleNameEdit), get_control_text(state, kBibleLanguageEdit),
                        get_control_text(state, kBibleCopyrightEdit));
  upload_in_background(state, path, file->first, std::move(file->second),
                       unless_refused(kImportBibleButton, [](ControlWindowState& state, const Outcome& outcome) {
                         set_control_text(state, kBibleListText, format_bible_list(*outcome));
                         // The import may have added the bible to those shown: the choice of
                         // bibles follows, so the operator's own import is never taken for
                         // another operator's change.
                         follow_tab_forms(state, kBibleTab, "/api/library", *outcome);
                         // Both members are optional: a reply without "imported", or with a name
                         // that is not a string, ends in "bibeln är importerad", while the name
                         // "Test" gives "Test är importerad".
                         const auto* imported = json_member(*outcome, "imported");
                         const auto* name = imported ? json_member(*imported, "name") : nullptr;
                         set_status(state,
                                    (name && name->is_string() ? name->get<std::string>() : "bibeln") + " är importerad");
                       }));
}

bool run_bible_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kAddPassageButton: bible_passage(state, "add"); break;
    case kShowPassageLiveButton: bible_passage(state, "live"); break;
    case kSelectBiblesButton: save_bible_choice(state); break;
    case kImportBibleButton: import_bible(state); break;
    // The step requests carry a direction and no passage, so where the step starts is up to the
    // server.
    case kPreviousVerseButton: post_state(state, "/api/bible/step?dir=prev"); break;
    case kNextVerseButton: post_state(state, "/api/bible/step?dir=next"); break;
    case kNextChapterButton: post_state(state, "/api/bible/step?dir=chapter"); break;
    case kOpenBiblePanelButton: open_page_in_browser(state, "/control"); break;
    default: return false;
  }
  return true;
}


// "Översättning".
void translate_caption(ControlWindowState& state) {
  // The language is trimmed, but the caption line goes into the body as it was typed.
  post_in_background(state, "översätter raden …", "/api/translate/caption",
                     caption_translation_body(trimmed_control_text(state, kSourceLanguageEdit),
                                              get_control_text(state, kCaptionLineEdit)),
                     [](ControlWindowState& state, const Outcome& outcome) {
                       if (!outcome) return set_status(state, outcome.error());
                       set_control_text(state, kTranslateText, format_listen_result(*outcome));
                       // Emptied only after success; on an error the early return above leaves the
                       // line in place, so it can be sent again without retyping.
                       set_control_text(state, kCaptionLineEdit, "");
                       set_status(state, caption_sent_status(*outcome));
                     });
}

bool run_translation_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kSaveTranslateButton: save_translate_settings(state); break;
    case kSendLineButton: translate_caption(state); break;
    case kTranslateSlidesButton:
      start_translate_slides(state, slides_translation_body(trimmed_control_text(state, kSourceLanguageEdit),
                                                            trimmed_control_text(state, kTargetLanguageEdit)));
      break;
    case kListenButton:
      start_translate_listen(state, listen_body(6, trimmed_control_text(state, kSourceLanguageEdit)));
      break;
    default: return false;
  }
  return true;
}

// "CCLI".
void submit_ccli_report(ControlWindowState& state) {
  post_in_background(state, "skickar CCLI-rapporten …", "/api/ccli/submit", "{}",
                     [](ControlWindowState& state, const Outcome& outcome) {
                       if (!outcome) return set_status(state, outcome.error());
                       const auto* message = json_member(*outcome, "message");
                       // The server's message is shown by way of swedish_transfer_text; a reply
                       // with no "message", or one that is not a string, still counts as sent and
                       // gives "skickad".
                       set_status(state, message && message->is_string()
                                             ? swedish_transfer_text(message->get<std::string>())
                                             : std::string("skickad"));
                     });
}

bool run_ccli_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kSaveCcliButton: save_ccli_settings(state); break;
    case kSaveCsvButton: download_in_background(state, "/api/ccli/report.csv", "ccli-rapport.csv"); break;
    case kSubmitReportButton: submit_ccli_report(state); break;
    case kOpenCcliSiteButton:
      // A failure to start the browser is not reported here.
      (void)state.open_target(std::string(kCcliReportingUrl));
      break;
    default: return false;
  }
  return true;
}

// "Sal".
bool run_hall_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kSaveThemeButton: save_theme(state); break;
    case kSetAlertButton:
      post_view(state, "/api/alert", text_body(trimmed_control_text(state, kAlertEdit)), kHallText, format_hall_view);
      break;
    case kChordsUpButton: transpose_chords(state, 1); break;
    case kChordsDownButton: transpose_chords(state, -1); break;
    default: return false;
  }
  return true;
}

// "Backup".
void save_backup(ControlWindowState& state) {
  // The work function gets the endpoint and not the window state, so the target path is settled
  // beforehand in its capture. What it has to show is returned as a second function, which does
  // get the state.
  run_in_background(state, "hämtar backupen …",
                    [target = backup_target_path(state)](const ControlEndpoint& api) -> ShowResult {
                      // Starts out as the success text and is overwritten by a failure, so one
                      // text reaches the label: the path saved to, the download's error or the
                      // write's. Nothing is written when the download failed.
                      std::string text = "sparade " + target.string();
                      auto download = control_download(api, "/api/backup");
                      if (!download) {
                        text = download.error();
                      } else if (auto failed = write_download(target, download->bytes)) {
                        text = *failed;
                      }
                      return [text](ControlWindowState& state) { set_status(state, text); };
                    });
}

void restore_backup(ControlWindowState& state) {
  auto bytes = file_step(state, kBackupFileEdit, "Återställ backup", "Backup\0*.zinxbak\0Alla filer\0*.*\0"s);
  if (!bytes) return;
  // Asked once the file has been read and before anything is sent, so cancelling the file step
  // brings no question and a no leaves the server untouched. When confirm_dialog is not set, the
  // restore goes ahead without asking.
  if (state.confirm_dialog && !state.confirm_dialog("Återställ backup", std::string(kRestoreConfirmText))) {
    return set_status(state, "ingen backup återställdes");
  }
  // A restore replaces the running order too: the service tab waits for it.
  upload_in_background(
      state, "/api/backup", "backup.zinxbak", std::move(*bytes),
      unless_refused(kRestoreBackupButton,
                     [](ControlWindowState& state, const Outcome& outcome) {
                       // What the restore replaced, as the server names it.
                       std::string parts;
                       const auto* restored = json_member(*outcome, "restored");
                       // A missing or non-array "restored" becomes an empty array, so the loop
                       // adds nothing. One arm of the conditional is a temporary, so the result is
                       // a value of its own, which the loop keeps alive until it ends.
                       for (const auto& part : restored && restored->is_array() ? *restored : nlohmann::json::array()) {
                         if (!part.is_string()) continue;
                         // The first part brings the colon and later ones a comma: "a" and "b"
                         // give ": a, b". With no parts the status text ends without a stray
                         // colon.
                         parts += (parts.empty() ? ": " : ", ") + part.get<std::string>();
                       }
                       set_status(state, "backupen återställd" + parts);
                     }),
      true);
}

bool run_backup_command(ControlWindowState& state, std::int32_t id) {
  switch (id) {
    case kSaveBackupButton: save_backup(state); break;
    case kRestoreBackupButton: restore_backup(state); break;
    default: return false;
  }
  return true;
}

// Each group runs the commands of its tab; no id belongs to two groups, and an id that is no
// command runs nothing.
void run_command(ControlWindowState& state, std::int32_t id) {
  // The list compiles only while its functions share one signature, so a new group must take the
  // state and an id and return bool. The walk ends at the first true; an id that a group's switch
  // lacks falls through to the groups after it.
  for (const auto run_group : {run_service_command, run_library_command, run_bible_command, run_mixer_command,
                               run_stream_command, run_ndi_command, run_obs_and_record_command,
                               run_translation_command, run_ccli_command, run_hall_command, run_backup_command}) {
    if (run_group(state, id)) return;
  }
}

}  // namespace

}  // namespace zx::window
