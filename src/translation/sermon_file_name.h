#pragma once
// The numbering of sermon files, shared by the sermon recordings and the translation sessions'
// archives: "predikan-" and the UTC date, then "-2" up to "-999", then "-x".
//
//   next_sermon_file_name("2024-05-05", {"predikan-2024-05-05.mp3"});   // "predikan-2024-05-05-2"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::translation {

// The first stem whose name with ".mp3" is not among `existing` (compared exactly, case
// included). None when even the "-x" name is taken: the caller must then not write over it.
std::optional<std::string> next_sermon_file_name(std::string_view date, const std::vector<std::string>& existing);

// For every ".json" name of a sermon archive folder the same name ending ".mp3", in directory order.
std::vector<std::string> list_archive_files(const std::filesystem::path& folder);

}  // namespace zx::translation
