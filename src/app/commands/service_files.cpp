/*
 * Reads service files of several kinds into one package form and writes back plain service text.
 * Reading first asks read_archive whether the path is a backup, a package or a Zintra zip. An
 * empty optional from it means "not an archive", and only then is the file read whole through
 * read_bytes and parsed. The readers differ in how much they keep: everything, the content plus a
 * Zintra flag, or the service alone. No state is kept between calls, so a file may be opened
 * several times during one read.
 */
#include "app/commands/service_files.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/read_capped.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "services/backup.h"
#include "services/loader.h"
#include "services/package.h"
#include "services/zintra_service.h"

namespace zx::app::commands {
namespace {

using services::ServiceError;

// A package on disk holds its entries stored or compressed, so one larger than the unpack budget
// could never be read; a service file's text is read under the same cap.
constexpr std::uint64_t kMaxServiceFileBytes = services::kUnpackBudget;

Result<std::string, ServiceError> read_bytes(const std::filesystem::path& path) {
  auto bytes = read_file_capped(path, kMaxServiceFileBytes);
  if (!bytes) return fail(ServiceError{ServiceError::Kind::Io, file_error_text(path, bytes.error())});
  // The reader hands back a little more than the cap when the file is longer, which is how an
  // oversized file is told from one that fits exactly.
  if (bytes->size() > kMaxServiceFileBytes) return fail(services::service_message("filen är för stor (max 1 GB)"));
  return std::move(*bytes);
}

// The number after the last "-" of an id, when the id ends in digits after one.
std::uint64_t id_number(std::string_view id) {
  // "song-12" gives 12; "a", "b-" and "c-x1" give 0, as does a number too large to parse, so such
  // ids never raise the next number.
  const auto dash = id.rfind('-');
  if (dash == std::string_view::npos) return 0;
  return parse_digits(id.substr(dash + 1)).value_or(0);
}

}  // namespace

namespace {

// A package or backup on disk is read from the file, entry by entry; a Zintra ".zpk" by its
// service entry alone; anything else (a text) is read whole within the cap. None for a text.
std::optional<Result<services::ServicePackage, ServiceError>> read_archive(const std::filesystem::path& path,
                                                                           const std::filesystem::path& spool_folder,
                                                                           bool outline) {
  // Tested before the other kinds, since a backup is a zip too and would otherwise reach the "PK"
  // test below.
  if (services::is_backup_zip_file(path)) {
    return Result<services::ServicePackage, ServiceError>(
        fail(services::service_message(std::string(services::kBackupIsNoService))));
  }
  if (services::is_package_zip_file(path)) {
    // The outline names media without inflating it, so it needs no spool folder.
    auto package =
        outline ? services::read_package_file_outline(path) : services::read_package_file(path, spool_folder);
    if (!package && package.error().kind == ServiceError::Kind::Io) {
      return Result<services::ServicePackage, ServiceError>(
          fail(services::service_message(services::package_read_error_text(package.error()))));
    }
    return package;
  }
  auto head = read_file_capped(path, 1);
  // Matching "PK" takes two bytes from a cap of 1, so this relies on the reader returning one byte
  // past the cap. An unreadable file also counts as no archive; read_bytes then fails on it and
  // reports the error with the path.
  if (!head || !head->starts_with("PK")) return std::nullopt;
  auto service = services::read_zintra_service_zip_file(path);
  if (!service) return Result<services::ServicePackage, ServiceError>(fail(service.error()));
  return services::checked_package_from_service(std::move(*service));
}

}  // namespace

Result<services::ServicePackage, ServiceError> read_service_package_file(const std::filesystem::path& path,
                                                                         const std::filesystem::path& spool_folder) {
  if (auto archive = read_archive(path, spool_folder, false)) return std::move(*archive);
  auto bytes = read_bytes(path);
  if (!bytes) return fail(bytes.error());
  return services::load_service_bytes(*bytes);
}

Result<ServiceFileContent, ServiceError> read_service_file_content(const std::filesystem::path& path) {
  if (auto archive = read_archive(path, {}, true)) {
    if (!*archive) return fail(archive->error());
    // A backup has already failed by here, so an archive that is not a package can only be a
    // Zintra zip.
    const bool zintra = !services::is_package_zip_file(path);
    return ServiceFileContent{std::move(**archive), zintra};
  }
  auto bytes = read_bytes(path);
  if (!bytes) return fail(bytes.error());
  auto package = services::load_service_bytes(*bytes);
  if (!package) return fail(package.error());
  return ServiceFileContent{std::move(*package), services::is_zintra_service_bytes(*bytes)};
}

Result<services::Service, ServiceError> read_service_file(const std::filesystem::path& path) {
  if (auto archive = read_archive(path, {}, true)) {
    if (!*archive) return fail(archive->error());
    return std::move((*archive)->service);
  }
  auto package = read_service_package_file(path);
  if (!package) return fail(package.error());
  return std::move(package->service);
}

Result<void, ServiceError> save_service_file(const std::filesystem::path& path, const services::Service& service) {
  const std::string text = services::serialize_service_file(services::new_service_file(service));
  auto written = write_atomic(path, text);
  if (!written) return fail(ServiceError{ServiceError::Kind::Io, file_error_text(path, written.error())});
  return {};
}

services::ServiceItem make_song_item(std::string id, std::string title, std::vector<services::Slide> slides) {
  services::ServiceItem item;
  item.id = std::move(id);
  item.plugin = services::ServiceItemKind::Songs;
  item.title = std::move(title);
  item.slides = std::move(slides);
  return item;
}

std::string next_item_id(const services::Service& service, std::string_view prefix) {
  // Starting from the item count covers ids without a number. With "bible-7" and "song-1" the
  // count is 2, the highest number 7 and the next id ends in 8, whatever the prefix.
  std::uint64_t highest = service.items.size();
  for (const auto& item : service.items) highest = std::max(highest, id_number(item.id));
  return std::string(prefix) + "-" + std::to_string(highest + 1);
}

}  // namespace zx::app::commands
