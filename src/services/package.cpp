#include "services/package.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ascii.h"
#include "core/descriptor.h"
#include "core/io_error.h"
#include "core/memory_allowance.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "core/zip.h"
#include "services/zip_archives.h"
#include "services/zip_entry_names.h"

namespace zx::services {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBadPath = "ogiltig sökväg i paketet";

constexpr std::string_view kTooLarge = "paketet är för stort att packa upp (max 1 GB)";
constexpr std::string_view kTooManyEntries = "paketet innehåller för många filer (max 50000)";
const std::string kTooManyMedia =
    "paketet innehåller för många mediefiler (max " + std::to_string(kMostPackageMedia) + ")";
const std::string kTooDeep =
    "arkivet har en sökväg som är för djup (max " + std::to_string(kDeepestArchivePath) + " nivåer)";
const std::string kTooManyFolders =
    "arkivet skulle skapa för många mappar (max " + std::to_string(kMostArchiveFolders) + ")";

ServiceError as_service_error(ServiceError error) { return error; }
// An archive whose end record declares too many entries is refused as one with too many files.
ServiceError as_service_error(const ZipError& error) {
  if (error.too_many_entries) return service_message(std::string(kTooManyEntries));
  return ServiceError{error.kind == ZipError::Kind::Io ? ServiceError::Kind::Io : ServiceError::Kind::Zip,
                      error.cause};
}
constexpr std::string_view kNoPackageManifest = "paketet saknar gudstjanst.json";
constexpr std::string_view kPackageManifestNotText = "filen i paketet är inte giltig text";

bool is_readme(std::string_view file_name) {
  return equal_ignoring_ascii_case(file_name, "LASMIG.txt") ||
         equal_ignoring_ascii_case(file_name, "README.txt");
}

std::size_t count_slides(const std::vector<ServiceItem>& items) {
  std::size_t n = 0;
  for (const auto& item : items) n += item.slides.size();
  return n;
}

PackageFile manifest_of(const Service& service, const std::vector<PackageClip>& clips) {
  return PackageFile{std::string(kPackageFormat), service.title, service.items, clips};
}

// What a package's entries are, as read_package classifies them.
enum class EntryRole { Skipped, Manifest, Media };

EntryRole role_of(std::string_view entry_path) {
  if (!entry_path.empty() && entry_path.back() == '/') return EntryRole::Skipped;
  std::string_view file_name = file_name_of(entry_path);
  if (is_readme(file_name)) return EntryRole::Skipped;
  if (file_name == kManifestName) return EntryRole::Manifest;
  return EntryRole::Media;
}

// The checks on a manifest's bytes once found: text, byte-order marks, record, format tag.
Result<PackageFile, ServiceError> parse_manifest(const std::string& bytes) {
  if (!zx::is_valid_utf8(bytes)) return zx::fail(service_message(std::string(kPackageManifestNotText)));
  auto file = parse_package_file_json(zx::skip_utf8_boms(bytes));
  if (!file) return zx::fail(as_service_error(file.error()));
  if (file->format != kPackageFormat && file->format != kServiceFormat) {
    return zx::fail(ServiceError{ServiceError::Kind::BadFormat, std::move(file->format)});
  }
  if (auto refused = service_budget_refusal(file->items)) return zx::fail(service_message(std::move(*refused)));
  file->clips.resize(count_slides(file->items));
  return std::move(*file);
}

Result<void, ServiceError> save(const fs::path& target, std::string_view bytes, FileSync sync = FileSync::Now) {
  auto saved = zx::write_atomic(target, bytes, kOrdinaryFileMode, sync);
  if (!saved) return zx::fail(service_io_error(display_text(saved.error())));
  return {};
}

// Makes `folder` a folder that exists, never through a link.
Result<void, ServiceError> ensure_own_folder(const fs::path& folder) {
  std::error_code ec;
  auto status = fs::symlink_status(folder, ec);
  if (status.type() == fs::file_type::symlink) {
    return zx::fail(service_io_error("«" + folder.string() + "» är en länk; packar inte upp genom den"));
  }
  if (status.type() == fs::file_type::not_found) {
    if (!fs::create_directory(folder, ec) && ec) return zx::fail(service_io_error(swedish_reason(IoError{ec})));
  } else if (status.type() != fs::file_type::directory) {
    return zx::fail(service_io_error(ec ? swedish_reason(IoError{ec}) : "«" + folder.string() + "» är ingen mapp"));
  }
  return {};
}

// Creates the folders of `relative` (a sanitised path) below `folder`, refusing to pass
// through a link or anything that is not a folder. Gives the full path of the file.
Result<fs::path, ServiceError> prepare_file_path(const fs::path& folder, std::string_view relative) {
  fs::path rel(relative);
  fs::path current = folder;
  for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
    current /= *it;
    if (auto made = ensure_own_folder(current); !made) return zx::fail(as_service_error(made.error()));
  }
  return folder / rel;
}

// The "media" folder of an unpacked service exists whenever the package carries media.
Result<void, ServiceError> create_media_folder(const fs::path& folder, bool has_media) {
  if (!has_media) return {};
  return ensure_own_folder(folder / "media");
}

Result<void, ServiceError> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return zx::fail(service_io_error(swedish_reason(IoError{ec})));
  return {};
}

// The media files of an unpack are written without waiting for the disk one by one; they are
// forced to it here, all at once, before the service file that names them is written.
Result<void, ServiceError> sync_media(const fs::path& folder, bool has_media) {
  if (!has_media) return {};
  if (auto synced = sync_file_system(folder); !synced) return zx::fail(service_io_error(display_text(synced.error())));
  return {};
}

// Writes the service file and the read-me after the media: a failure part-way never leaves a
// new service file that names media which are not there.
Result<fs::path, ServiceError> finish_unpack(const fs::path& folder, const PackageFile& manifest) {
  std::string readme = make_package_readme(manifest.title);
  if (auto saved = save(folder / kReadmeName, readme); !saved) return zx::fail(as_service_error(saved.error()));
  auto service_file = new_service_file(Service{manifest.title, manifest.items});
  fs::path target = folder / kManifestName;
  if (auto saved = save(target, serialize_service_file(service_file)); !saved) {
    return zx::fail(as_service_error(saved.error()));
  }
  return target;
}

// Inflates the entry within the budget, one chunk in memory: `keep(data, size)` sees the bytes up
// to the size the entry declares. What lies past that size (an entry that claims less than it
// holds) is only counted, never kept: it ends as damage (Io, at the entry's end) or, past the
// budget, as the budget message. Gives how many bytes were inflated.
template <class Keep>
Result<std::uint64_t, ServiceError> inflate_counted(ZipEntry& entry, std::uint64_t remaining, Keep keep) {
  const std::uint64_t cap = remaining + 1;
  const std::uint64_t declared = entry.declared_size();
  std::uint64_t total = 0;
  std::vector<char> chunk(std::size_t{1} << 16);
  while (total < cap) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), cap - total));
    auto got = entry.read(chunk.data(), want);
    if (!got) return zx::fail(as_service_error(got.error()));
    if (*got == 0) break;
    if (total < declared) {
      const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(*got, declared - total));
      if (auto taken = keep(chunk.data(), kept); !taken) return zx::fail(taken.error());
    }
    total += *got;
  }
  if (total > remaining) return zx::fail(service_message(std::string(kTooLarge)));
  return total;
}

}  // namespace

Result<void, ServiceError> check_declared_sizes(const ZipReader& reader, std::uint64_t budget,
                                                bool media_readmes_read) {
  if (reader.entry_count() > kMostArchiveEntries) return zx::fail(service_message(std::string(kTooManyEntries)));
  // The names come from the central directory (at most kLargestZipDirectory bytes in all).
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(reader.entry_count()));
  for (std::uint64_t i = 0; i < reader.entry_count(); ++i) {
    auto name = reader.entry_name(i);
    if (!name) return zx::fail(as_service_error(name.error()));
    names.push_back(std::move(*name));
  }
  if (auto fits = check_archive_paths(names); !fits) return zx::fail(fits.error());
  // Read-mes are passed over unread by every reader, so only the rest counts.
  const auto counted = [media_readmes_read](std::string_view name) {
    const std::string path = with_forward_slashes(name);
    if (media_readmes_read && path.starts_with("media/")) return true;
    return !is_readme(file_name_of(path));
  };
  if (reader.declared_total(counted) > budget) return zx::fail(service_message(std::string(kTooLarge)));
  return {};
}

Result<void, ServiceError> check_archive_paths(const std::vector<std::string>& names) {
  // Each folder once, as a view into `slashed`; a folder already counted has its parents counted too.
  std::vector<std::string> slashed;
  slashed.reserve(names.size());
  std::unordered_set<std::string_view> folders;
  for (const auto& name : names) {
    std::string_view path = slashed.emplace_back(with_forward_slashes(name));
    while (path.ends_with('/')) path.remove_suffix(1);
    if (static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1 > kDeepestArchivePath) {
      return zx::fail(service_message(kTooDeep));
    }
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (!folders.insert(path.substr(0, slash)).second) break;
      if (folders.size() > kMostArchiveFolders) return zx::fail(service_message(kTooManyFolders));
    }
  }
  return {};
}

Result<std::string, ServiceError> read_entry_within_budget(ZipEntry& entry,
                                                           std::uint64_t& remaining) {
  std::string bytes;
  // The declared size sizes the buffer, so an honest entry is never copied while it grows; where
  // the system will not promise that much memory, the buffer grows as the data arrives.
  try {
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.declared_size(), remaining + 1)));
  } catch (const std::bad_alloc&) {
  }
  auto inflated =
      inflate_counted(entry, remaining, [&](const char* data, std::size_t size) -> Result<void, ServiceError> {
        // Counted in the memory budget lent to this thread as it grows, whatever the entry declares.
        if (!MemoryAllowance::take(size)) return zx::fail(service_message(std::string(kMemoryBudgetFullText)));
        bytes.append(data, size);
        return {};
      });
  if (!inflated) return zx::fail(inflated.error());
  remaining -= *inflated;
  return bytes;
}

Result<std::string, ServiceError> read_small_entry(ZipEntry& entry, std::uint64_t& remaining,
                                                   const std::string& too_large, std::uint64_t cap) {
  if (entry.declared_size() > cap) return zx::fail(service_message(too_large));
  // Within the budget's own limit the budget's message stands; past ours, ours does.
  if (remaining <= cap) return read_entry_within_budget(entry, remaining);
  std::uint64_t allowance = cap;
  auto read = read_entry_within_budget(entry, allowance);
  if (!read) {
    if (read.error() == service_message(std::string(kTooLarge))) return zx::fail(service_message(too_large));
    return zx::fail(read.error());
  }
  remaining -= cap - allowance;
  return read;
}

std::string small_entry_too_large(std::string_view name, std::string_view archive) {
  return "«" + std::string(name) + "» i " + std::string(archive) + " är för stor (max " +
         std::to_string(kLargestSmallEntry / (1024 * 1024)) + " MB)";
}

namespace {

// Inflates the entry within the budget onto the open file `fd`, one chunk in memory.
Result<void, ServiceError> inflate_onto(ZipEntry& entry, std::uint64_t& remaining, int fd) {
  auto inflated =
      inflate_counted(entry, remaining, [&](const char* data, std::size_t size) -> Result<void, ServiceError> {
        for (std::size_t done = 0; done < size;) {
          const ssize_t n = ::write(fd, data + done, size - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return zx::fail(service_io_error(display_text(last_io_error())));
          done += static_cast<std::size_t>(n);
        }
        return {};
      });
  if (!inflated) return zx::fail(inflated.error());
  remaining -= *inflated;
  return {};
}

}  // namespace

Result<void, ServiceError> inflate_entry_to_file(ZipEntry& entry, std::uint64_t& remaining, const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return zx::fail(service_io_error(display_text(last_io_error())));
  Descriptor out(fd);
  bool kept = false;
  struct RemoveUnlessKept {
    const fs::path& file;
    const bool& kept;
    ~RemoveUnlessKept() {
      if (!kept) ::unlink(file.c_str());
    }
  } cleanup{file, kept};
  std::uint64_t allowance = remaining;
  if (auto inflated = inflate_onto(entry, allowance, out.get()); !inflated) return zx::fail(inflated.error());
  if (const int error = out.close(); error != 0)
    return zx::fail(service_io_error(display_text(io_error_from_errno(error))));
  remaining = allowance;
  kept = true;
  return {};
}

namespace {

// Inflates the entry to its end without keeping it, counting and refusing as
// read_entry_within_budget does, in constant memory.
Result<void, ServiceError> check_entry_within_budget(ZipEntry& entry, std::uint64_t& remaining) {
  auto inflated = inflate_counted(entry, remaining, [](const char*, std::size_t) { return Result<void, ServiceError>{}; });
  if (!inflated) return zx::fail(inflated.error());
  remaining -= *inflated;
  return {};
}

// Goes through a package's entries in archive order: folders and read-mes are passed over, the
// manifest is read within the budget (the last one in archive order wins) and every other entry
// goes, once its path is checked for "..", to `on_media(index, entry, path)`. Gives the
// manifest's bytes.
template <class OnMedia>
Result<std::string, ServiceError> read_entries(ZipReader& reader, std::uint64_t& remaining, OnMedia on_media) {
  std::optional<std::string> manifest_bytes;
  for (std::uint64_t i = 0; i < reader.entry_count(); ++i) {
    auto entry = reader.open_entry(i);
    if (!entry) return zx::fail(as_service_error(entry.error()));
    std::string path = with_forward_slashes(entry->name());
    switch (role_of(path)) {
      case EntryRole::Skipped: break;
      case EntryRole::Manifest: {
        auto read = read_small_entry(*entry, remaining, small_entry_too_large(kManifestName, "paketet"));
        if (!read) return zx::fail(as_service_error(read.error()));
        if (!zx::is_valid_utf8(*read)) return zx::fail(service_message(std::string(kPackageManifestNotText)));
        manifest_bytes = std::move(*read);
        break;
      }
      case EntryRole::Media: {
        if (path.find("..") != std::string::npos) {
          return zx::fail(service_message(std::string(kBadPath)));
        }
        if (auto taken = on_media(i, *entry, std::move(path)); !taken) return zx::fail(taken.error());
        break;
      }
    }
  }
  if (!manifest_bytes) return zx::fail(service_message(std::string(kNoPackageManifest)));
  return std::move(*manifest_bytes);
}

}  // namespace

bool is_package_zip(std::string_view bytes) { return is_zip_holding(bytes, kManifestName); }

std::unordered_set<std::string> slide_source_keys(const std::vector<ServiceItem>& items) {
  std::unordered_set<std::string> keys;
  for (const auto& item : items) {
    for (const auto& slide : item.slides) {
      if (slide.source) keys.insert(with_forward_slashes(*slide.source));
    }
  }
  return keys;
}

std::unordered_map<std::string, std::size_t> match_slide_sources(const std::unordered_set<std::string>& keys,
                                                                 const std::vector<std::string>& media_paths) {
  std::unordered_map<std::string_view, std::size_t> exact;
  std::unordered_map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < media_paths.size(); ++i) {
    const std::string& path = media_paths[i];
    exact[path] = i;
    const std::string base(file_name_of(path));
    by_name[base] = i;
    by_name["media/" + base] = i;
  }
  std::unordered_map<std::string, std::size_t> shown;
  for (const auto& key : keys) {
    if (auto hit = exact.find(key); hit != exact.end()) {
      shown.emplace(key, hit->second);
    } else if (auto named = by_name.find(key); named != by_name.end()) {
      shown.emplace(key, named->second);
    }
  }
  return shown;
}

Result<std::string, ServiceError> write_package(const ServicePackage& package) {
  auto writer = ZipWriter::create();
  if (!writer) return zx::fail(as_service_error(writer.error()));
  auto added = add_archive_entries(
      *writer, kManifestName, serialize_package_file(manifest_of(package.service, package.clips)),
      make_package_readme(package.service.title), package.media.size(),
      [&](std::size_t i) -> const std::string& { return package.media[i].path; },
      [&](ZipWriter& w, const std::string& name, std::size_t i) { return w.add_borrowed(name, package.media[i].bytes); });
  if (!added) return zx::fail(added.error());
  auto bytes = writer->finish();
  if (!bytes) return zx::fail(as_service_error(bytes.error()));
  return std::move(*bytes);
}

namespace {

// What read_package does with a media file a slide shows.
enum class MediaRead { Inflate, NameOnly };

Result<ServicePackage, ServiceError> read_package_from(ZipReader& reader, std::uint64_t budget,
                                                       const fs::path& spool_folder,
                                                       MediaRead media_read = MediaRead::Inflate) {
  if (auto fits = check_declared_sizes(reader, budget); !fits) return zx::fail(fits.error());
  // The names first, from the directory: where the manifest lies, which entries are media.
  std::optional<std::uint64_t> manifest_index;  // the last one in archive order wins
  std::vector<std::pair<std::uint64_t, std::string>> media_entries;
  for (std::uint64_t i = 0; i < reader.entry_count(); ++i) {
    auto name = reader.entry_name(i);
    if (!name) return zx::fail(as_service_error(name.error()));
    std::string path = with_forward_slashes(*name);
    switch (role_of(path)) {
      case EntryRole::Skipped:
        break;
      case EntryRole::Manifest:
        manifest_index = i;
        break;
      case EntryRole::Media:
        if (path.find("..") != std::string::npos) return zx::fail(service_message(std::string(kBadPath)));
        media_entries.emplace_back(i, std::move(path));
        break;
    }
  }
  if (media_entries.size() > kMostPackageMedia) return zx::fail(service_message(std::string(kTooManyMedia)));
  if (!manifest_index) return zx::fail(service_message(std::string(kNoPackageManifest)));
  std::uint64_t remaining = budget;
  std::string manifest_bytes;
  {
    auto entry = reader.open_entry(*manifest_index);
    if (!entry) return zx::fail(as_service_error(entry.error()));
    auto read = read_small_entry(*entry, remaining, small_entry_too_large(kManifestName, "paketet"));
    if (!read) return zx::fail(as_service_error(read.error()));
    manifest_bytes = std::move(*read);
  }
  auto manifest = parse_manifest(manifest_bytes);
  if (!manifest) return zx::fail(as_service_error(manifest.error()));
  std::string().swap(manifest_bytes);

  // Then the media the slides show, each straight into its spool file when there is a folder for
  // them: what a package holds costs the disk what it unpacks to and memory one chunk. The rest
  // stay packed.
  std::vector<bool> shown(media_entries.size(), false);
  {
    std::vector<std::string> paths;
    paths.reserve(media_entries.size());
    for (const auto& entry : media_entries) paths.push_back(entry.second);
    for (const auto& [key, index] : match_slide_sources(slide_source_keys(manifest->items), paths)) shown[index] = true;
  }
  ServicePackage package{
      Service{std::move(manifest->title), std::move(manifest->items)}, std::move(manifest->clips), {}, 0};
  for (std::size_t i = 0; i < media_entries.size(); ++i) {
    auto& [index, path] = media_entries[i];
    if (!shown[i]) {
      ++package.media_left_out;
      continue;
    }
    if (media_read == MediaRead::NameOnly) {
      package.media.push_back(PackedFile{std::move(path), {}, {}});
      continue;
    }
    auto entry = reader.open_entry(index);
    if (!entry) return zx::fail(as_service_error(entry.error()));
    if (!spool_folder.empty()) {
      fs::path spooled = spool_folder / std::to_string(index);
      if (auto inflated = inflate_entry_to_file(*entry, remaining, spooled); !inflated) {
        return zx::fail(inflated.error());
      }
      package.media.push_back(PackedFile{std::move(path), {}, std::move(spooled)});
      continue;
    }
    auto read = read_entry_within_budget(*entry, remaining);
    if (!read) return zx::fail(as_service_error(read.error()));
    package.media.push_back(PackedFile{std::move(path), std::move(*read), {}});
  }
  return package;
}

}  // namespace

Result<ServicePackage, ServiceError> read_package(std::string_view bytes, std::uint64_t budget,
                                                  const fs::path& spool_folder) {
  auto reader = ZipReader::open(bytes);
  if (!reader) return zx::fail(as_service_error(reader.error()));
  return read_package_from(*reader, budget, spool_folder);
}

Result<ServicePackage, ServiceError> read_package_file(const fs::path& package, const fs::path& spool_folder,
                                                       std::uint64_t budget) {
  auto reader = ZipReader::open_file(package);
  if (!reader) return zx::fail(as_service_error(reader.error()));
  return read_package_from(*reader, budget, spool_folder);
}

Result<void, ServiceError> write_package_file(const Service& service,
                                              const std::vector<PackageClip>& clips,
                                              const std::vector<PackedFileSource>& media,
                                              const fs::path& target) {
  return write_zip_file(target, [&](ZipWriter& writer) {
    return add_archive_entries(
        writer, kManifestName, serialize_package_file(manifest_of(service, clips)), make_package_readme(service.title),
        media.size(), [&](std::size_t i) -> const std::string& { return media[i].path; },
        [&](ZipWriter& w, const std::string& name, std::size_t i) { return w.add_file(name, media[i].file); });
  });
}

namespace {

Result<fs::path, ServiceError> unpack_from(Result<ZipReader, ZipError> reader, const fs::path& folder,
                                           std::uint64_t budget) {
  if (!reader) return zx::fail(as_service_error(reader.error()));
  if (auto fits = check_declared_sizes(*reader, budget); !fits) return zx::fail(fits.error());

  // First pass: classify every entry, read the manifest, inflate every media entry within the
  // budget without keeping it and check every media path, so that nothing is written for a
  // package that read_package would refuse.
  std::uint64_t remaining = budget;
  struct MediaEntry {
    std::uint64_t index;
    std::string path;  // sanitised
  };
  std::vector<MediaEntry> media;
  std::optional<ServiceError> first_bad_path;
  auto manifest_bytes =
      read_entries(*reader, remaining, [&](std::uint64_t i, ZipEntry& entry, std::string path) -> Result<void, ServiceError> {
        if (auto checked = check_entry_within_budget(entry, remaining); !checked) {
          return zx::fail(as_service_error(checked.error()));
        }
        auto clean = sanitize_package_path(path);
        if (!clean && !first_bad_path) first_bad_path = clean.error();
        if (clean) media.push_back(MediaEntry{i, std::move(*clean)});
        return {};
      });
  if (!manifest_bytes) return zx::fail(manifest_bytes.error());
  auto manifest = parse_manifest(*manifest_bytes);
  if (!manifest) return zx::fail(as_service_error(manifest.error()));
  if (first_bad_path) return zx::fail(*first_bad_path);

  // Second pass: one media file in memory at a time. Every entry fitted the budget above; the
  // reads are still capped by it.
  if (auto made = create_folder(folder); !made) return zx::fail(as_service_error(made.error()));
  if (auto made = create_media_folder(folder, !media.empty()); !made) return zx::fail(as_service_error(made.error()));
  std::uint64_t again = budget;
  for (const auto& file : media) {
    auto entry = reader->open_entry(file.index);
    if (!entry) return zx::fail(as_service_error(entry.error()));
    auto target = prepare_file_path(folder, file.path);
    if (!target) return zx::fail(as_service_error(target.error()));
    // Straight from the archive into a file beside the target, one chunk in memory.
    auto temp = TempFileBeside::create(*target);
    if (!temp) return zx::fail(service_io_error(display_text(temp.error())));
    if (auto inflated = inflate_onto(*entry, again, temp->fd()); !inflated) return zx::fail(inflated.error());
    temp->defer_sync();
    if (auto placed = temp->replace(*target, kOrdinaryFileMode); !placed) {
      return zx::fail(service_io_error(display_text(placed.error())));
    }
  }
  if (auto synced = sync_media(folder, !media.empty()); !synced) return zx::fail(synced.error());
  return finish_unpack(folder, *manifest);
}

}  // namespace

std::string package_read_error_text(const ServiceError& error) {
  if (error.kind == ServiceError::Kind::Io) return "kunde inte packa upp paketet: " + error.cause;
  return display_text(error);
}

std::string package_write_error_text(const ServiceError& error) {
  if (error.kind == ServiceError::Kind::Io) return "kunde inte skriva paketet: " + error.cause;
  return display_text(error);
}

Result<ServicePackage, ServiceError> read_package_file_outline(const fs::path& package) {
  auto reader = ZipReader::open_file(package);
  if (!reader) return zx::fail(as_service_error(reader.error()));
  return read_package_from(*reader, kUnpackBudget, {}, MediaRead::NameOnly);
}

Result<fs::path, ServiceError> unpack_package_to_folder(std::string_view bytes, const fs::path& folder,
                                                        std::uint64_t budget) {
  return unpack_from(ZipReader::open(bytes), folder, budget);
}

Result<fs::path, ServiceError> unpack_package_file_to_folder(const fs::path& package, const fs::path& folder,
                                                             std::uint64_t budget) {
  return unpack_from(ZipReader::open_file(package), folder, budget);
}

bool is_package_zip_file(const fs::path& file) {
  auto reader = ZipReader::open_file(file);
  if (!reader) return false;
  bool manifest = false;
  for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
    auto name = reader->entry_name(i);
    if (!name) continue;
    const std::string path = with_forward_slashes(*name);
    if (file_name_of(path) == kBackupManifestName) return false;
    if (file_name_of(path) == kManifestName) manifest = true;
  }
  return manifest;
}

Result<Service, ServiceError> read_package_file_service(const fs::path& package) {
  auto reader = ZipReader::open_file(package);
  if (!reader) return zx::fail(as_service_error(reader.error()));
  std::uint64_t remaining = kUnpackBudget;
  auto manifest_bytes = read_entries(*reader, remaining, [](std::uint64_t, ZipEntry&, std::string) {
    return Result<void, ServiceError>{};
  });
  if (!manifest_bytes) return zx::fail(manifest_bytes.error());
  auto manifest = parse_manifest(*manifest_bytes);
  if (!manifest) return zx::fail(as_service_error(manifest.error()));
  return Service{std::move(manifest->title), std::move(manifest->items)};
}

Result<RepackedPackage, ServiceError> repack_package_file(const fs::path& package, const fs::path& work,
                                                          const fs::path& target, std::uint64_t budget) {
  auto reader = ZipReader::open_file(package);
  if (!reader) return zx::fail(as_service_error(reader.error()));
  if (auto fits = check_declared_sizes(*reader, budget); !fits) return zx::fail(fits.error());
  std::uint64_t remaining = budget;
  std::vector<PackedFileSource> media;
  auto manifest_bytes = read_entries(
      *reader, remaining, [&](std::uint64_t, ZipEntry& entry, std::string path) -> Result<void, ServiceError> {
        // A private working copy, gone when the pack ends, inflated straight into its file.
        fs::path file = work / std::to_string(media.size());
        if (auto inflated = inflate_entry_to_file(entry, remaining, file); !inflated) return zx::fail(inflated.error());
        media.push_back(PackedFileSource{std::move(path), std::move(file)});
        return {};
      });
  if (!manifest_bytes) return zx::fail(manifest_bytes.error());
  auto manifest = parse_manifest(*manifest_bytes);
  if (!manifest) return zx::fail(as_service_error(manifest.error()));
  const Service service{std::move(manifest->title), std::move(manifest->items)};
  if (auto written = write_package_file(service, manifest->clips, media, target); !written) {
    return zx::fail(written.error());
  }
  return RepackedPackage{service.items.size(), media.size()};
}

}  // namespace zx::services
