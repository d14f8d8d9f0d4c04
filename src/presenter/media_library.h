#pragma once
// The media folder as the church's media library: pictures served by their own names, listing,
// searching and counting its files (every sub-folder), saving uploads into it under unique
// names, and adding a library file to the running order where it lies.
//
// Every function that takes the presenter runs with its owner's lock held. Names from requests
// become paths only through core's path helpers, and only regular files whose resolved path stays
// inside the media folder are served or added; walks never enter folder links.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/write_atomic.h"
#include "presenter/presenter.h"
#include "presenter/snapshot.h"

namespace zx::presenter {

// A listing returns at most this many hits.
inline constexpr std::size_t kLibraryListingLimit = 80;

// One library file.
struct LibraryMediaEntry {
  std::string id;        // the path below the media folder, "/"-separated
  std::string title;     // extract_file_name of the display name
  std::string filename;  // the display name
  std::string kind;      // "custom", "video", "audio", "image", "presentation" ("subtitle" when saved)

  bool operator==(const LibraryMediaEntry&) const = default;
};

// Files per kind: always the keys "audio", "custom", "image", "presentation" and "video".
using LibraryCounts = std::map<std::string, std::uint64_t>;

// A picture lying directly in the media folder, by its own name.
struct MediaImage {
  std::string content_type;
  std::filesystem::path path;

  bool operator==(const MediaImage&) const = default;
};

// The picture `name` names: 1 to 180 bytes, no "/", "\", "..", control or white-space
// character, ending in .png, .jpg, .jpeg, .gif or .webp (any ASCII case), an existing regular
// file inside the media folder. Otherwise none.
std::optional<MediaImage> resolve_media_image(const Presenter& presenter, std::string_view name);

// The file a media address shows, as the "/media/" route serves it: the address begins with
// "/media/" (every such prefix is taken off); a name of ASCII letters, digits, "-" and "_" that
// the media table holds gives that file with its stored content type, any other name the picture
// resolve_media_image finds. A name holding "/", "\" or ".." shows nothing.
std::optional<MediaImage> resolve_media_address(const Presenter& presenter, std::string_view address);

// Every listed file of the library in walk order (no sort, no filter, no limit). Left out: names
// "fore-aterstallning" (with all below), names starting ".", names ending ".zinxbak", ".zinxz",
// ".sqlite", files of no kind, ids holding "..", links to folders, and links to files outside.
std::vector<LibraryMediaEntry> walk_library_media(const Presenter& presenter);

// Stable sort by the full lower-case title, compared byte by byte.
void sort_media_by_name(std::vector<LibraryMediaEntry>& entries);

// The sorted entries of `kind` (any when none) whose lower-case title or filename holds `query`
// (already lower-cased; empty keeps all), at most `limit` of them; `matched`, when given, gets how
// many there are in all.
std::vector<LibraryMediaEntry> filter_library_media(const std::vector<LibraryMediaEntry>& entries,
                                                    std::optional<std::string_view> kind, std::string_view query,
                                                    std::size_t limit, std::size_t* matched = nullptr);

// The counts of the entries' kinds.
LibraryCounts count_media_kinds(const std::vector<LibraryMediaEntry>& entries);

// The first 80 hits of the kind and the query (trimmed and lower-cased here), sorted by title.
std::vector<LibraryMediaEntry> scan_library_media(const Presenter& presenter, std::optional<std::string_view> kind,
                                                  std::string_view query);

// The counts over the whole library (not just the first 80 files).
LibraryCounts count_library_media(const Presenter& presenter);

// The search reply's hits and counts from one walk.
struct LibraryListing {
  std::vector<LibraryMediaEntry> hits;
  LibraryCounts counts;
  std::size_t total = 0;  // the hits there are in all, of which `hits` holds the first
};
LibraryListing list_library_media(const Presenter& presenter, std::optional<std::string_view> kind,
                                  std::string_view query);

// Saves an upload at the top of the media folder under its own final name, or "stem-2.ext" up to
// "stem-999.ext" when taken; the file is created exclusively, so nothing is ever overwritten.
// Failures: "kan inte lägga .<ext> i biblioteket", "filnamnet saknas" (no final name, or one that
// is no UTF-8 text), file_name_refusal's text for a name given but not kept (a hidden control, a
// pile of marks, a leading ".", too long), "kunde inte spara filen med unikt namn", the system's
// text.
Result<LibraryMediaEntry, std::string> save_library_file(Presenter& presenter, std::string_view file_name,
                                                         std::string_view bytes);

// save_library_file in two steps, so a large upload is copied without the presenter's lock:
// prepare_library_upload checks the name and has `write` fill a private temporary beside the
// folder's files (no lock needed: nothing of the presenter is touched); place_library_upload then
// gives it its free name (the rename alone, under the lock). The same failures.
struct LibraryUpload {
  std::filesystem::path media_dir;
  std::string base;  // the name asked for
  std::string stem;
  std::string ext;   // with its ".", or empty
  std::string kind;  // the kind text, "subtitle" for ".srt" and ".vtt"
  std::optional<TempFileBeside> temp;
};
using LibraryUploadWriter = std::function<Result<void, std::string>(TempFileBeside& temp)>;
Result<LibraryUpload, std::string> prepare_library_upload(const std::filesystem::path& media_dir,
                                                          std::string_view file_name,
                                                          const LibraryUploadWriter& write);
Result<LibraryMediaEntry, std::string> place_library_upload(LibraryUpload& upload);

// Adds the library file `library_id` (a path below the media folder, "\" counted as "/") to the
// running order as a new live item, shown from where it lies; a film, sound or picture takes a
// media id and a subtitle file lying beside it (.srt, .vtt, .SRT, .VTT; at most 2 MiB).
// Failures: "ogiltig filsökväg i biblioteket", "tom filsökväg i biblioteket", "filen finns inte i
// biblioteket", the system's text, the conversion's text, "filen gav inga slides".
Result<PresenterSnapshot, std::string> add_library_media(Presenter& presenter, std::string_view library_id);

// One entry as a compact JSON object: "id", "title", "filename", "kind" in this order.
std::string serialize_library_media_entry(const LibraryMediaEntry& entry);

}  // namespace zx::presenter
