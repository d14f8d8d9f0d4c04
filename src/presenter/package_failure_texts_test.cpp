#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <random>
#include <string>

#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "presenter/order_package.h"
#include "services/package.h"

namespace zx::presenter {
namespace {

namespace fs = std::filesystem;
using zx::testing::TempDataDir;

// While it lives, no file of this process may grow past `bytes`: a write beyond it fails as a
// full disk's does (EFBIG, its signal ignored).
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit before_{};
  void (*old_handler_)(int) = nullptr;
};

// A package of one picture slide showing "media/a.jpg" of `size` bytes.
std::string picture_package(std::size_t size) {
  services::ServicePackage package;
  package.service.title = "Söndag";
  model::Slide slide;
  slide.kind = ServiceItemKind::Images;
  slide.title = "Bild";
  slide.source = "media/a.jpg";
  package.service.items.push_back({"images-1", ServiceItemKind::Images, "Bild", std::nullopt, {slide}});
  package.clips.assign(1, {});
  package.media.push_back({"media/a.jpg", std::string(size, 'a')});
  return services::write_package(package).value();
}

// A package that cannot be read or unpacked whole (a broken entry, a full disk while its media
// are laid down, a folder that cannot take them) is refused as the package's failure, with the
// reason, never as a service file's; one that cannot be made (a full disk) the same.
TEST(PackageFailures, AreToldAsThePackagesOwnNeverAsAServiceFilesReading) {
  std::string damaged = picture_package(4000);
  zx::testing::patch_field(damaged, "media/a.jpg", zx::testing::Field::Crc, 7);
  const std::string large = picture_package(1024 * 1024);
  const struct {
    const char* name;
    std::string bytes;
    bool full_disk;
    bool spool_is_a_file;
  } cases[] = {
      {"a damaged entry", damaged, false, false},
      {"a full disk", large, true, false},
      {"a spool folder that is a file", large, false, true},
  };
  for (const auto& c : cases) {
    for (const bool from_file : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (from_file ? ", from a file" : ", from the upload's bytes"));
      TempDataDir dir;
      dir.write("paket.zinxz", c.bytes);
      fs::path spool = dir / "spool";
      if (c.spool_is_a_file) {
        dir.write("spool", "en fil");
      } else {
        fs::create_directories(spool);
      }
      Result<services::ServicePackage, std::string> loaded = fail(std::string());
      {
        std::optional<FullDisk> full;
        if (c.full_disk) full.emplace(64 * 1024);
        loaded = from_file ? load_import_package_file(dir / "paket.zinxz", spool) : load_import_package(c.bytes, spool);
      }
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().rfind("kunde inte packa upp paketet: ", 0), 0u) << loaded.error();
      EXPECT_EQ(loaded.error().find("tjänstefil"), std::string::npos) << loaded.error();
      EXPECT_GT(loaded.error().size(), std::string_view("kunde inte packa upp paketet: ").size());
    }
  }

  // Making one on a full disk, of a picture that does not compress.
  TempDataDir dir;
  std::mt19937 random(7);
  std::string noise(1024 * 1024, '\0');
  for (auto& byte : noise) byte = static_cast<char>(random());
  dir.write("a.jpg", noise);
  PackageExportPlan plan;
  plan.service.title = "Söndag";
  plan.media.push_back({"media/a.jpg", dir / "a.jpg"});
  plan.file_name = "sondag.zinxz";
  Result<ExportedPackage, std::string> exported = fail(std::string());
  {
    FullDisk full(64 * 1024);
    exported = export_package(plan);
  }
  ASSERT_FALSE(exported);
  EXPECT_NE(exported.error().find("kunde inte skriva"), std::string::npos) << exported.error();
  EXPECT_EQ(exported.error().find("tjänstefil"), std::string::npos) << exported.error();
}

}  // namespace
}  // namespace zx::presenter
