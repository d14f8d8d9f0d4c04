#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace zx::testing {

// A fresh private folder (mode 0700) under the temp directory, removed with everything in it
// when the fixture goes out of scope.
class TempDataDir {
 public:
  TempDataDir() : TempDataDir(std::filesystem::temp_directory_path()) {}
  // The same under `parent`.
  explicit TempDataDir(const std::filesystem::path& parent);
  ~TempDataDir();
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `content` to `name` inside the folder (creating sub-folders) and returns the path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;
  // Reads a whole file as bytes.
  static std::string read(const std::filesystem::path& file);
  // The names of the entries of a folder, sorted.
  static std::vector<std::string> names_in(const std::filesystem::path& folder);

 private:
  std::filesystem::path path_;
};

// A temp directory in memory (/dev/shm when this machine has one to write to), else the temp
// directory: for tests that move gigabytes through files they remove at once, which would
// otherwise compete with everything else on the machine for its disk.
std::filesystem::path memory_temp_directory();

}  // namespace zx::testing
