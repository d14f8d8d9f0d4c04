#pragma once
// Names and paths inside the zip archives of packages (package.h) and backups (backup.h): the
// read-me's and the backup manifest's names, the clean path of an entry, and the names a package
// file and its read-me get from the service's title.
#include <string>
#include <string_view>

#include "core/result.h"
#include "services/service_error.h"

namespace zx::services {

inline constexpr std::string_view kReadmeName = "LASMIG.txt";
inline constexpr std::string_view kBackupManifestName = "backup.json";

// The default file name: the title's slug and ".zinxz", or "gudstjanst.zinxz" for an empty slug.
std::string make_package_file_name(std::string_view title);

// Lower-case ASCII letters and digits, Swedish and a few other letters folded, runs of anything
// else as one "-", no "-" at either end.
std::string slugify_title(std::string_view title);

// The text of "LASMIG.txt" for the title.
std::string make_package_readme(std::string_view title);

// The clean relative path of an archive entry: "\" becomes "/", empty and "." parts are
// dropped; "..", a leading "/", ":" and NUL are refused. The refusal names the archive
// (`archive`, in the form "paketet" or "säkerhetskopian").
Result<std::string, ServiceError> sanitize_package_path(std::string_view path, std::string_view archive = "paketet");

}  // namespace zx::services
