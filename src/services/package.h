#pragma once
// The service package ".zinxz": one zip file with the service, a film range per slide and the
// media files the slides show, recognised by its contents, never by its name.
//
// Entries, in this order: the manifest "gudstjanst.json" (a PackageFile as pretty JSON),
// "LASMIG.txt" (the read-me), then one entry per media file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "services/package_paths.h"
#include "services/service.h"
#include "services/service_error.h"

namespace zx {
class ZipEntry;
class ZipReader;
}  // namespace zx

namespace zx::services {

inline constexpr std::string_view kPackageFormat = "zintrax.package.v1";
inline constexpr std::string_view kManifestName = "gudstjanst.json";

// Every read of a package or backup decompresses at most this many bytes in all (1 GiB).
inline constexpr std::uint64_t kUnpackBudget = 1073741824;
// A package or backup holds at most this many entries (folders count).
inline constexpr std::uint64_t kMostArchiveEntries = 50000;
// What an archive may make on disk besides its files: a path of at most this many parts (the
// file's name included), and at most this many folders in all. Real media folders stay far below.
inline constexpr std::size_t kDeepestArchivePath = 32;
inline constexpr std::size_t kMostArchiveFolders = 5000;

// The largest file an archive may carry that is read into memory whole (a service file, a
// manifest, a settings file): no real one comes near it (8 MiB).
inline constexpr std::uint64_t kLargestSmallEntry = 8 * 1024 * 1024;

// A large media file is larger than this (4 MiB). With a spool folder every file but a settings
// file waits on disk, whatever its size; tests use this to show it for large ones too.
inline constexpr std::uint64_t kSpoolAbove = 4 * 1024 * 1024;

// The most media files a package may carry, counted from its directory before anything is
// inflated: one per slide of the largest running order (kMostRunningOrderSlides).
inline constexpr std::size_t kMostPackageMedia = 5000;

// The film range of one slide in whole seconds; neither field set is the empty clip.
struct PackageClip {
  std::optional<std::uint32_t> start;
  std::optional<std::uint32_t> end;

  bool operator==(const PackageClip&) const = default;
};

// One file carried in a package or a backup.
struct PackedFile {
  std::string path;   // relative, parts separated by "/"
  std::string bytes;  // the whole file, unless it waits in `spooled`
  std::filesystem::path spooled{};  // set when the content was inflated into this file instead

  bool operator==(const PackedFile&) const = default;
};

// A service as a package carries it.
struct ServicePackage {
  Service service;
  std::vector<PackageClip> clips;  // one per slide, in slide order over all items
  std::vector<PackedFile> media;   // in the order they are written
  // Media files the package carried that no slide shows: read_package leaves them packed.
  std::size_t media_left_out = 0;

  bool operator==(const ServicePackage&) const = default;
};

// The manifest record.
struct PackageFile {
  std::string format;
  std::string title;
  std::vector<ServiceItem> items;
  std::vector<PackageClip> clips;

  bool operator==(const PackageFile&) const = default;
};

// The manifest as pretty JSON: "format", "title", "items", "clips" in this order.
std::string serialize_package_file(const PackageFile& file);
// Reads a manifest (no byte-order mark; the caller skips those). Failure: Json.
Result<PackageFile, ServiceError> parse_package_file_json(std::string_view text);

// The Swedish text of a failure to read or unpack a package, and of one to write it. A file of it
// that could not be read or written (a broken entry, a full disk) is told as the package's, never
// as a service file's: "kunde inte packa upp paketet: " or "kunde inte skriva paketet: " and the
// reason; every other failure as display_text tells it.
std::string package_read_error_text(const ServiceError& error);
std::string package_write_error_text(const ServiceError& error);

// True when the bytes are a zip archive holding an entry named "gudstjanst.json" in any folder.
// Never fails.
bool is_package_zip(std::string_view bytes);

// The package as zip bytes. A media path that does not sanitise fails the whole call.
Result<std::string, ServiceError> write_package(const ServicePackage& package);

// Reads a package (or a zip holding a plain service file) within the unpack budget. The clips
// are fitted to the number of slides; media paths are returned as stored (backslashes turned
// into "/"); only ".." is refused here. The service file is read first, within
// kLargestSmallEntry; then only the media files a slide shows (match_slide_sources) are inflated, the
// others counted in media_left_out. More than kMostPackageMedia media entries: "paketet
// innehåller för många mediefiler (max 5000)". `budget` is the unpack budget; only tests pass
// another. With `spool_folder` (an empty private folder of the caller's), every media file is
// inflated into a file there (PackedFile::spooled), one chunk in memory at a time; without one
// (tests, small tools) into memory.
Result<ServicePackage, ServiceError> read_package(std::string_view bytes,
                                                  std::uint64_t budget = kUnpackBudget,
                                                  const std::filesystem::path& spool_folder = {});

// The sources of the items' slides, backslashes turned into "/".
std::unordered_set<std::string> slide_source_keys(const std::vector<ServiceItem>& items);
// The packed file each of `keys` (slide_source_keys) shows, as an index into `media_paths` (the
// packed files' paths in archive order, backslashes turned into "/"): the last file whose path is
// the key exactly; when there is none, the last whose file name, or "media/" and its file name, is
// the key. A key that names no packed file is left out. So each packed name is one file, and
// "media/a.jpg" shows media/a.jpg even when other/a.jpg comes later.
std::unordered_map<std::string, std::size_t> match_slide_sources(const std::unordered_set<std::string>& keys,
                                                                 const std::vector<std::string>& media_paths);

// read_package for a package on disk.
Result<ServicePackage, ServiceError> read_package_file(const std::filesystem::path& package,
                                                       const std::filesystem::path& spool_folder = {},
                                                       std::uint64_t budget = kUnpackBudget);

// read_package_file with no media file inflated: each shown media file is named with no content
// (a caller that only asks what the package holds), media_left_out as read_package counts it.
Result<ServicePackage, ServiceError> read_package_file_outline(const std::filesystem::path& package);

// Unpacks into `folder` (created when missing): "gudstjanst.json" as a service file, the media
// files at their sanitised paths and "LASMIG.txt". Nothing is written unless the whole package
// reads and every media path sanitises; each file is inflated straight into a temporary file
// beside it (one chunk in memory) and renamed over it, the service file last; links inside the
// folder are never followed. Gives the service file's path.
Result<std::filesystem::path, ServiceError> unpack_package_to_folder(
    std::string_view bytes, const std::filesystem::path& folder,
    std::uint64_t budget = kUnpackBudget);

// A media file for writing a package from disk: the path in the package and the file to read.
struct PackedFileSource {
  std::string path;
  std::filesystem::path file;
};

// Writes a package straight into `target` (through a temporary file beside it and a rename),
// reading each media file while compressing it, so memory stays small whatever the media.
Result<void, ServiceError> write_package_file(const Service& service,
                                              const std::vector<PackageClip>& clips,
                                              const std::vector<PackedFileSource>& media,
                                              const std::filesystem::path& target);

// What repack_package_file wrote.
struct RepackedPackage {
  std::size_t items = 0;
  std::size_t media = 0;
};

// A package on disk written again into `target` through write_package_file: each media entry is
// inflated (within the unpack budget, as read_package does) straight into a file in `work` (an
// empty private folder of the caller's) and packed from there, one chunk in memory. Clips and media paths come through
// as read_package gives them.
Result<RepackedPackage, ServiceError> repack_package_file(const std::filesystem::path& package,
                                                          const std::filesystem::path& work,
                                                          const std::filesystem::path& target,
                                                          std::uint64_t budget = kUnpackBudget);

// The service (title and items) of a package on disk, from its manifest alone; no media entry is
// inflated.
Result<Service, ServiceError> read_package_file_service(const std::filesystem::path& package);

// True when the file is a zip archive holding "gudstjanst.json" in any folder and no backup
// manifest (a backup is refused by the loader, never repacked). Reads only the archive's
// directory. Never fails.
bool is_package_zip_file(const std::filesystem::path& file);

// unpack_package_to_folder for a package on disk. Both inflate each media entry once to check it
// and again to write it, so nothing is written unless the whole package reads.
Result<std::filesystem::path, ServiceError> unpack_package_file_to_folder(
    const std::filesystem::path& package, const std::filesystem::path& folder,
    std::uint64_t budget = kUnpackBudget);

// inflate_entry_within_budget's counterpart for large entries: the bytes go to `file` (created
// new, mode 0600, never through a link) in chunks, so memory stays small; the same caps and
// messages. A failure removes the partial file.
Result<void, ServiceError> inflate_entry_to_file(ZipEntry& entry, std::uint64_t& remaining,
                                                 const std::filesystem::path& file);

// Refuses an archive from its central directory alone, before anything is inflated: more than
// kMostArchiveEntries entries, a path or folders past check_archive_paths, or entries (read-mes
// aside, which no reader inflates) that declare more than `budget` bytes in all (the budget
// message). With `media_readmes_read` (backups), a read-me in the media folder is a file like any
// other and counts.
Result<void, ServiceError> check_declared_sizes(const ZipReader& reader, std::uint64_t budget,
                                                bool media_readmes_read = false);

// Refuses entry names (parts separated by slashes or backslashes) that would make more on disk than an
// archive may: a path of more than kDeepestArchivePath parts, or more than kMostArchiveFolders
// different folders above the files. Counts names only: nothing is read or written.
Result<void, ServiceError> check_archive_paths(const std::vector<std::string>& names);

// read_entry_within_budget for a file that is read into memory whole: refused with
// `too_large` from its declared size before anything is inflated, and again as soon as it
// inflates past `cap`, so neither an honest nor a lying header costs more than `cap`.
Result<std::string, ServiceError> read_small_entry(ZipEntry& entry, std::uint64_t& remaining,
                                                   const std::string& too_large,
                                                   std::uint64_t cap = kLargestSmallEntry);

// The text of a file of an archive that is too large to be read: "«<name>» i <archive> är för
// stor (max 8 MB)".
std::string small_entry_too_large(std::string_view name, std::string_view archive);

// The entry's bytes, reading at most `remaining` + 1 and lowering `remaining` by what was read.
// More than `remaining`: the budget message. Corrupt data, a wrong checksum or more data than the
// entry declares: Io; what lies past the declared size is counted, never kept, so memory stays
// within what the entry declares.
Result<std::string, ServiceError> read_entry_within_budget(ZipEntry& entry,
                                                           std::uint64_t& remaining);

}  // namespace zx::services
