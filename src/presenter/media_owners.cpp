/*
 * Tracks which files of the media folder a running order put there, so they can go once nothing
 * uses them. The list lives in Presenter::earlier_media and in a JSON record on disk:
 * take_up_recorded_media brings what was read from the record into memory, and
 * save_order_media_record writes the state back. When an order is replaced, pass_on_earlier_media
 * has to run before set_aside_unnamed_media, which looks only at earlier media, hides the unused
 * files and returns them for remove_media_files. The restore functions use the same path sets to
 * rename incoming files, and the last two functions turn media ids into file names.
 */
#include "presenter/media_owners.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "core/diagnostics.h"
#include "core/io_error.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "presenter/media_library.h"

namespace zx::presenter {
namespace fs = std::filesystem;

namespace {

// A record larger than this is no record of ours (a running order holds at most a few thousand
// files).
constexpr std::uintmax_t kLargestRecord = 8 * 1024 * 1024;

// The key for the path sets here. It works on the text alone, without touching the disk or
// resolving links, so "media/./a.jpg" and "media/a.jpg" become the same key. Both sides of a
// lookup must pass through it, or equal files would count as different.
std::string normal_text(const fs::path& path) { return path.lexically_normal().native(); }

// Whether `path` is a file directly in the media folder (the only place a running order stores).
bool lies_in_folder(const Presenter& presenter, const fs::path& path) {
  return path.parent_path().lexically_normal() == presenter.media_dir.lexically_normal();
}

}  // namespace

// Each failure on the way (not a regular file, too large, unreadable, not UTF-8, not parseable)
// ends in the same empty list, so callers cannot tell a broken record from a missing one.
std::vector<RecordedMediaFile> read_order_media_record(const fs::path& media_dir) {
  const fs::path file = media_dir / kOrderMediaRecord;
  std::error_code ec;
  // symlink_status does not follow links, so a link lying under the record's name is turned down
  // rather than read through.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return {};
  const std::uintmax_t size = fs::file_size(file, ec);
  // The size is checked before the text is read, so an oversized file is never loaded into memory.
  if (ec || size > kLargestRecord) return {};
  std::string text;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
  } catch (const std::exception&) {
    return {};
  }
  if (!is_valid_utf8(text)) return {};
  auto record = json::read_record<OrderMediaRecord>(text);
  if (!record) return {};
  std::vector<RecordedMediaFile> kept;
  std::unordered_set<std::string> seen;
  for (auto& entry : record->files) {
    // One plain name of this folder, never a path that leads elsewhere, nor the record itself.
    if (!safe_file_name(entry.file) || entry.file.starts_with('.')) continue;
    // insert reports false for a name already seen, so the first entry of a repeated file wins,
    // with its name and id.
    if (!seen.insert(entry.file).second) continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

Result<void, std::string> save_order_media_record(const Presenter& presenter) {
  if (presenter.owns_media_dir) return {};
  OrderMediaRecord record;
  std::unordered_set<std::string> seen;
  // Pointers into the presenter's table, to sort without copying the entries; they hold because
  // the table is not changed in this function.
  std::vector<const std::pair<const std::string, MediaFile>*> own;
  for (const auto& entry : presenter.media) {
    if (entry.second.stored && lies_in_folder(presenter, entry.second.path)) own.push_back(&entry);
  }
  // In a stable order, so the same running order writes the same record.
  std::sort(own.begin(), own.end(), [](const auto* a, const auto* b) { return a->second.path < b->second.path; });
  for (const auto* entry : own) {
    std::string file = entry->second.path.filename().native();
    if (!seen.insert(file).second) continue;
    record.files.push_back(RecordedMediaFile{std::move(file), entry->second.name, entry->first});
  }
  // Earlier media come second, so a file that is also in the table keeps the entry with its id;
  // the ones added here get an empty id.
  for (const auto& earlier : presenter.earlier_media) {
    if (!lies_in_folder(presenter, earlier.path)) continue;
    std::string file = earlier.path.filename().native();
    if (!seen.insert(file).second) continue;
    record.files.push_back(RecordedMediaFile{std::move(file), earlier.name, {}});
  }
  const fs::path target = presenter.media_dir / kOrderMediaRecord;
  std::error_code ec;
  // With nothing to list, no record is created, but one that already lies there is overwritten
  // with an empty list. Otherwise a restart would take up its old names.
  if (record.files.empty() && !fs::exists(fs::symlink_status(target, ec))) return {};
  // The error code is not looked at here; whether saving worked is judged by the result of
  // write_atomic.
  fs::create_directories(presenter.media_dir, ec);
  if (auto written = write_atomic(target, json::write_record(record, json::JsonStyle::Pretty)); !written) {
    // The files stay; the log says what that costs, since no caller can do more.
    const std::string reason = display_text(written.error());
    write_diagnostics("Körschemats filförteckning kunde inte sparas",
                      "«" + decode_utf8_lossy(target.native()) + "»: " + reason +
                          ". Körschemats filer ligger kvar, men efter en omstart räknas de till biblioteket och "
                          "tas inte bort när ett nytt körschema läses in.");
    return fail(reason);
  }
  return {};
}

std::unordered_set<std::string> recorded_media_files(const fs::path& media_dir) {
  std::unordered_set<std::string> files;
  for (const auto& path : recorded_media_paths(media_dir, read_order_media_record(media_dir))) {
    files.insert(normal_text(path));
  }
  return files;
}

// Renames entries of `contents` in place and writes nothing to disk. On failure, the entries
// handled before the failing one keep their new names.
Result<void, std::string> keep_restored_media_apart(services::BackupContents& contents, const fs::path& data_dir,
                                                    const std::unordered_set<std::string>& kept) {
  constexpr std::string_view kMedia = "media/";
  constexpr int kMostNumberedNames = 999;
  // All names of the archive are entered before any renaming. If `kept` holds bild.jpg and the
  // archive carries bild.jpg and bild-2.jpg, the first therefore becomes bild-3.jpg, even when
  // bild-2.jpg comes later in the archive.
  std::unordered_set<std::string> taken = kept;
  for (const auto& file : contents.files) {
    if (file.path.starts_with(kMedia)) taken.insert(normal_text(data_dir / file.path));
  }
  for (auto& file : contents.files) {
    if (!file.path.starts_with(kMedia) || !kept.contains(normal_text(data_dir / file.path))) continue;
    // A slash is always found, since the entry starts with "media/"; a file in a subfolder stays
    // in that subfolder.
    const std::size_t slash = file.path.rfind('/');
    const std::string folder = file.path.substr(0, slash + 1);
    const std::string base = file.path.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    // A dot in first place starts no extension, so ".x" is all stem. Only the last dot counts:
    // "a.tar.gz" becomes "a.tar-2.gz".
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? base.substr(0, dot) : base;
    const std::string ext = has_ext ? base.substr(dot) : std::string();
    std::optional<std::string> free;
    for (int i = 2; i <= kMostNumberedNames && !free; ++i) {
      std::string candidate = folder + stem + "-" + std::to_string(i) + ext;
      const fs::path target = data_dir / candidate;
      std::error_code ec;
      // Only a definite not_found counts as free. A dangling link, or a status that could not be
      // read, makes the name count as occupied.
      if (taken.contains(normal_text(target)) || fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
        continue;
      }
      free = std::move(candidate);
    }
    if (!free) return fail("ingen ledig plats för «" + file.path + "» ur säkerhetskopian i mediamappen");
    // The new name is reserved at once, so a later entry cannot be given it too; this must come
    // before `free` is moved from.
    taken.insert(normal_text(data_dir / *free));
    file.path = std::move(*free);
  }
  return {};
}

// `own` starts with the stored files and the present earlier media and grows with each entry, so
// repeats are dropped and a second call with the same list adds nothing.
void take_up_recorded_media(Presenter& presenter, const std::vector<RecordedMediaFile>& recorded) {
  std::unordered_set<std::string> own;
  for (const auto& [id, file] : presenter.media) {
    if (file.stored) own.insert(normal_text(file.path));
  }
  for (const auto& earlier : presenter.earlier_media) own.insert(normal_text(earlier.path));
  for (const auto& entry : recorded) {
    fs::path path = presenter.media_dir / entry.file;
    if (!own.insert(normal_text(path)).second) continue;
    // An entry without a display name is shown by its file name.
    presenter.earlier_media.push_back(EarlierMediaFile{std::move(path), entry.name.empty() ? entry.file : entry.name});
  }
}

std::vector<fs::path> recorded_media_paths(const fs::path& media_dir, const std::vector<RecordedMediaFile>& recorded) {
  std::vector<fs::path> paths;
  paths.reserve(recorded.size());
  for (const auto& entry : recorded) paths.push_back(media_dir / entry.file);
  return paths;
}

std::unordered_set<std::string> media_files_named(const Presenter& presenter,
                                                  const std::vector<std::string>& addresses) {
  std::unordered_set<std::string> named;
  // The `stored` flag is not asked here, unlike in take_up_recorded_media: a file in the table
  // counts as named whoever put it in the folder.
  for (const auto& [id, file] : presenter.media) named.insert(normal_text(file.path));
  const auto add = [&](std::string_view address) {
    // An address that resolves to no file adds nothing.
    if (auto file = resolve_media_address(presenter, address)) named.insert(normal_text(file->path));
  };
  for (const auto& slide : presenter.slides) {
    if (slide.source) add(*slide.source);
  }
  for (const auto& address : addresses) add(address);
  return named;
}

std::unordered_set<std::string> media_files_kept_from_restore(const Presenter& presenter,
                                                              const std::vector<std::string>& addresses) {
  auto kept = media_files_named(presenter, addresses);
  // Added whether or not something still names them, because these files may still lie in the
  // folder under their names.
  for (const auto& earlier : presenter.earlier_media) kept.insert(normal_text(earlier.path));
  return kept;
}

// Changes only `now` in memory; the record is not written here. A file that `replaced` holds both
// in its table and as earlier media is passed once, under the table's display name.
void pass_on_earlier_media(Presenter& now, const Presenter& replaced) {
  std::unordered_set<std::string> own;
  for (const auto& [id, file] : now.media) {
    if (file.stored) own.insert(normal_text(file.path));
  }
  for (const auto& earlier : now.earlier_media) own.insert(normal_text(earlier.path));
  const auto pass = [&](const fs::path& path, const std::string& name) {
    if (own.insert(normal_text(path)).second) now.earlier_media.push_back(EarlierMediaFile{path, name});
  };
  std::vector<const MediaFile*> stored;
  for (const auto& [id, file] : replaced.media) {
    if (file.stored) stored.push_back(&file);
  }
  // Sorting by path makes the order of the passed files independent of how the table is iterated.
  std::sort(stored.begin(), stored.end(), [](const MediaFile* a, const MediaFile* b) { return a->path < b->path; });
  for (const auto* file : stored) pass(file->path, file->name);
  for (const auto& earlier : replaced.earlier_media) pass(earlier.path, earlier.name);
}

std::vector<fs::path> unnamed_earlier_media(const Presenter& presenter, const std::vector<std::string>& addresses) {
  const auto named = media_files_named(presenter, addresses);
  std::vector<fs::path> unnamed;
  for (const auto& earlier : presenter.earlier_media) {
    if (!named.contains(normal_text(earlier.path))) unnamed.push_back(earlier.path);
  }
  return unnamed;
}

std::vector<fs::path> set_aside_unnamed_media(Presenter& presenter, const std::vector<std::string>& addresses) {
  std::vector<fs::path> aside;
  // The loop runs over a separate list of paths, and earlier_media itself is first changed by
  // forget_removed_media after it.
  for (const auto& path : unnamed_earlier_media(presenter, addresses)) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) continue;
    // A hidden temporary's name: never listed, never backed up, swept at the next start if the
    // program ends before it is removed.
    for (int n = 0; n < 100; ++n) {
      // For example, "bild.jpg" becomes ".bild.jpg.bort0.tmp" in the same folder, then
      // ".bort1.tmp" if that name is taken.
      fs::path hidden = path.parent_path() / ("." + path.filename().native() + ".bort" + std::to_string(n) + ".tmp");
      const int error = rename_no_replace(path, hidden);
      if (error == 0) aside.push_back(std::move(hidden));
      // Only a taken name is worth another number. Success and other errors both end the attempts,
      // and after an error the file keeps its name and stays earlier media.
      if (error != EEXIST) break;
    }
  }
  // Has to follow the renames: it finds out what was set aside by seeing that the old names are
  // gone from the disk.
  forget_removed_media(presenter);
  return aside;
}

std::size_t remove_media_files(const std::vector<fs::path>& files) {
  std::size_t removed = 0;
  for (const auto& path : files) {
    std::error_code ec;
    // Only a regular file: what lies there under the name by now is left alone otherwise.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) continue;
    // A file that is already gone or cannot be removed is not counted, and the loop goes on with
    // the next.
    if (fs::remove(path, ec)) ++removed;
  }
  return removed;
}

void forget_removed_media(Presenter& presenter) {
  // An entry is dropped only when its file is certainly missing; if the status cannot be read, the
  // entry stays, so the file is not lost track of.
  std::erase_if(presenter.earlier_media, [](const EarlierMediaFile& earlier) {
    std::error_code ec;
    return fs::symlink_status(earlier.path, ec).type() == fs::file_type::not_found;
  });
  (void)save_order_media_record(presenter);
}

std::size_t release_unnamed_media(Presenter& presenter, const std::vector<std::string>& addresses) {
  // The record is rewritten without these files before the first of them is deleted.
  return remove_media_files(set_aside_unnamed_media(presenter, addresses));
}

std::string picture_by_file_name(const Presenter& presenter, std::string_view url) {
  const auto id = media_id_from_url(url);
  if (!id) return std::string(url);
  const auto file = presenter.media.find(*id);
  // The address built below carries only a file name, so a file outside the folder's top level
  // could not be expressed by it.
  if (file == presenter.media.end() || !lies_in_folder(presenter, file->second.path)) return {};
  return "/media/" + file->second.path.filename().native();
}

std::string picture_by_recorded_file(std::string_view url, const std::vector<RecordedMediaFile>& recorded) {
  const auto id = media_id_from_url(url);
  if (!id) return std::string(url);
  // The first entry with the id decides; an id that no entry carries gives an empty address.
  for (const auto& entry : recorded) {
    if (entry.id == *id) return "/media/" + entry.file;
  }
  return {};
}

}  // namespace zx::presenter
