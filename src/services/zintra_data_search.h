#pragma once
// Finding the files of a Zintra data folder (or of a folder above one) and placing what an import
// stores under a name that is free in its target folder. Synchronous, stateless, any thread.
//
// The walkers list a folder's files before its subfolders, each listing sorted by name in byte
// order, down to a fixed depth (the given folder is depth 0). Links to folders are never walked.
// Tests on the "path text" see the whole path as walked (the given folder included), lossily
// decoded, with "\" as "/" and ASCII letters lower-cased. Nothing fails: what cannot be read is
// left out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "services/service_error.h"

namespace zx::services {

using PathList = std::vector<std::filesystem::path>;

// Files whose name equals `wanted_lower` (already lower-cased in ASCII) ignoring ASCII case; depth 6.
PathList collect_files_named(const std::filesystem::path& folder, std::string_view wanted_lower);
// ".sqlite" and ".db" files below a "bibles" or "bible" folder, song, custom-slide and library
// databases left out; depth 6.
PathList collect_bible_databases(const std::filesystem::path& folder);
// ".xml", ".osis" and ".zmm" files below a "bibles" or "bible" folder; depth 6.
PathList collect_bible_files(const std::filesystem::path& folder);
// Files of a known media or document kind, outside thumbnail, theme and "__MACOSX" folders; depth 8.
PathList collect_media_files(const std::filesystem::path& folder);
// Service files (".zpk", ".zpj", ".zpkl"); depth 6.
PathList collect_service_files(const std::filesystem::path& folder);
// Everything but dot-files below a "themes" folder, and ".zsk"/".zsk.xml" files anywhere; depth 6.
PathList collect_theme_files(const std::filesystem::path& folder);

// The first file of collect_files_named for the name lower-cased in ASCII, or none.
std::optional<std::filesystem::path> find_file_named(const std::filesystem::path& folder, std::string_view name);

// "<folder>/<id>.json", else "<id>-2.json" … "<id>-999.json", the first with nothing there.
// An id that is not one safe file name is refused with the bible module file's own Message.
// All taken: Message "kunde inte spara bibel med unikt namn".
Result<std::filesystem::path, ServiceError> unique_bible_path(const std::filesystem::path& folder,
                                                              std::string_view id);

// The last component of `name` ("/" and "\" both separate) in `folder`, else with "-2" …
// "-999" after its stem (bild.jpg → bild-2.jpg, arkiv.tar.gz → arkiv.tar-2.gz), the first with
// nothing there. A missing, non-UTF-8 or unsafe last component (a leading dot, ":", NUL):
// Message "filnamnet saknas"; all taken: Message "kunde inte spara filen med unikt namn".
Result<std::filesystem::path, ServiceError> unique_file_path(const std::filesystem::path& folder,
                                                             std::string_view name);

// Copies `source` into `folder` under unique_file_path(folder, name). The bytes go to a private
// temporary file beside the target, which then takes the chosen name only while that name is still
// free: true when the copy was made, false when something took the name meanwhile (nothing is
// copied, nothing left behind), or the failure's text (a naming error's display text, or the
// operating system's error text).
std::variant<bool, std::string> copy_with_unique_name(const std::filesystem::path& source,
                                                      const std::filesystem::path& folder, std::string_view name);

}  // namespace zx::services
