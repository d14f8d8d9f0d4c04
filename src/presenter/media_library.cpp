/*
 * Turns names and ids from requests into files below the media folder, and lists, saves and adds
 * those files. A listing is one walk that is counted, sorted and then filtered, so the counts
 * cover the whole library whatever the search. An upload fills a temporary first and gets its name
 * in a second step. Adding a film, sound or picture enters it in the presenter's media table under
 * a new "m" number, while other files become slides without an entry. Picture names, library ids,
 * subtitle files and links met in the walk all pass is_library_file.
 */
#include "presenter/media_library.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/json/record.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "presenter/order_package.h"
#include "presenter/subtitles.h"
#include "services/dropped_file.h"
#include "services/file_kind.h"

namespace zx::presenter {
namespace fs = std::filesystem;

namespace {

// empty_counts starts each of these at zero, so a kind without files still shows as 0;
// count_media_kinds passes over an entry whose kind is not among them.
constexpr std::string_view kKindNames[] = {"audio", "custom", "image", "presentation", "video"};
constexpr std::string_view kBadLibraryPath = "ogiltig filsökväg i biblioteket";
constexpr std::string_view kNotInLibrary = "filen finns inte i biblioteket";
constexpr std::string_view kNoFileName = "filnamnet saknas";

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Names the library never lists, nor anything below them.
bool is_excluded_name(std::string_view name) {
  // The first name must match whole, so "fore-aterstallning.mp4" stays listed, while the dot and
  // the endings match names of any length. All comparisons mind the case.
  return name == "fore-aterstallning" || name.starts_with('.') || name.ends_with(".zinxbak") ||
         name.ends_with(".zinxz") || name.ends_with(".sqlite");
}

LibraryCounts empty_counts() {
  LibraryCounts counts;
  for (std::string_view kind : kKindNames) counts.emplace(kind, 0);
  return counts;
}

// The media folder as the walk starts from it and as stored media paths are compared with it.
fs::path library_root(const Presenter& presenter) { return presenter.media_dir.lexically_normal(); }

// Reads at most `cap` + 1 bytes of a file, so a larger file shows as larger without being read
// whole. The system's error when it cannot be opened or read.
Result<std::string, IoError> read_capped(const fs::path& file, std::uint64_t cap) {
  std::ifstream in(file, std::ios::binary);
  // errno may still be 0 after a failed open, and an error code of 0 would read as success, so EIO
  // stands in.
  if (!in) return fail(io_error_from_errno(errno != 0 ? errno : EIO));
  std::string bytes;
  char chunk[1 << 16];
  // Reads 64 KiB at a time until the file ends or more than `cap` bytes are held. With a cap of 2
  // MiB, 32 full chunks hold exactly the cap, so a 33rd read tells whether there is more; the
  // resize below then trims the overshoot to cap + 1, and callers test size() > cap.
  while (bytes.size() <= cap) {
    in.read(chunk, sizeof chunk);
    // A last, short read sets the fail state too, so its bytes are taken before the stream is
    // tested.
    const std::streamsize got = in.gcount();
    if (got > 0) bytes.append(chunk, static_cast<std::size_t>(got));
    if (!in) break;
  }
  // Plain end of file also ends the loop; bad() is what tells a read error from it.
  if (in.bad()) return fail(io_error_from_errno(EIO));
  if (bytes.size() > cap + 1) bytes.resize(cap + 1);
  return bytes;
}

// is_regular_file follows links, so a link is judged by its target and is_within then has to
// refuse one that leads out. A missing file gives false through the error code instead of an
// exception.
bool is_library_file(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && is_within(root, path);
}

// The subtitle file lying beside a media file, as a track; none when no candidate passes.
std::optional<SubtitleTrack> side_car_subtitles(const fs::path& root, const fs::path& media, std::uint64_t revision) {
  // The first candidate that passes wins, in this order. One that is missing, too large,
  // unreadable or without a usable track only moves the search on, so a "tom.srt" without cues
  // gives way to "tom.VTT".
  for (std::string_view ext : {"srt", "vtt", "SRT", "VTT"}) {
    fs::path candidate = media;
    candidate.replace_extension(ext);
    if (!is_library_file(root, candidate)) continue;
    std::error_code ec;
    // Asking the size first passes over a large file without opening it; the check after
    // read_capped covers a file that has grown in between.
    const std::uintmax_t size = fs::file_size(candidate, ec);
    if (ec || size > kMaxSubtitleBytes) continue;
    auto bytes = read_capped(candidate, kMaxSubtitleBytes);
    if (!bytes || bytes->size() > kMaxSubtitleBytes) continue;
    auto vtt = load_subtitles(*bytes);
    if (!vtt) continue;
    const std::string name = candidate.filename().native();
    // A name on disk can be bytes that are not UTF-8; the track then gets a fixed name in its
    // place.
    return SubtitleTrack{std::move(*vtt), is_valid_utf8(name) ? name : std::string("undertext"), revision};
  }
  return std::nullopt;
}

// The extension of a name as it has it, for the refusal text; "?" when none or not text.
std::string extension_as_given(std::string_view file_name) {
  auto base = final_component(file_name, true);
  if (!base) return "?";
  const std::size_t dot = base->rfind('.');
  // A dot in first place starts a hidden name, not an extension: ".dold" gives "?", "virus.EXE"
  // gives "EXE".
  if (dot == std::string_view::npos || dot == 0 || !is_valid_utf8(base->substr(dot + 1))) return "?";
  return std::string(base->substr(dot + 1));
}

}  // namespace

// The name's text is checked first and the file system asked last. The content type comes from the
// extension alone; the file itself is not opened.
std::optional<MediaImage> resolve_media_image(const Presenter& presenter, std::string_view name) {
  if (name.empty() || name.size() > 180) return std::nullopt;
  // ".." is refused anywhere in the name, not just as a whole component, so "a..png" gives none
  // even when such a file exists.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  // Goes by character, not by byte: the control character U+0085 is the two bytes C2 85. An
  // invalid step returns before its length is used.
  for (std::size_t pos = 0; pos < name.size();) {
    const Utf8Step step = next_utf8(name, pos);
    if (!step.valid || is_control(step.scalar) || is_white_space(step.scalar)) return std::nullopt;
    pos += step.length;
  }
  const std::string lower = ascii_lower(name);
  std::string_view type;
  if (lower.ends_with(".png")) {
    type = "image/png";
  } else if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) {
    type = "image/jpeg";
  } else if (lower.ends_with(".gif")) {
    type = "image/gif";
  } else if (lower.ends_with(".webp")) {
    type = "image/webp";
  } else {
    return std::nullopt;
  }
  auto relative = safe_relative_path(name);
  if (!relative) return std::nullopt;
  fs::path path = presenter.media_dir / *relative;
  if (!is_library_file(presenter.media_dir, path)) return std::nullopt;
  return MediaImage{std::string(type), std::move(path)};
}

std::optional<MediaImage> resolve_media_address(const Presenter& presenter, std::string_view address) {
  constexpr std::string_view kPrefix = "/media/";
  if (!address.starts_with(kPrefix)) return std::nullopt;
  while (address.starts_with(kPrefix)) address.remove_prefix(kPrefix.size());
  // "/media//media/m1" has become "m1" by now, while "/media/media/m1" has become "media/m1" and
  // is refused for its slash.
  if (address.empty() || address.find_first_of("/\\") != std::string_view::npos ||
      address.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  // The prefix is put back because media_id_from_url takes a whole address. A table hit is
  // returned as stored, without a look at whether the file still exists.
  if (auto id = media_id_from_url(std::string(kPrefix) + std::string(address))) {
    if (const auto it = presenter.media.find(*id); it != presenter.media.end()) {
      return MediaImage{it->second.content_type, it->second.path};
    }
  }
  // Otherwise a picture lying in the media folder under its own name.
  return resolve_media_image(presenter, address);
}

std::vector<LibraryMediaEntry> walk_library_media(const Presenter& presenter) {
  const fs::path root = library_root(presenter);
  // Keys are normalised like the root, so a stored "media/./x.mp3" meets the walk's "media/x.mp3".
  // emplace keeps the first name given for a path, so presenter.media goes before earlier_media.
  // The values point into the presenter, which must not change during the walk.
  std::unordered_map<std::string, const std::string*> display_names;
  for (const auto& [id, file] : presenter.media) {
    display_names.emplace(file.path.lexically_normal().native(), &file.name);
  }
  for (const auto& file : presenter.earlier_media) {
    display_names.emplace(file.path.lexically_normal().native(), &file.name);
  }

  std::vector<LibraryMediaEntry> entries;
  std::error_code ec;
  // Without follow_directory_symlink the walk does not enter folder links, so a link back to the
  // media folder cannot send it round. A missing root sets `ec` and gives an empty list.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return entries;
  const std::string& root_text = root.native();
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    // A failed step ends the walk, and the entries gathered so far are still returned.
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const fs::path& path = entry.path();
    // Kept apart from the iterator's `ec`, so that one entry that cannot be examined is skipped
    // without ending the walk.
    std::error_code entry_ec;
    const bool link = entry.is_symlink(entry_ec);
    if (entry_ec) continue;
    // is_directory follows links, so `link` is tested first. A link to a folder then goes on to
    // is_library_file and falls there, being no regular file.
    const bool folder = !link && entry.is_directory(entry_ec);
    const std::string& full = path.native();
    const std::string name = decode_utf8_lossy(std::string_view(full).substr(full.rfind('/') + 1));
    if (is_excluded_name(name)) {
      // Skipping the entry alone would still let the iterator enter the folder; recursion must be
      // called off before the next increment.
      if (folder) it.disable_recursion_pending();
      continue;
    }
    if (folder) continue;  // the iterator walks into it next
    // A link may point outside the root and needs the full test; a plain entry was reached through
    // real folders only.
    const bool regular = link ? is_library_file(root, path) : entry.is_regular_file(entry_ec);
    if (!regular) continue;

    std::string filename = name;
    if (auto known = display_names.find(path.native()); known != display_names.end()) filename = *known->second;
    auto kind = services::kind_name_for_file(filename);
    // The display name decides the kind, and the name on disk is asked when the display name has
    // none, so a stored "m3.mp4" shown under a name without extension can still be listed.
    if (!kind) kind = services::kind_name_for_file(name);
    if (!kind) continue;

    std::string_view relative = path.native();
    if (relative.starts_with(root_text)) {
      relative.remove_prefix(root_text.size());
      while (relative.starts_with('/')) relative.remove_prefix(1);
    }
    std::string id = decode_utf8_lossy(relative);
    std::replace(id.begin(), id.end(), '\\', '/');
    // add_library_media refuses an id with "..", so such a file is left out rather than listed as
    // a hit that cannot be added.
    if (id.find("..") != std::string::npos) continue;
    std::string title = services::extract_file_name(filename);
    entries.push_back(LibraryMediaEntry{std::move(id), std::move(title), std::move(filename), std::string(*kind)});
  }
  return entries;
}

// Sorts a list of indices by prepared keys, so each title is lower-cased once and not in every
// comparison.
void sort_media_by_name(std::vector<LibraryMediaEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(to_lower(entry.title));
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // std::string compares bytes as unsigned char: UTF-8 byte order, a prefix first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<LibraryMediaEntry> sorted;
  sorted.reserve(entries.size());
  // Each index occurs once in `order`, so no entry is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

std::vector<LibraryMediaEntry> filter_library_media(const std::vector<LibraryMediaEntry>& entries,
                                                    std::optional<std::string_view> kind, std::string_view query,
                                                    std::size_t limit, std::size_t* matched) {
  std::vector<LibraryMediaEntry> kept;
  std::size_t found = 0;
  for (const auto& entry : entries) {
    // Without `matched` the loop can stop at the limit; with it the rest is still gone through for
    // the count, though no more entries are kept.
    if (kept.size() >= limit && matched == nullptr) break;
    if (kind && entry.kind != *kind) continue;
    // Only the entry's side is lower-cased here, so a capital letter in `query` would match
    // nothing.
    if (!query.empty() && to_lower(entry.title).find(query) == std::string::npos &&
        to_lower(entry.filename).find(query) == std::string::npos) {
      continue;
    }
    ++found;
    if (kept.size() < limit) kept.push_back(entry);
  }
  if (matched != nullptr) *matched = found;
  return kept;
}

LibraryCounts count_media_kinds(const std::vector<LibraryMediaEntry>& entries) {
  LibraryCounts counts = empty_counts();
  for (const auto& entry : entries) {
    if (auto found = counts.find(entry.kind); found != counts.end()) ++found->second;
  }
  return counts;
}

LibraryListing list_library_media(const Presenter& presenter, std::optional<std::string_view> kind,
                                  std::string_view query) {
  std::vector<LibraryMediaEntry> entries = walk_library_media(presenter);
  LibraryListing listing;
  listing.counts = count_media_kinds(entries);
  // Must come before the filter, which keeps the first entries it meets: otherwise the 80 hits
  // would be the first of the walk, not of the titles.
  sort_media_by_name(entries);
  listing.hits =
      filter_library_media(entries, kind, to_lower(trim_white_space(query)), kLibraryListingLimit, &listing.total);
  return listing;
}

std::vector<LibraryMediaEntry> scan_library_media(const Presenter& presenter, std::optional<std::string_view> kind,
                                                  std::string_view query) {
  return list_library_media(presenter, kind, query).hits;
}

LibraryCounts count_library_media(const Presenter& presenter) {
  return count_media_kinds(walk_library_media(presenter));
}

Result<LibraryUpload, std::string> prepare_library_upload(const fs::path& media_dir, std::string_view file_name,
                                                          const LibraryUploadWriter& write) {
  const std::optional<std::string> extension = services::file_extension(file_name);
  // Subtitle files have no kind of their own in the listing but are let in here, since
  // side_car_subtitles looks for them beside a film.
  const bool subtitle = extension && (*extension == "srt" || *extension == "vtt");
  const auto kind = services::kind_name_for_file(file_name);
  if (!subtitle && !kind) return fail("kan inte lägga ." + extension_as_given(file_name) + " i biblioteket");

  // A folder that could not be made is not reported here; creating the temporary in it fails
  // instead and gives the system's text.
  std::error_code ignored;
  fs::create_directories(media_dir, ignored);

  const auto last = final_component(file_name, true);
  // A name given but not kept (too long, a hidden control, a leading dot) is named with what is
  // wrong with it; "filnamnet saknas" only where no name was given, or no text.
  if (!last || !is_valid_utf8(*last)) return fail(std::string(kNoFileName));
  if (auto refused = file_name_refusal(*last)) return fail(std::move(*refused));
  LibraryUpload upload;
  upload.media_dir = media_dir;
  upload.base = std::string(*last);
  const std::size_t dot = upload.base.rfind('.');
  // The split is at the last dot, so "a.b.mp3" gives "a.b" and ".mp3" and a number lands before
  // the extension: "a.b-2.mp3".
  const bool has_ext = dot != std::string::npos && dot > 0;
  upload.stem = has_ext ? upload.base.substr(0, dot) : upload.base;
  upload.ext = has_ext ? upload.base.substr(dot) : std::string();
  // `kind` holds a value whenever `subtitle` is false, because of the refusal at the top.
  upload.kind = subtitle ? std::string("subtitle") : std::string(*kind);

  // Written whole beside the folder's files first, then given the first free name: a cut upload
  // never lies in the library under a name of its own.
  auto temp = TempFileBeside::create(media_dir / upload.base);
  if (!temp) return fail(display_text(temp.error()));
  if (auto written = write(*temp); !written) return fail(std::move(written.error()));
  // On disk before the caller takes the presenter's lock to name it: forcing a film of hundreds
  // of MiB to disk took slide control half a second.
  if (auto synced = temp->sync(); !synced) return fail(display_text(synced.error()));
  upload.temp = std::move(*temp);
  return upload;
}

Result<LibraryMediaEntry, std::string> place_library_upload(LibraryUpload& upload) {
  // A placed upload has had its temporary reset, so a second call with the same upload ends here.
  if (!upload.temp) return fail(std::string("kunde inte spara filen med unikt namn"));
  std::string saved;
  // The attempt itself tells whether a name is taken: looking first would leave a gap for another
  // upload to take it. Only file_exists moves on to the next number; any other error ends the
  // search with its own text.
  for (int i = 1; i <= 999 && saved.empty(); ++i) {
    const std::string candidate = i == 1 ? upload.base : upload.stem + "-" + std::to_string(i) + upload.ext;
    auto placed = upload.temp->place_new(upload.media_dir / candidate);
    if (placed) {
      saved = candidate;
    } else if (placed.error().code != std::make_error_code(std::errc::file_exists)) {
      return fail(display_text(placed.error()));
    }
  }
  if (saved.empty()) return fail(std::string("kunde inte spara filen med unikt namn"));
  upload.temp.reset();
  std::string title = services::extract_file_name(saved);
  // The id equals the file name because uploads lie at the top of the folder.
  return LibraryMediaEntry{saved, std::move(title), saved, upload.kind};
}

Result<LibraryMediaEntry, std::string> save_library_file(Presenter& presenter, std::string_view file_name,
                                                         std::string_view bytes) {
  // The lambda holds only a view of `bytes`; it is called before prepare_library_upload returns,
  // while the caller's buffer is still there.
  auto upload = prepare_library_upload(presenter.media_dir, file_name, [bytes](TempFileBeside& temp) -> Result<void, std::string> {
    if (auto written = temp.write(bytes); !written) return fail(display_text(written.error()));
    return {};
  });
  if (!upload) return fail(std::move(upload.error()));
  return place_library_upload(*upload);
}

Result<PresenterSnapshot, std::string> add_library_media(Presenter& presenter, std::string_view library_id) {
  std::string norm(library_id);
  std::replace(norm.begin(), norm.end(), '\\', '/');
  // A colon refuses drive forms such as "C:x.mp4". A NUL is refused because system calls end a
  // path there: "a.mp4" followed by NUL would open "a.mp4".
  if (norm.find("..") != std::string::npos || norm.starts_with('/') || norm.find(':') != std::string::npos ||
      norm.find('\0') != std::string::npos) {
    return fail(std::string(kBadLibraryPath));
  }
  std::string joined;
  // Joins the non-empty parts with single slashes: "film//dop.webm" becomes "film/dop.webm". An
  // empty id runs one round, adds nothing and gets the refusal below.
  for (std::size_t start = 0; start <= norm.size();) {
    std::size_t slash = norm.find('/', start);
    if (slash == std::string::npos) slash = norm.size();
    if (slash > start) {
      if (!joined.empty()) joined += '/';
      joined.append(norm, start, slash - start);
    }
    start = slash + 1;
  }
  if (joined.empty()) return fail(std::string("tom filsökväg i biblioteket"));
  auto relative = safe_relative_path(joined);
  if (!relative) return fail(std::string(kBadLibraryPath));
  const fs::path path = presenter.media_dir / *relative;
  if (!is_library_file(presenter.media_dir, path)) return fail(std::string(kNotInLibrary));

  const std::string file_part = path.filename().native();
  const std::string name = is_valid_utf8(file_part) ? file_part : relative->native();
  const services::DropKind drop_kind = services::file_kind_by_extension(name);
  const bool media_kind = drop_kind == services::DropKind::Video || drop_kind == services::DropKind::Audio ||
                          drop_kind == services::DropKind::Image;

  // A film, sound or picture is shown from where it lies, so its bytes are not needed: only its
  // size and readability are checked. Everything else is read (within the conversion's limit).
  std::string bytes;
  if (media_kind) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return fail(display_text(IoError{ec}));
    if (size > services::kMaxDroppedFileBytes) {
      return fail("filen är större än " + std::to_string(services::kMaxDroppedFileBytes >> 20) + " MB");
    }
    // Opened only so that an unreadable file is refused now and not first when it is shown.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return fail(display_text(io_error_from_errno(errno != 0 ? errno : EIO)));
  } else {
    auto read = read_capped(path, services::kMaxDroppedFileBytes);
    if (!read) return fail(display_text(read.error()));
    bytes = std::move(*read);
  }
  // For a film, sound or picture `bytes` is empty here, so the name is all the conversion has to
  // go by.
  auto converted = services::convert_dropped_file(name, bytes);
  if (!converted) return fail(display_text(converted.error()));

  if (!converted->media) return append_dropped_slides(presenter, std::move(*converted), std::nullopt);

  // The presenter is first changed here, after the conversion has succeeded. The number is used up
  // even if appending the slides then fails.
  const std::string id = "m" + std::to_string(presenter.next_media_number++);
  MediaFile file{std::string(services::guess_mime_type(name)), path, name, std::nullopt};
  // The track is made with the next revision, but the counter moves only when a track was found.
  if (auto track = side_car_subtitles(presenter.media_dir, path, presenter.subtitle_revision + 1)) {
    ++presenter.subtitle_revision;
    file.subtitle = std::move(*track);
  }
  presenter.media[id] = std::move(file);
  // The file is already in the table, and its address goes along as the last argument.
  converted->media.reset();
  return append_dropped_slides(presenter, std::move(*converted), "/media/" + id);
}

// The order of the members here is the order of the written bytes, which the tests compare
// exactly.
auto json_record(json::Tag<LibraryMediaEntry>) {
  using E = LibraryMediaEntry;
  return json::record<E>(json::required("id", &E::id), json::required("title", &E::title),
                         json::required("filename", &E::filename), json::required("kind", &E::kind));
}

std::string serialize_library_media_entry(const LibraryMediaEntry& entry) { return json::write_record(entry); }

}  // namespace zx::presenter
