#pragma once
// What packages and backups do alike with their zip archives: recognise one by the file it
// carries, lay out its entries (manifest, read-me, then the files) and write it to a file.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/utf8.h"
#include "core/write_atomic.h"
#include "core/zip.h"
#include "services/package_paths.h"
#include "services/service_error.h"
#include "services/zip_entry_names.h"
#include "services/zip_errors.h"

namespace zx::services {

// Whether `bytes` are a zip archive with an entry named `file_name` (in any folder).
inline bool is_zip_holding(std::string_view bytes, std::string_view file_name) {
  if (bytes.size() < 2 || bytes.substr(0, 2) != "PK") return false;
  auto reader = ZipReader::open(bytes);
  if (!reader) return false;
  for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
    auto entry = reader->open_entry(i);
    if (!entry) continue;
    if (file_name_of(with_forward_slashes(entry->name())) == file_name) return true;
  }
  return false;
}

// Adds the manifest and the read-me, then `count` files: file i under the sanitised
// `name_of(i)`, its bytes added by `add(writer, name, i)`.
template <class NameOf, class Add>
Result<void, ServiceError> add_archive_entries(ZipWriter& writer, std::string_view manifest_name,
                                               std::string manifest, std::string readme, std::size_t count,
                                               NameOf name_of, Add add) {
  if (auto r = writer.add(manifest_name, std::move(manifest)); !r) return zx::fail(service_error_from_zip(r.error()));
  if (auto r = writer.add(kReadmeName, std::move(readme)); !r) return zx::fail(service_error_from_zip(r.error()));
  for (std::size_t i = 0; i < count; ++i) {
    auto name = sanitize_package_path(name_of(i));
    if (!name) return zx::fail(name.error());
    if (auto r = add(writer, *name, i); !r) return zx::fail(service_error_from_zip(r.error()));
  }
  return {};
}

// The failure of writing `target`, naming it, with the system's text (or libzip's).
inline ServiceError zip_write_failure(const std::filesystem::path& target, const std::string& cause) {
  return service_message("kunde inte skriva «" + zx::decode_utf8_lossy(target.native()) + "»: " + cause);
}

// A failure of libzip while writing `target`: a source that could not be read stays that
// source's error; anything else about the archive's own file names the target.
inline ServiceError zip_write_failure(const std::filesystem::path& target, const ZipError& error) {
  if (error.kind == ZipError::Kind::Io && !error.writing) return service_error_from_zip(error);
  return zip_write_failure(target, error.kind == ZipError::Kind::Io ? error.cause : "zip: " + error.cause);
}

// Writes the archive whose entries `fill(writer)` adds to `target`. libzip writes beside its own
// target and renames; its target is our temporary name, which is forced to disk and renamed over
// the real one only when the whole archive was written. The temporary is removed on every other
// way out, and the first failure is the one reported.
template <class Fill>
Result<void, ServiceError> write_zip_file(const std::filesystem::path& target, Fill fill) {
  namespace fs = std::filesystem;
  const fs::path temp = zx::atomic_temp_path(target);
  struct RemoveUnlessKept {
    const fs::path& path;
    bool kept = false;
    ~RemoveUnlessKept() {
      if (kept) return;
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } cleanup{temp};
  {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  auto writer = ZipWriter::create_file(temp);
  if (!writer) return zx::fail(zip_write_failure(target, writer.error()));
  if (auto filled = fill(*writer); !filled) return zx::fail(filled.error());
  if (auto finished = writer->finish(); !finished) return zx::fail(zip_write_failure(target, finished.error()));
  if (auto renamed = zx::sync_and_rename(temp, target); !renamed) {
    return zx::fail(zip_write_failure(target, zx::display_text(renamed.error())));
  }
  cleanup.kept = true;
  return {};
}

}  // namespace zx::services
