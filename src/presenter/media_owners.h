#pragma once
// Who owns the files of the media folder, and when a running order's files go.
//
// A file belongs to what names it. The running order names the files of its media table (by media
// id) and the files its slides name by their own names ("/media/bild.jpg"); the theme names its
// picture; every other file of the folder is the library's (what the operator put there, what a
// restore wrote) and is never removed here. What a running order stored (MediaFile::stored) is
// its own: when the order is replaced, those files pass to the new one as earlier media
// (Presenter::earlier_media) and go as soon as nothing names them. What is removable is worked out
// from what names files, never from the map of the last import.
//
// The running order's own files are written down beside them, in the media folder's hidden
// record kOrderMediaRecord, so a restart knows them: the next start with a package takes over the
// files whose bytes it carries again instead of writing copies, and removes the rest that nothing
// names. Every function that takes a Presenter runs with its owner's lock held.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json/record.h"
#include "core/result.h"
#include "presenter/presenter.h"
#include "services/backup.h"

namespace zx::presenter {

// The record of the running order's own files, in the media folder (hidden: never listed, never
// backed up, never restored).
inline constexpr std::string_view kOrderMediaRecord = ".zintrax-korschema.json";

// One file of the record: its name in the media folder, its display name, and its media id when
// the running order that wrote the record showed it (empty for an earlier order's file).
struct RecordedMediaFile {
  std::string file;
  std::string name;
  std::string id;

  bool operator==(const RecordedMediaFile&) const = default;
};

struct OrderMediaRecord {
  std::vector<RecordedMediaFile> files;

  bool operator==(const OrderMediaRecord&) const = default;
};

inline auto json_record(json::Tag<RecordedMediaFile>) {
  using R = RecordedMediaFile;
  return json::record<R>(json::required("file", &R::file), json::defaulted("name", &R::name),
                         json::defaulted_omitted("id", &R::id));
}

inline auto json_record(json::Tag<OrderMediaRecord>) {
  return json::record<OrderMediaRecord>(json::defaulted("files", &OrderMediaRecord::files));
}

// The record of `media_dir`. Entries whose file is not one plain name (a hand-made record naming
// "../x") and repeated files are left out; a missing or unreadable record is an empty one.
std::vector<RecordedMediaFile> read_order_media_record(const std::filesystem::path& media_dir);

// Writes the record of the running order: its stored files (with their ids), then its earlier
// media. Nothing for a presenter that owns its folder (a temporary one, gone with it). Failure: the
// system's text, also written to the diagnostics log (the files stay; a restart then counts them
// as the library's).
Result<void, std::string> save_order_media_record(const Presenter& presenter);

// The recorded files as earlier media of `presenter`, less those its table holds as its own (a
// start that took them over): what the last run's running order stored.
void take_up_recorded_media(Presenter& presenter, const std::vector<RecordedMediaFile>& recorded);

// The recorded files as paths in `media_dir`, for build_presenter to take over.
std::vector<std::filesystem::path> recorded_media_paths(const std::filesystem::path& media_dir,
                                                        const std::vector<RecordedMediaFile>& recorded);

// The files (lexically normal paths) the running order names: every file of its media table and
// every file a slide source names as the "/media/" route serves it (resolve_media_address), and
// the files `addresses` name the same way (the theme's picture).
std::unordered_set<std::string> media_files_named(const Presenter& presenter,
                                                  const std::vector<std::string>& addresses);

// The files a restore must not take the place of: those named (media_files_named) and the
// running order's own, earlier media included.
std::unordered_set<std::string> media_files_kept_from_restore(const Presenter& presenter,
                                                              const std::vector<std::string>& addresses);

// The files of the media folder's record (read_order_media_record) as lexically normal paths: what
// a restore must not take the place of when no running order is live.
std::unordered_set<std::string> recorded_media_files(const std::filesystem::path& media_dir);

// Gives every media file of a restore whose place in `data_dir` is one of `kept` (lexically normal
// paths) the first free name beside it ("bild-2.jpg", up to "bild-999.jpg": no file of the folder,
// of `kept` or of the archive has it), so a restored file never takes the place of a file the
// running order stores or shows; the restored file is the library's under its new name. Failure:
// "ingen ledig plats för «<path>» ur säkerhetskopian i mediamappen".
Result<void, std::string> keep_restored_media_apart(services::BackupContents& contents,
                                                    const std::filesystem::path& data_dir,
                                                    const std::unordered_set<std::string>& kept);

// `now` replaces `replaced`: what `replaced` stored and its earlier media become `now`'s earlier
// media, less the files `now` holds as its own.
void pass_on_earlier_media(Presenter& now, const Presenter& replaced);

// The earlier media that nothing names (media_files_named with `addresses`).
std::vector<std::filesystem::path> unnamed_earlier_media(const Presenter& presenter,
                                                         const std::vector<std::string>& addresses);

// The earlier media that nothing names, set aside under the lock: each goes from its name to a
// hidden temporary beside it (a rename, as quick whatever its size), they are forgotten and the
// record is written. From then on nothing can name them; the caller removes what is given back
// (remove_media_files) after the lock. One that cannot be set aside stays earlier media.
std::vector<std::filesystem::path> set_aside_unnamed_media(Presenter& presenter,
                                                           const std::vector<std::string>& addresses);

// Removes the files (regular files only: what lies there as something else stays). Needs no lock.
// Gives how many went.
std::size_t remove_media_files(const std::vector<std::filesystem::path>& files);

// Drops the earlier media whose files are gone and writes the record (save_order_media_record).
void forget_removed_media(Presenter& presenter);

// set_aside_unnamed_media and remove_media_files at once, for callers that hold the lock
// throughout (the start-up). Gives how many files went.
std::size_t release_unnamed_media(Presenter& presenter, const std::vector<std::string>& addresses);

// The theme's picture as the file it shows, so it cannot come to mean another file later: a media
// id ("/media/m3") becomes "/media/" and the name of the file the running order holds under it
// ("/media/m3.jpg"); an id it does not hold, or one whose file does not lie directly in the media
// folder, gives no picture (empty). Any other address is given back as it is.
std::string picture_by_file_name(const Presenter& presenter, std::string_view url);

// The same for a theme stored by an earlier run, whose ids were those of the running order that
// wrote the record.
std::string picture_by_recorded_file(std::string_view url, const std::vector<RecordedMediaFile>& recorded);

}  // namespace zx::presenter
