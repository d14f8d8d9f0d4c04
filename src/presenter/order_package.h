#pragma once
// The running order in and out as files: a whole service (package, service file or Zintra
// service) replaces it, it goes home as a service package, a dropped file becomes one new item
// that goes live at once, and an image slide's picture can be replaced by an edited copy.
//
// Everything that takes a Presenter runs with its owner's lock held and answers with the new
// snapshot or a Swedish error text; a failure leaves the running order as it was (a media file
// stored before a later step failed stays stored). The export is split so that no file is read
// under the lock: plan_package_export copies what the package needs under it, export_package
// writes the package outside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/temp_dir.h"
#include "presenter/presenter.h"
#include "presenter/snapshot.h"
#include "services/dropped_file.h"
#include "services/package.h"

namespace zx::presenter {

// The private folders (in the media folder) where an import's large media files wait; a folder
// of this name that a killed import left is removed at start.
inline constexpr std::string_view kPackageSpoolPrefix = ".zintrax-paket-";

// The uploaded bytes as a package, read before the lock is taken: a backup is refused with
// "det här är en säkerhetskopia — använd Återställ"; other failures give the ServiceError text.
Result<services::ServicePackage, std::string> load_import_package(std::string_view bytes);

// load_import_package with the package's large media files inflated into `spool_folder` (an
// empty private folder inside the media folder, so build_presenter moves them into place and
// nothing large is held in memory).
Result<services::ServicePackage, std::string> load_import_package(std::string_view bytes,
                                                                  const std::filesystem::path& spool_folder);

// The same for an upload kept on disk, never read whole: a package is read from the file entry
// by entry, a Zintra ".zpk" by its service entry; a service file is read into memory within the
// budget of a service file inside a package (kLargestSmallEntry), and a larger one is refused
// from its size with "tjänstefilen är för stor (max 8 MB)".
Result<services::ServicePackage, std::string> load_import_package_file(const std::filesystem::path& file,
                                                                       const std::filesystem::path& spool_folder);

// The running order of an imported package, built (texts cleaned, media files written) into
// `media_dir`, the live running order's media folder, without owning it. Runs without the
// presenter lock, so slide control goes on however many files the package holds; a failure
// deletes nothing.
Result<Presenter, std::string> build_imported_order(services::ServicePackage package,
                                                    const std::filesystem::path& media_dir);

// Puts a running order from build_imported_order in the live one's place, under the lock: the
// media folder's ownership moves over to it, and what the replaced running order stored passes to
// it as earlier media (pass_on_earlier_media), written down in the folder's record. When the live
// running order has another media folder by now, nothing changes and it fails with "körschemat
// bytte mediamapp medan paketet lästes in — försök igen". The earlier media that nothing names go
// with release_unnamed_media, or in steps (unnamed_earlier_media under the lock,
// remove_media_files after it, forget_removed_media under it again).
Result<PresenterSnapshot, std::string> swap_in_imported_order(Presenter& presenter, Presenter imported);

// Both steps at once, for callers that hold the lock anyway: replaces the running order by the
// package's. The replaced order's files stay as earlier media until release_unnamed_media. A
// failed build deletes nothing and changes nothing.
Result<PresenterSnapshot, std::string> import_loaded_package(Presenter& presenter, services::ServicePackage package);

// load_import_package, then import_loaded_package.
Result<PresenterSnapshot, std::string> import_package(Presenter& presenter, std::string_view bytes);

// What the package of the running order holds, copied under the lock.
struct PackageExportPlan {
  services::Service service;
  std::vector<services::PackageClip> clips;
  std::vector<services::PackedFileSource> media;  // "media/001-slug.ext" and the stored file
  std::string file_name;                          // the download name

  bool operator==(const PackageExportPlan&) const = default;
};

// The items rebuilt from the item ids (adjacent slides with one id are one item; a slide
// without an id is "item-<n>"), slide sources of stored media turned into package paths (one
// packed file per media id), the clips. Reads no file.
// Failure: "media <id> saknas i paketet".
Result<PackageExportPlan, std::string> plan_package_export(const Presenter& presenter);

// The written package: a private temporary folder holding the one file, removed when dropped.
struct ExportedPackage {
  TempDir folder;
  std::filesystem::path file;
  std::string file_name;  // the download name
  std::uint64_t size = 0;
};

// Writes the planned package into a new private temporary folder, reading each media file while
// compressing it. Runs without any lock. Failure: the system's text when a media file cannot be
// read, else the ServiceError text.
Result<ExportedPackage, std::string> export_package(const PackageExportPlan& plan);

// Converts the file (convert_dropped_file), stores its media part in the media folder and appends
// it as a new item that goes live.
Result<PresenterSnapshot, std::string> import_dropped_file(Presenter& presenter, std::string_view file_name,
                                                           std::string_view bytes);

// import_dropped_file after the conversion, for callers that convert before taking the lock.
// With `write`, a media file's content is put in place by it instead of from the file's bytes.
Result<PresenterSnapshot, std::string> import_converted_file(Presenter& presenter, std::string_view file_name,
                                                             services::DroppedFile file,
                                                             const MediaWriter& write = {});

// The most slides a running order grows to by dropped files (a service runs a few hundred).
using services::kMostRunningOrderSlides;

// Appends the file's slides as one item "drop-<n>" (n: the number of its first slide), each
// showing `media_url` when given, and makes the first one live.
// Failure: "filen gav inga slides"; "körschemat får för många slides (max 5000)" when the
// running order would pass kMostRunningOrderSlides (it is left as it was).
Result<PresenterSnapshot, std::string> append_dropped_slides(Presenter& presenter, services::DroppedFile file,
                                                             std::optional<std::string> media_url);

// A failure of replace_slide_image; `conflict` marks the one answered with 409.
struct SlideImageError {
  std::string text;
  bool conflict = false;

  bool operator==(const SlideImageError&) const = default;
};

// Replaces the picture of image slide `slide` (from 1) that the editor opened as `from` by the
// edited file, stored as a new media file; nothing else of the slide or the running order
// changes. Failures: "finns ingen sådan slide", "bara bildslides går att redigera som bild", the
// conflict "bilden har ändrats i körschemat sedan du öppnade den — öppna den igen", the
// conversion's text, "den redigerade filen är ingen bild", the store's text.
Result<PresenterSnapshot, SlideImageError> replace_slide_image(Presenter& presenter, std::uint64_t slide,
                                                               std::string_view from, std::string_view file_name,
                                                               std::string_view bytes);

}  // namespace zx::presenter
