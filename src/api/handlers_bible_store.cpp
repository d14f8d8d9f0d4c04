/*
 * Keeps the stored bibles: inspects and imports uploaded files, deletes, restores and edits
 * bibles, and lists their backups. The changing operations hold the bible_store lock from looking
 * up the bible until the loaded list is updated, so two of them cannot act on the same stale view.
 * Disk comes first: a failed backup or write returns before the list changes. Loaded modules are
 * shared and constant, so an edit publishes a new module and readers keep the old one. Replies
 * borrow from a module handle that outlives the lock, and the library overview is built after the
 * lock is released.
 */
#include "api/handlers_bible_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "api/bible_list.h"
#include "api/bible_list_edits.h"
#include "api/library_overview.h"
#include "api/request_reading.h"
#include "api/zintra_upload.h"
#include "bibles/import.h"
#include "bibles/imported_bible.h"
#include "bibles/module_file.h"
#include "bibles/module_query.h"
#include "core/io_error.h"
#include "core/json/record.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/utc_time.h"
#include "http/spooled_body.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;
using bibles::BibleModule;
using http::ApiResponse;

// The refusal of operations that cannot do without a data folder; require_bibles_dir turns it into
// a 400 reply.
constexpr std::string_view kNeedDataFolder = "starta med --data ./voved-data så bibeln sparas i kyrkans mapp";
constexpr std::string_view kNoDataFolder = "ingen datamapp";
constexpr std::string_view kBibleMissing = "bibeln finns inte";

// The view points into the given optional, so that object must outlive the record it is put in.
std::optional<std::string_view> store_borrowed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The loaded bible an inspected file repeats.
struct DuplicateBible {
  // Both views point into the loaded module, which the inspect handler keeps alive through its
  // handle.
  std::string_view id;
  std::string_view name;
};

auto json_record(json::Tag<DuplicateBible>) {
  using R = DuplicateBible;
  return json::sorted_record<R>(json::required("id", &R::id), json::required("name", &R::name));
}

// The inspect reply, keys written in byte order, borrowing from the report it stands for.
struct InspectReply {
  std::optional<std::string_view> abbreviation;
  std::size_t books = 0;
  std::size_t canonical_books = 0;
  std::optional<std::string_view> copyright;
  // Set only when a loaded bible agrees with the file on name, language and verse count.
  std::optional<DuplicateBible> duplicate;
  std::span<const std::string> extra_books;
  std::string_view format;
  std::string_view format_label;
  std::optional<std::string_view> language;
  std::string_view name;
  std::size_t verses = 0;
  std::span<const std::string> warnings;
};

auto json_record(json::Tag<InspectReply>) {
  using R = InspectReply;
  return json::sorted_record<R>(json::optional("abbreviation", &R::abbreviation), json::required("books", &R::books),
                                json::required("canonical_books", &R::canonical_books),
                                json::optional("copyright", &R::copyright), json::optional("duplicate", &R::duplicate),
                                json::required("extra_books", &R::extra_books), json::required("format", &R::format),
                                json::required("format_label", &R::format_label),
                                json::optional("language", &R::language), json::required("name", &R::name),
                                json::required("verses", &R::verses), json::required("warnings", &R::warnings));
}

// A bible as the import and restore replies name it, borrowing from its module.
struct BibleSummary {
  // The views stay valid only as long as the module does. The import and restore handlers
  // therefore keep a handle to it until their reply is written.
  std::optional<std::string_view> abbreviation;
  std::optional<std::string_view> copyright;
  std::string_view id;
  std::optional<std::string_view> lang;
  std::string_view name;
  std::size_t verses = 0;
  bool visa_upphovsratt = false;
};

auto json_record(json::Tag<BibleSummary>) {
  using R = BibleSummary;
  return json::sorted_record<R>(
      json::optional("abbreviation", &R::abbreviation), json::optional("copyright", &R::copyright),
      json::required("id", &R::id), json::optional("lang", &R::lang), json::required("name", &R::name),
      json::required("verses", &R::verses), json::required("visa_upphovsratt", &R::visa_upphovsratt));
}

BibleSummary bible_summary(const BibleModule& module) {
  return BibleSummary{store_borrowed(module.abbreviation),
                      store_borrowed(module.copyright),
                      module.id,
                      store_borrowed(module.lang),
                      module.name,
                      module.verses.size(),
                      bibles::make_copyright_line(module).has_value()};
}

// The store's replies: the overview with the members of one operation, all keys in byte order.
struct OverviewAfterBibleImport : LibraryOverview {
  std::optional<std::string> backup;  // the copy of the module a replacing import replaced
  BibleSummary imported;
  bool replaced = false;
  // What the parser remarked on while reading the file, passed on although the import succeeded.
  std::vector<std::string> warnings;
};

// The overview's fields and the import's own end up side by side in one object. An import that
// replaced nothing has no backup, and that key is then left out.
auto json_record(json::Tag<OverviewAfterBibleImport>) {
  using O = OverviewAfterBibleImport;
  return json::sorted_record<O>(json::fields_of<LibraryOverview>(), json::optional_omitted("backup", &O::backup),
                                json::required("imported", &O::imported), json::required("replaced", &O::replaced),
                                json::required("warnings", &O::warnings));
}

// Both members own their text, so this reply does not depend on the removed module staying alive.
struct OverviewAfterBibleDelete : LibraryOverview {
  std::optional<std::string> backup;  // none without a data folder
  std::string deleted;                // the deleted bible's name
};

auto json_record(json::Tag<OverviewAfterBibleDelete>) {
  using O = OverviewAfterBibleDelete;
  return json::sorted_record<O>(json::fields_of<LibraryOverview>(), json::optional("backup", &O::backup),
                                json::required("deleted", &O::deleted));
}

struct OverviewAfterBibleRestore : LibraryOverview {
  BibleSummary restored;
};

auto json_record(json::Tag<OverviewAfterBibleRestore>) {
  using O = OverviewAfterBibleRestore;
  return json::sorted_record<O>(json::fields_of<LibraryOverview>(), json::required("restored", &O::restored));
}

// The reply with the overview as it is now, built after the store is let go.
template <class Reply>
ApiResponse overview_reply(const SharedPresenter& presenter, const BroadcastContext& context, Reply& reply) {
  // Assigns just the base part, so the members the operation filled in earlier are kept. Reply has
  // to derive from LibraryOverview for the cast to compile.
  static_cast<LibraryOverview&>(reply) = library_overview(presenter, context);
  return bible_written_response(200, json::write_record(reply));
}

// One listed backup: its file name and what the module in it holds.
struct BackupEntry {
  // Borrowed from the vector of names in handle_bible_backups, which must neither change nor go
  // away before the list is written.
  std::string_view file;
  std::optional<std::string> lang;
  std::string name;
  std::size_t verses = 0;
};

auto json_record(json::Tag<BackupEntry>) {
  using R = BackupEntry;
  return json::sorted_record<R>(json::required("file", &R::file), json::optional("lang", &R::lang),
                                json::required("name", &R::name), json::required("verses", &R::verses));
}

struct BackupList {
  std::vector<BackupEntry> backups;
};

auto json_record(json::Tag<BackupList>) {
  return json::sorted_record<BackupList>(json::required("backups", &BackupList::backups));
}

// The refusal of an import that repeats a loaded bible without "replace".
struct ImportConflict {
  // Lets the client tell this conflict from other errors and offer to import again with "replace";
  // existing_id names the bible that would be replaced.
  bool duplicate = true;
  std::string error;
  std::string_view existing_id;
};

auto json_record(json::Tag<ImportConflict>) {
  using R = ImportConflict;
  return json::record<R>(json::required("duplicate", &R::duplicate), json::required("error", &R::error),
                         json::required("existing_id", &R::existing_id));
}

// "20240317T093005".
std::string backup_stamp(std::int64_t seconds) {
  const auto t = utc_from_unix(seconds);
  // Each part is padded to a fixed width, so comparing two stamps as text also compares them in
  // time. There are no colons, which some file systems refuse in names.
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Asks whether a name is taken, not whether it leads to a file. A plain fs::exists would follow a
// dangling link and report the name as free.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);  // a link counts, wherever it points
  return !ec && fs::exists(status);
}

// Returns a copy of the handle, so the module can still be read after the lock is released, and
// even after it has left the list. Null when no loaded bible has the id.
std::shared_ptr<const BibleModule> find_loaded(const BroadcastContext& context, std::string_view id) {
  auto loaded = context.bibles.lock();
  for (const auto& module : *loaded) {
    if (module->id == id) return module;
  }
  return nullptr;
}

// The one test for "the same bible" used by inspect, import and restore: it compares name,
// language and number of verses, never the id.
std::shared_ptr<const BibleModule> find_same_loaded(const BroadcastContext& context, std::string_view name,
                                                    const std::optional<std::string>& lang, std::size_t verses) {
  auto loaded = context.bibles.lock();
  for (const auto& module : *loaded) {
    if (bibles::is_same_module(*module, name, lang, verses)) return module;
  }
  return nullptr;
}

// The module made ready to share: its lookup tables made now, so no request pays for them.
std::shared_ptr<const BibleModule> shareable(BibleModule module) {
  auto shared = std::make_shared<const BibleModule>(std::move(module));
  bibles::prepare_module_index(*shared);
  return shared;
}

// The most characters of a bible's name or copyright that the operator gives.
constexpr std::size_t kLongestBibleText = 200;

// The name and copyright a request gives a bible keep to the one rule of stored texts.
std::optional<std::string> bible_name_refusal(std::string_view query) {
  // A parameter that was not given is not checked. The first refusal is returned, and an empty
  // result means that both texts are acceptable.
  if (const auto name = query_param(query, "name")) {
    if (auto refused = stored_text_refusal(*name, "bibelns namn", kLongestBibleText)) return refused;
  }
  if (const auto copyright = query_param(query, "copyright")) {
    if (auto refused = stored_text_refusal(*copyright, "upphovsrätten", kLongestBibleText)) return refused;
  }
  return std::nullopt;
}

Result<void, std::string> make_folder(const fs::path& folder) {
  std::error_code ec;
  // The error code is what counts: create_directories also returns false when the folder already
  // exists, which is no failure here.
  fs::create_directories(folder, ec);
  if (ec) return fail(swedish_reason(IoError{ec}));
  return {};
}

}  // namespace

// The failure is a finished reply, so callers can return it as it is. The folder is only named
// here; make_folder creates it before something is written.
Result<fs::path, ApiResponse> require_bibles_dir(const BroadcastContext& context) {
  const auto data = configured_data_folder(context);
  if (!data) return fail(http::error_response(400, kNeedDataFolder));
  return *data / "bibles";
}

std::optional<fs::path> bible_backup_dir(const BroadcastContext& context) {
  const auto data = configured_data_folder(context);
  if (!data) return std::nullopt;
  return *data / "bibles" / "backup";
}

// Chooses what the operator reads for each kind of error. For Xml and Message the cause itself is
// the text, while the file and database kinds get a fixed sentence.
std::string bible_upload_error_text(const bibles::BibleError& error) {
  using Kind = bibles::BibleError::Kind;
  switch (error.kind) {
    case Kind::Io: return "filen gick inte att läsa";
    case Kind::Json: return "filen ser ut som JSON men går inte att läsa som bibel";
    case Kind::Xml:
    case Kind::Message: return error.cause;
    case Kind::BadReference:
    case Kind::UnknownBook: return bibles::format_bible_error(error);
    case Kind::Sqlite: return "databasfilen går inte att läsa som en Zintra-bibel";
  }
  // Reached for a value that matches no case. The switch has no default, so compilers that check
  // enum switches can point out a kind added later.
  return bibles::format_bible_error(error);
}

// The disk is asked as well as the loaded list, so a file that was never loaded still blocks its
// id and is not overwritten. An id that cannot form a file path counts as free here; the callers
// make the path themselves afterwards and refuse it then.
bool bible_id_taken(const BroadcastContext& context, const fs::path& bibles_dir, std::string_view id) {
  if (find_loaded(context, id)) return true;
  const auto file = bibles::module_file_path(bibles_dir, id);
  return file && path_exists(*file);
}

// Counts from 2: with "bibel" and "bibel-2" taken, the result is "bibel-3". The answer holds only
// while the caller keeps the bible_store lock until the file is written and the bible is listed;
// otherwise two requests could be given the same id.
std::string unique_bible_id(const BroadcastContext& context, const fs::path& bibles_dir, std::string_view base) {
  if (!bible_id_taken(context, bibles_dir, base)) return std::string(base);
  for (std::uint64_t n = 2;; ++n) {
    auto id = std::string(base) + "-" + std::to_string(n);
    if (!bible_id_taken(context, bibles_dir, id)) return id;
  }
}

// A second backup of one bible within the same second gets a number: "bibel-20240317T093005.json"
// is followed by "bibel-20240317T093005-2.json". The clock is read again on each try and comes in
// as a parameter, so a caller can supply a fixed time.
std::string bible_backup_name(const fs::path& folder, std::string_view id, const std::function<std::int64_t()>& now) {
  auto name = std::string(id) + "-" + backup_stamp(now()) + ".json";
  for (std::uint64_t n = 2; path_exists(folder / name); ++n) {
    name = std::string(id) + "-" + backup_stamp(now()) + "-" + std::to_string(n) + ".json";
  }
  return name;
}

// Writes the module as it is in memory rather than copying its file, so it works even if that file
// has disappeared. Returns the bare file name, which is what the restore request's "file" expects.
// On failure the callers stop before changing the bible.
Result<std::string, std::string> back_up_bible_file(const BroadcastContext& context, const BibleModule& module) {
  const auto folder = bible_backup_dir(context);
  if (!folder) return fail(std::string(kNoDataFolder));
  // The id becomes part of a file name: only an id that is one safe name can.
  if (auto checked = bibles::module_file_path(*folder, module.id); !checked) {
    return fail(bibles::format_bible_error(checked.error()));
  }
  // The backup folder is made on first use; an existing one is no error.
  if (auto made = make_folder(*folder); !made) return fail(made.error());
  const auto name = bible_backup_name(*folder, module.id, read_unix_seconds);
  if (auto written = bibles::write_bible_module(module, *folder / name); !written) {
    return fail(bibles::format_bible_error(written.error()));
  }
  return name;
}

// A null duplicate means that no loaded bible matches. The returned text is complete in itself, so
// the report and the module need to live only during this call.
std::string write_bible_inspect_reply(const bibles::BibleImportReport& report, const BibleModule* duplicate) {
  InspectReply reply{.abbreviation = store_borrowed(report.abbreviation),
                     .books = report.books,
                     .canonical_books = report.canonical_books,
                     .copyright = store_borrowed(report.copyright),
                     .duplicate = std::nullopt,
                     .extra_books = report.extra_books,
                     .format = report.format,
                     .format_label = report.format_label,
                     .language = store_borrowed(report.language),
                     .name = report.name,
                     .verses = report.verses,
                     .warnings = report.warnings};
  if (duplicate) reply.duplicate = DuplicateBible{duplicate->id, duplicate->name};
  return json::write_record(reply);
}

// Reads the upload and reports on it without storing anything. The duplicate it finds is true only
// for this moment, so the import looks for one again under the store lock.
ApiResponse handle_bible_inspect(const BroadcastContext& context, const Upload& upload) {
  // A spooled upload is read from its file on disk, any other from memory. The bytes are passed as
  // a view and stay in the upload, whereas the import moves them out.
  auto imported = upload.spooled ? bibles::import_bible_file_at(upload.spooled->content_path(), upload.file_name)
                                 : bibles::import_bible_file(std::string_view(upload.bytes), upload.file_name);
  if (!imported) return http::error_response(400, bible_upload_error_text(imported.error()));
  const auto report = bibles::describe_import(*imported);
  // Held in a named handle because the reply borrows the duplicate's id and name from it.
  const auto same = find_same_loaded(context, report.name, report.language, report.verses);
  return bible_written_response(200, write_bible_inspect_reply(report, same.get()));
}

// Imports in four stages: sort out database uploads, parse the file, decide under the lock whether
// the bible is new, refused or replacing, then write and list it. The route must have set
// call.upload, which is dereferenced unchecked.
ApiResponse handle_bible_import(BodyCall& call) {
  const auto& context = call.context;
  auto& upload = *call.upload;
  const bool database = upload.spooled ? bibles::zip_file_contains_database(upload.spooled->content_path())
                                       : bibles::zip_contains_database(upload.bytes);
  if (database) {
    // The Zintra import takes the whole upload; the bible options of the query are not its own.
    return handle_library_zintra(call.presenter, context, upload);
  }
  // Checked before the parsing, so a server without a data folder or a request with a refused name
  // does not pay for reading a whole bible.
  const auto dir = require_bibles_dir(context);
  if (!dir) return dir.error();
  if (auto refused = bible_name_refusal(call.query)) return http::error_response(400, *refused);

  // Read and parsed before the store is locked; a file the server kept on disk is read from there.
  auto imported = upload.spooled ? bibles::import_bible_file_at(upload.spooled->content_path(), upload.file_name)
                                 : bibles::import_bible_file(std::move(upload.bytes), upload.file_name);
  if (!imported) return http::error_response(400, bible_upload_error_text(imported.error()));
  // Copied now, because the next step moves the imported bible away.
  auto warnings = imported->warnings;
  bibles::BibleImportOptions options{
      query_param(call.query, "name"), query_param(call.query, "lang"), query_param(call.query, "copyright"),
      query_flag(call.query, "visa_upphovsratt") || query_flag(call.query, "show_copyright")};
  // Applied before the search for a duplicate, so the name and language from the query decide
  // whether the bible counts as already loaded.
  auto module = bibles::apply_import_options(std::move(*imported), std::move(options));
  if (module.verses.empty()) return http::error_response(400, "hittade inga verser i filen");
  const bool replace = query_flag(call.query, "replace");

  OverviewAfterBibleImport reply;
  // Declared outside the locked scope, since overview_reply reads the summary's views after that
  // scope has ended.
  std::shared_ptr<const BibleModule> stored;  // what the reply's summary borrows from
  {
    // Held from the duplicate check to the listing. Without it, two imports of one file could both
    // find no duplicate and both be stored.
    std::lock_guard store(*context.bible_store);
    const auto existing = find_same_loaded(context, module.name, module.lang, module.verses.size());
    if (!existing) {
      // A new bible never takes over another's id: a clash in id alone gives it a numbered one.
      module.id = unique_bible_id(context, *dir, module.id);
    } else if (!replace) {
      ImportConflict conflict{true,
                              "Bibeln «" + existing->name +
                                  "» finns redan (samma namn, språk och antal verser). Välj «Ersätt» om du vill "
                                  "importera den igen.",
                              existing->id};
      // Returns before anything is written; the record's borrowed id is safe to use because
      // existing still holds the module.
      return bible_written_response(409, json::write_record(conflict));
    } else {
      // The replacement keeps the old id, so a saved selection, which holds ids, still points to
      // this bible.
      module.id = existing->id;
      // Without a copy of the old module it would be overwritten for good: nothing is changed.
      auto copied = back_up_bible_file(context, *existing);
      if (!copied) {
        return http::error_response(500, "kunde inte säkerhetskopiera den gamla bibeln, så inget ersattes: " +
                                             copied.error());
      }
      reply.backup = std::move(*copied);
    }
    if (auto made = make_folder(*dir); !made) {
      return http::error_response(400, "kunde inte skapa bibelmappen: " + made.error());
    }
    // The file is written before the loaded list is changed, so a failed write leaves the list
    // showing the old state.
    const auto file = bibles::module_file_path(*dir, module.id);
    if (!file) return http::error_response(400, "kunde inte spara bibeln: " + bibles::format_bible_error(file.error()));
    if (auto written = bibles::write_bible_module(module, *file); !written) {
      return http::error_response(400, "kunde inte spara bibeln: " + bibles::format_bible_error(written.error()));
    }
    reply.replaced = existing != nullptr;
    reply.warnings = std::move(warnings);
    // module is moved from here on; later steps have to use stored.
    stored = shareable(std::move(module));
    reply.imported = bible_summary(*stored);
    upsert_loaded_bible(context, stored);
  }
  // The bible is already stored and listed here, so a failure concerns the selection alone, and
  // the message says that the import itself was done.
  if (auto kept = keep_shown_bibles(context); !kept) {
    return http::error_response(500, "bibeln importerades, men valet av biblar kunde inte sparas: " + kept.error());
  }
  return overview_reply(call.presenter, context, reply);
}

// Removes in a fixed order: backup, file, loaded list, selection. A failure in the first two
// returns with the bible still listed. Without a data folder there is no file to copy or remove,
// and the bible leaves memory only.
ApiResponse handle_bible_delete(const SharedPresenter& presenter, const BroadcastContext& context,
                                std::string_view query) {
  const auto id = query_param(query, "id");
  if (!id || is_blank(*id)) return http::error_response(400, "ange vilken bibel som ska tas bort");

  OverviewAfterBibleDelete reply;
  {
    std::lock_guard store(*context.bible_store);
    // This handle keeps the module alive after it has been taken off the list, so its name can
    // still be read for the reply.
    const auto module = find_loaded(context, *id);
    if (!module) return http::error_response(404, kBibleMissing);
    if (const auto data = configured_data_folder(context)) {
      auto copied = back_up_bible_file(context, *module);
      if (!copied) {
        return http::error_response(500, "kunde inte säkerhetskopiera före borttagning, så inget togs bort: " +
                                             copied.error());
      }
      reply.backup = std::move(*copied);
      if (const auto file = bibles::module_file_path(*data / "bibles", *id)) {
        std::error_code ec;
        fs::remove(*file, ec);
        // A file that is already gone counts as removed; other errors stop the deletion, and the
        // backup just made stays in its folder.
        if (ec && ec != std::errc::no_such_file_or_directory) {
          return http::error_response(500, "kunde inte ta bort filen: " + swedish_reason(IoError{ec}));
        }
      }
    }
    {
      // The list and the selection are locked one after the other in scopes of their own, never
      // both at once.
      auto loaded = context.bibles.lock();
      remove_bible_module(*loaded, *id);
    }
    {
      auto selection = context.bible_selection.lock();
      remove_selected_bible(*selection, *id);
    }
    reply.deleted = module->name;
  }
  if (auto saved = save_bible_display(context); !saved) return http::error_response(500, saved.error());
  return overview_reply(presenter, context, reply);
}

ApiResponse handle_bible_backups(const BroadcastContext& context) {
  BackupList list;
  // Declared outside the block because the list entries borrow their file names from it until the
  // reply is written.
  std::vector<std::string> names;
  if (const auto folder = bible_backup_dir(context)) {
    names = list_bible_backups(*folder);
    // Descending by name, so among the backups of one id the later stamps come first.
    std::sort(names.begin(), names.end(), std::greater<>());
    for (const auto& name : names) {
      // Each backup is loaded in full to learn its name and verse count. One that cannot be read
      // is left out of the list and does not fail the request.
      if (auto module = bibles::load_bible_module(*folder / name)) {
        list.backups.push_back({name, std::move(module->lang), std::move(module->name), module->verses.size()});
      }
    }
  }
  return bible_written_response(200, json::write_record(list));
}

// Brings a backup back as a loaded bible and then removes the backup file, so the same copy is not
// offered again.
ApiResponse handle_bible_restore(const SharedPresenter& presenter, const BroadcastContext& context,
                                 std::string_view query) {
  const auto dir = require_bibles_dir(context);
  if (!dir) return dir.error();
  const auto folder = bible_backup_dir(context);
  if (!folder) return http::error_response(400, kNoDataFolder);

  std::string name;
  if (auto asked = query_param(query, "file"); asked && !is_blank(*asked)) {
    name = std::move(*asked);
  } else {
    const auto names = list_bible_backups(*folder);
    if (names.empty()) return http::error_response(404, "det finns ingen borttagen bibel att ångra");
    name = *std::max_element(names.begin(), names.end());
  }
  // The name is joined to the folder, read and later removed, so it has to pass both checks first,
  // whether it came from the request or from the listing.
  if (!is_safe_backup_name(name) || !safe_component(name)) return http::error_response(400, "ogiltigt filnamn");
  const auto backup_file = *folder / name;
  auto module = bibles::load_bible_module(backup_file);
  if (!module) return http::error_response(404, "säkerhetskopian finns inte eller går inte att läsa");

  OverviewAfterBibleRestore reply;
  std::shared_ptr<const BibleModule> stored;  // what the reply's summary borrows from
  {
    std::lock_guard store(*context.bible_store);
    // A copy made by a replacing import usually matches the bible that replaced it, so it is
    // refused until that bible is deleted or changed.
    if (find_same_loaded(context, module->name, module->lang, module->verses.size())) {
      return http::error_response(409, "den bibeln finns redan i listan");
    }
    // The old id may have been given to another bible since the backup was made; this one then
    // gets a numbered id.
    module->id = unique_bible_id(context, *dir, module->id);
    const auto file = bibles::module_file_path(*dir, module->id);
    if (!file) return http::error_response(400, "kunde inte spara bibeln: " + bibles::format_bible_error(file.error()));
    if (auto made = make_folder(*dir); !made) return http::error_response(500, made.error());
    // The restored file is written before the backup is removed, so a failure here leaves the
    // backup in place for another try.
    if (auto written = bibles::write_bible_module(*module, *file); !written) {
      return http::error_response(500, "kunde inte spara bibeln: " + bibles::format_bible_error(written.error()));
    }
    stored = shareable(std::move(*module));
    reply.restored = bible_summary(*stored);
    upsert_loaded_bible(context, stored);
    std::error_code ignored;  // a backup left behind is only listed again
    fs::remove(backup_file, ignored);
  }
  if (auto kept = keep_shown_bibles(context); !kept) {
    return http::error_response(500, "bibeln återställdes, men valet av biblar kunde inte sparas: " + kept.error());
  }
  return overview_reply(presenter, context, reply);
}

// Changes only the fields the query names. Every refusal comes before the file is written, so a
// request with one bad value changes nothing.
ApiResponse handle_bible_update(const SharedPresenter& presenter, const BroadcastContext& context,
                                std::string_view query) {
  const auto dir = require_bibles_dir(context);
  if (!dir) return dir.error();
  const auto id = query_param(query, "id");
  if (!id || is_blank(*id)) return http::error_response(400, "ange vilken bibel som ska ändras");
  {
    std::lock_guard store(*context.bible_store);
    const auto loaded = find_loaded(context, *id);
    if (!loaded) return http::error_response(404, kBibleMissing);
    // A copy, because the loaded module is constant and may be in use by other requests. They keep
    // reading the old one until they finish; later requests get the new handle.
    BibleModule module = *loaded;

    if (auto refused = bible_name_refusal(query)) return http::error_response(400, *refused);
    if (const auto name = query_param(query, "name")) {
      // Runs of white space are collapsed before the test, so a name of nothing but spaces is
      // refused too.
      auto words = bibles::collapse_white_space(*name);
      if (words.empty()) return http::error_response(400, "namnet får inte vara tomt");
      module.name = std::move(words);
    }
    if (const auto lang = query_param(query, "lang")) {
      // A blank value removes the language, whereas an unknown one is refused. Leaving the
      // parameter out keeps the old language.
      if (is_blank(*lang)) {
        module.lang.reset();
      } else {
        auto code = bibles::normalize_language(*lang);
        if (!code) return http::error_response(400, "okänt språk");
        module.lang = std::move(code);
      }
    }
    if (const auto copyright = query_param(query, "copyright")) module.copyright = trimmed_nonempty(*copyright);
    // The presence test separates "not given", which keeps the flag, from a value that turns it
    // off.
    if (query_param(query, "visa_upphovsratt")) module.show_copyright = query_flag(query, "visa_upphovsratt");

    if (auto made = make_folder(*dir); !made) return http::error_response(500, made.error());
    // The id is not changed by an edit, so this is the bible's own file and the write replaces its
    // content.
    const auto file = bibles::module_file_path(*dir, module.id);
    if (!file) {
      return http::error_response(400, "kunde inte spara ändringen: " + bibles::format_bible_error(file.error()));
    }
    if (auto written = bibles::write_bible_module(module, *file); !written) {
      return http::error_response(500, "kunde inte spara ändringen: " + bibles::format_bible_error(written.error()));
    }
    // Published last, after the write has succeeded, with the lookup tables already made for the
    // new copy.
    upsert_loaded_bible(context, shareable(std::move(module)));
  }
  return handle_library(presenter, context);
}

// Both upload routes count on a BodyCall whose upload is set.
ApiResponse bible_inspect_route(BodyCall& call) { return handle_bible_inspect(call.context, *call.upload); }
ApiResponse bible_import_route(BodyCall& call) { return handle_bible_import(call); }

// A recognised Zintra upload goes straight to its own import. The rest go to handle_bible_import,
// which looks into a zip once more for a database and may still hand it over.
ApiResponse import_bible_upload(BodyCall& call) {
  const auto& upload = *call.upload;
  if (!is_zintra_upload(upload)) return handle_bible_import(call);
  return handle_library_zintra(call.presenter, call.context, upload);
}
ApiResponse bible_delete_route(RouteCall& call) { return handle_bible_delete(call.presenter, call.context, call.query); }
ApiResponse bible_backups_route(RouteCall& call) { return handle_bible_backups(call.context); }
ApiResponse bible_restore_route(RouteCall& call) {
  return handle_bible_restore(call.presenter, call.context, call.query);
}
ApiResponse bible_update_route(RouteCall& call) { return handle_bible_update(call.presenter, call.context, call.query); }

}  // namespace zx::api
