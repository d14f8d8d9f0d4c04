#pragma once
#include <filesystem>
#include <string>

namespace zx::testing {

// Creates `file` (and its folders) when missing and runs `sql` in it; a failure fails the test.
// For fixtures that stand for databases other programs wrote.
void run_sql_file(const std::filesystem::path& file, const std::string& sql);

}  // namespace zx::testing
