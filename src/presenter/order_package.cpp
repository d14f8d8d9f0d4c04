/*
 * Moves whole running orders and single files in and out of a Presenter. An import goes through
 * three stages: the upload is read into a ServicePackage, that is built into a separate Presenter,
 * and the finished one is swapped in, so the live order is touched only when the rest has
 * succeeded. An export first makes a plan from the live order and then writes the archive from the
 * plan alone. Dropped files and edited images change the live order in place, after their checks
 * and media storage. Failures come back as display text, and what they leave behind depends on the
 * order of these steps.
 */
#include "presenter/order_package.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/read_capped.h"
#include "core/utf8.h"
#include "presenter/media_owners.h"
#include "presenter/navigation.h"
#include "services/backup.h"
#include "services/loader.h"
#include "services/zintra_service.h"

namespace zx::presenter {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExportPrefix = "zintrax-export";

// Takes an index from 0, so slide index 4 without an id becomes "item-5". append_dropped_slides
// fills gaps with the same text; the two must agree, or an export would group slides differently
// after a file has been dropped.
std::string item_id_of(const Presenter& presenter, std::size_t index) {
  if (index < presenter.slide_items.size()) return presenter.slide_items[index];
  return "item-" + std::to_string(index + 1);
}

// The extension of a stored file, ASCII lower-cased; "bin" when it has none or it is not text.
std::string packed_extension_of(const fs::path& stored) {
  // The extension includes its dot, so a length of 1 is a name that ends in a bare dot and counts
  // as having none. ".JPG" gives "jpg".
  const std::string ext = stored.extension().native();
  if (ext.size() <= 1 || !is_valid_utf8(ext)) return "bin";
  return ascii_lower(std::string_view(ext).substr(1));
}

// The slug of a display name's stem (of the whole name when the stem is missing or not text).
std::string packed_slug_of(std::string_view name) {
  const std::string stem = fs::path(name).stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return services::slugify_title(name);
  return services::slugify_title(stem);
}

// Counter 7 with slug "psalm" and extension "jpg" gives "media/007-psalm.jpg", and without a slug
// "media/007.jpg". The length check keeps the unsigned subtraction from wrapping for 1000 and up,
// which are written unpadded. The counter makes paths differ when two files share a slug.
std::string packed_path(std::size_t counter, std::string_view slug, std::string_view extension) {
  std::string number = std::to_string(counter);
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  std::string path = "media/" + number;
  if (!slug.empty()) {
    path += '-';
    path += slug;
  }
  path += '.';
  path += extension;
  return path;
}

// The system's text when the file cannot be opened for reading.
std::optional<std::string> unreadable(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return display_text(io_error_from_errno(errno));
  std::fclose(f);
  // Opening a directory for reading can succeed and fail only at the first read, so it is asked
  // about separately.
  std::error_code ec;
  if (fs::is_directory(file, ec)) return display_text(IoError{std::make_error_code(std::errc::is_a_directory)});
  return std::nullopt;
}

std::string service_file_too_large() {
  return "tjänstefilen är för stor (max " + std::to_string(services::kLargestSmallEntry / (1024 * 1024)) + " MB)";
}

}  // namespace

// Both loaders test for a backup before they try a package, so the user gets this hint and not
// whatever the package reader would make of the file.
constexpr std::string_view kBackupUploaded = "det här är en säkerhetskopia — använd Återställ";

Result<services::ServicePackage, std::string> load_import_package(std::string_view bytes) {
  return load_import_package(bytes, {});
}

Result<services::ServicePackage, std::string> load_import_package(std::string_view bytes, const fs::path& spool_folder) {
  if (services::is_backup_zip(bytes)) return fail(std::string(kBackupUploaded));
  auto package = services::load_service_bytes(bytes, spool_folder);
  if (!package) return fail(services::package_read_error_text(package.error()));
  return std::move(*package);
}

// The order of the tests decides how a file is read: backup, then package, then any other file
// that starts with "PK" as a Zintra archive, and what is left as a service file. The package test
// has to come before the "PK" test, which would match a zip package too.
Result<services::ServicePackage, std::string> load_import_package_file(const fs::path& file,
                                                                       const fs::path& spool_folder) {
  if (services::is_backup_zip_file(file)) return fail(std::string(kBackupUploaded));
  if (services::is_package_zip_file(file)) {
    auto package = services::read_package_file(file, spool_folder);
    if (!package) return fail(services::package_read_error_text(package.error()));
    return std::move(*package);
  }
  // "PK" can match only if two bytes come back for a cap of 1, so this counts on the reader going
  // past its cap, as the length check after the full read does. A failed read is not reported
  // here; the file goes on to the steps below, which return their own errors.
  if (auto head = read_file_capped(file, 1); head && head->starts_with("PK")) {
    // A Zintra ".zpk": its service entry is read from the file, its media never.
    auto service = services::read_zintra_service_zip_file(file);
    if (!service) return fail(display_text(service.error()));
    auto package = services::checked_package_from_service(std::move(*service));
    if (!package) return fail(display_text(package.error()));
    return std::move(*package);
  }
  // A service file, read whole within the budget of a service file inside a package; a larger
  // one is refused from its size before it is read.
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return fail(display_text(IoError{ec}));
  if (size > services::kLargestSmallEntry) return fail(service_file_too_large());
  auto bytes = read_file_capped(file, services::kLargestSmallEntry);
  if (!bytes) return fail(display_text(bytes.error()));
  // Catches a file that grew after its size was taken, so that a cut-off text is not parsed as a
  // service.
  if (bytes->size() > services::kLargestSmallEntry) return fail(service_file_too_large());
  return load_import_package(*bytes, spool_folder);
}

// Cleaning has to come first because the build takes the package over. The result must not own the
// folder while the live order still uses it; swap_in_imported_order hands the ownership on.
Result<Presenter, std::string> build_imported_order(services::ServicePackage package, const fs::path& media_dir) {
  // Titles and lines made elsewhere reach every page: what hides or turns text goes.
  services::clean_service_texts(package.service);
  // Built without owning the folder, so a failed build removes nothing.
  return build_presenter(std::move(package), media_dir, false);
}

Result<PresenterSnapshot, std::string> swap_in_imported_order(Presenter& presenter, Presenter imported) {
  if (imported.media_dir != presenter.media_dir) {
    return fail(std::string("körschemat bytte mediamapp medan paketet lästes in — försök igen"));
  }
  // This needs the replaced order's data, so it must run before the assignment below overwrites
  // it.
  pass_on_earlier_media(imported, presenter);
  // The old order gives up the folder before it is replaced, so there is one owner at a time and
  // replacing it does not take the folder along. If the live order did not own the folder, the new
  // one does not either.
  imported.owns_media_dir = std::exchange(presenter.owns_media_dir, false);
  presenter = std::move(imported);
  (void)save_order_media_record(presenter);
  // The result of writing the record is ignored above: the new order is already live, and the
  // answer shows it either way.
  return presenter_snapshot(presenter);
}

// The build uses the live order's own folder and the lock is held throughout, so the folder check
// in the swap is there for callers that let go of the lock in between.
Result<PresenterSnapshot, std::string> import_loaded_package(Presenter& presenter, services::ServicePackage package) {
  auto built = build_imported_order(std::move(package), presenter.media_dir);
  if (!built) return fail(std::move(built.error()));
  return swap_in_imported_order(presenter, std::move(*built));
}

Result<PresenterSnapshot, std::string> import_package(Presenter& presenter, std::string_view bytes) {
  auto package = load_import_package(bytes);
  if (!package) return fail(std::move(package.error()));
  return import_loaded_package(presenter, std::move(*package));
}

// Works in two passes over copies, leaving the presenter untouched: the first groups slides into
// items, the second replaces stored media addresses by package paths and lists the files to pack.
Result<PackageExportPlan, std::string> plan_package_export(const Presenter& presenter) {
  PackageExportPlan plan;
  plan.service.title = presenter.title;
  std::vector<services::ServiceItem>& items = plan.service.items;
  for (std::size_t i = 0; i < presenter.slides.size(); ++i) {
    const Slide& slide = presenter.slides[i];
    std::string id = item_id_of(presenter, i);
    // Only the item before is compared, so the ids a, a, b, a give three items with 2, 1 and 1
    // slides. An item takes its kind and title from its first slide.
    if (items.empty() || items.back().id != id) {
      items.push_back(services::ServiceItem{std::move(id), slide.kind, slide.title, std::nullopt, {}});
    }
    items.back().slides.push_back(slide);
  }

  std::unordered_map<std::string, std::string> packed;  // media id -> package path
  for (auto& item : items) {
    for (auto& slide : item.slides) {
      if (!slide.source) continue;
      auto id = media_id_from_url(*slide.source);
      // A source that is not the address of stored media stays as it is and adds no file.
      if (!id) continue;
      // A picture used again points to the path already given, so slides showing x, y, x get the
      // numbers 001, 002, 001 and two files are packed.
      if (auto done = packed.find(*id); done != packed.end()) {
        slide.source = done->second;
        continue;
      }
      auto file = presenter.media.find(*id);
      if (file == presenter.media.end()) return fail("media " + *id + " saknas i paketet");
      // The number is the count of files so far plus one and must be taken before the file is
      // added below.
      std::string path = packed_path(plan.media.size() + 1, packed_slug_of(file->second.name),
                                     packed_extension_of(file->second.path));
      plan.media.push_back(services::PackedFileSource{path, file->second.path});
      slide.source = path;
      // The id and path are moved from last, since the lines above still read them.
      packed.emplace(std::move(*id), std::move(path));
    }
  }
  // Clips are matched to slides by position, and the grouping keeps the slides in order, so the
  // list is copied unchanged.
  plan.clips = presenter.clips;
  plan.file_name = services::make_package_file_name(presenter.title);
  return plan;
}

Result<ExportedPackage, std::string> export_package(const PackageExportPlan& plan) {
  // Checking all files first means an unreadable one is reported with the system's text before a
  // folder is made or anything is compressed.
  for (const auto& source : plan.media) {
    if (auto text = unreadable(source.file)) return fail(std::move(*text));
  }
  auto folder = make_owned_temp_dir(kExportPrefix);
  if (!folder) return fail(display_text(folder.error()));
  // From here on the folder belongs to the result, so each failing return below also removes it.
  // The file path is therefore built from exported.folder, as the local one has been moved from.
  ExportedPackage exported{std::move(*folder), {}, plan.file_name, 0};
  exported.file = exported.folder.path() / "paket.zinxz";
  auto written = services::write_package_file(plan.service, plan.clips, plan.media, exported.file);
  if (!written) return fail(services::package_write_error_text(written.error()));
  std::error_code ec;
  exported.size = fs::file_size(exported.file, ec);
  if (ec) return fail(display_text(IoError{ec}));
  return exported;
}

// The conversion comes first, so a file that cannot be converted leaves neither a stored file nor
// a new slide.
Result<PresenterSnapshot, std::string> import_dropped_file(Presenter& presenter, std::string_view file_name,
                                                           std::string_view bytes) {
  auto converted = services::convert_dropped_file(file_name, bytes);
  if (!converted) return fail(display_text(converted.error()));
  return import_converted_file(presenter, file_name, std::move(*converted));
}

Result<PresenterSnapshot, std::string> import_converted_file(Presenter& presenter, std::string_view file_name,
                                                             services::DroppedFile file, const MediaWriter& write) {
  std::optional<std::string> url;
  if (file.media) {
    // With a writer, the bytes held in the file are not used, so the caller may leave them empty.
    auto stored = write ? store_media_file(presenter, file_name, file.media->extension, file.media->mime, write)
                        : store_media_file(presenter, file_name, file.media->extension, file.media->mime,
                                           file.media->bytes);
    if (!stored) return fail(std::move(stored.error()));
    url = std::move(*stored);
    // Swapping with an empty string gives the memory back at once, where clear() could keep it
    // reserved while the slides are added.
    std::string().swap(file.media->bytes);
    (void)save_order_media_record(presenter);
  }
  // The file is stored and the record updated by now, so the file stays noted even if the append
  // is refused.
  return append_dropped_slides(presenter, std::move(file), std::move(url));
}

Result<PresenterSnapshot, std::string> append_dropped_slides(Presenter& presenter, services::DroppedFile file,
                                                             std::optional<std::string> media_url) {
  if (file.slides.empty()) return fail(std::string("filen gav inga slides"));
  // Compares with the room left, which avoids adding sizes and stops at 0 when the order is
  // already over the limit. With a limit of 5000 and 4998 slides there is room for 2, so a file
  // with 3 is refused.
  if (file.slides.size() > kMostRunningOrderSlides - std::min(kMostRunningOrderSlides, presenter.slides.size())) {
    return fail("körschemat får för många slides (max " + std::to_string(kMostRunningOrderSlides) + ")");
  }
  if (media_url) {
    for (auto& slide : file.slides) slide.source = *media_url;
  }
  // The old slide count is also the index from 0 of the first new slide: with 12 slides the item
  // is "drop-13" and index 12 goes live.
  const std::size_t first = presenter.slides.size();
  const std::string id = "drop-" + std::to_string(first + 1);
  // The parallel lists are brought to the old slide count first, so the new entries line up.
  const std::size_t had = presenter.slide_items.size();
  // Missing ids are filled with the text item_id_of would give, and surplus ones are cut off.
  // Without this step the new ids would be attached to older slides.
  presenter.slide_items.resize(first);
  for (std::size_t i = had; i < first; ++i) presenter.slide_items[i] = "item-" + std::to_string(i + 1);
  presenter.slide_items.insert(presenter.slide_items.end(), file.slides.size(), id);
  for (auto& slide : file.slides) presenter.slides.push_back(std::move(slide));
  presenter.translations.resize(presenter.slides.size());
  // Clips are only lengthened here, while the translations above are set to the exact slide count.
  if (presenter.clips.size() < presenter.slides.size()) presenter.clips.resize(presenter.slides.size());
  // The index exists only once the slides have been added, so this has to come after the lists
  // have grown.
  move_live(presenter, first, false);
  return presenter_snapshot(presenter);
}

// The cheap checks on the slide come before the conversion, and the slide is changed only after
// the new file is stored, so each failure leaves it showing the old picture.
Result<PresenterSnapshot, SlideImageError> replace_slide_image(Presenter& presenter, std::uint64_t slide,
                                                               std::string_view from, std::string_view file_name,
                                                               std::string_view bytes) {
  // Zero is refused first, because the number counts from 1 and taking one from an unsigned 0
  // would wrap.
  if (slide == 0 || slide > presenter.slides.size()) return fail(SlideImageError{"finns ingen sådan slide"});
  Slide& target = presenter.slides[slide - 1];
  if (target.kind != ServiceItemKind::Images) return fail(SlideImageError{"bara bildslides går att redigera som bild"});
  // The source seen when the editor opened the image must still be the current one; otherwise a
  // later replacement by someone else would be silently overwritten.
  if (!target.source || *target.source != from) {
    return fail(SlideImageError{"bilden har ändrats i körschemat sedan du öppnade den — öppna den igen", true});
  }
  auto converted = services::convert_dropped_file(file_name, bytes);
  if (!converted) return fail(SlideImageError{display_text(converted.error())});
  // The kind alone is not enough: the media part is dereferenced just below and must be present.
  if (converted->kind != ServiceItemKind::Images || !converted->media) {
    return fail(SlideImageError{"den redigerade filen är ingen bild"});
  }
  const services::DroppedMedia& media = *converted->media;
  auto stored = store_media_file(presenter, file_name, media.extension, media.mime, media.bytes);
  if (!stored) return fail(SlideImageError{std::move(stored.error())});
  // Only the source changes, so title, translation and clip stay with the slide. The earlier
  // picture's file is not removed here.
  target.source = std::move(*stored);
  (void)save_order_media_record(presenter);
  return presenter_snapshot(presenter);
}

}  // namespace zx::presenter
