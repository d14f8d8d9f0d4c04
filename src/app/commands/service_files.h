#pragma once
// Services as the commands read and write them: any service file the system understands read
// from a path, the own service file saved atomically, and the items the commands add.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "services/package.h"
#include "services/service.h"
#include "services/service_error.h"

namespace zx::app::commands {

// Any service file: the own service JSON, a package, or a Zintra ".zpk"/".zpj" file. A file
// that cannot be read is Io; the content's own errors are returned unchanged. Archives are read
// from the file entry by entry: a package's shown media files go into `spool_folder` (an empty
// private folder of the caller's) when given, else into memory; a Zintra ".zpk" gives its service
// entry alone.
Result<services::ServicePackage, services::ServiceError> read_service_package_file(
    const std::filesystem::path& path, const std::filesystem::path& spool_folder = {});

// What a service file holds, and whether it is a Zintra ".zpk"/".zpj" file (which the system
// reads but never writes).
struct ServiceFileContent {
  services::ServicePackage package;
  bool zintra = false;
};

// read_service_package_file, also telling a Zintra file; a package's media files are named, never
// inflated.
Result<ServiceFileContent, services::ServiceError> read_service_file_content(const std::filesystem::path& path);

// read_service_package_file without the package's clips and media (none inflated).
Result<services::Service, services::ServiceError> read_service_file(const std::filesystem::path& path);

// The service as the own service file ("format", "title", "items"), written through a
// temporary file and a rename, so a failed save leaves the old file in place.
Result<void, services::ServiceError> save_service_file(const std::filesystem::path& path,
                                                       const services::Service& service);

// A song item: kind songs, no notes.
services::ServiceItem make_song_item(std::string id, std::string title, std::vector<services::Slide> slides);

// The id of an item added to the service: `prefix` ("song", "bible"), "-" and one more than
// both the number of items and the highest number that ends any item's id, so an added item
// never shares its id with another, also after items were removed.
std::string next_item_id(const services::Service& service, std::string_view prefix);

}  // namespace zx::app::commands
