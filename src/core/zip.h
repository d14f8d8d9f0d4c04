#pragma once
// The zip archives of packages and backups, read and written through libzip. Archives we write
// use deflate at level 6, the fixed entry date 1980-01-01 00:00:00, the regular-file mode 0644,
// and carry no folder entries, comments or extra fields.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zx {

// A zip failure: Io when reading or writing data failed at the system level (cause: its reason),
// Zip for anything the archive itself got wrong (cause: `zip_reason_text`), both in Swedish.
struct ZipError {
  enum class Kind { Io, Zip };
  Kind kind;
  std::string cause;
  // Io only: the archive's own file could not be made or written (not a source read), so a
  // writer names that file.
  bool writing = false;
  // Zip only: the end record declares more entries (or a larger central directory) than the
  // reader allows, found before the archive was opened; callers give their own text for it.
  bool too_many_entries = false;

  bool operator==(const ZipError&) const = default;
};

// libzip's error code in Swedish (libzip's own texts are English); a code this libzip version
// does not know is named by its number.
std::string zip_reason_text(int code);

// Io → cause; Zip → "zip: " + cause, but too many entries → cause alone. Libraries with their own
// error type map the kinds instead.
std::string display_text(const ZipError& error);

// The most entries an archive we read may declare, and the most bytes its central directory may
// take: libzip reads the whole directory into memory when it opens an archive (some 300 bytes an
// entry besides the names), so these bound what a small archive of empty entries can cost.
inline constexpr std::uint64_t kMostZipEntries = 50'000;
inline constexpr std::uint64_t kLargestZipDirectory = 16ull * 1024 * 1024;

// What the end records of an archive declare (the largest of every candidate record).
struct ZipDirectoryFigures {
  std::uint64_t entries = 0;
  std::uint64_t directory_bytes = 0;
};
// Reads the end-of-central-directory record (and the zip64 end record it points to) without
// opening the archive. Every place in the last 64 KiB + 22 bytes where a reader may find an end
// record counts, the largest figures winning; bytes without one give zeros (the open then fails).
ZipDirectoryFigures read_zip_directory_figures(std::string_view bytes);
Result<ZipDirectoryFigures, ZipError> read_zip_file_directory_figures(const std::filesystem::path& file);
// Zip with `too_many_entries` when the end records declare more than `most_entries` entries or a
// central directory larger than kLargestZipDirectory; the cause is "zip-filen innehåller för
// många filer (max N)". Every archive is checked so before libzip opens it.
Result<void, ZipError> check_zip_directory(std::string_view bytes, std::uint64_t most_entries = kMostZipEntries);
Result<void, ZipError> check_zip_file_directory(const std::filesystem::path& file,
                                                std::uint64_t most_entries = kMostZipEntries);

// One entry of an open archive, being decompressed.
class ZipEntry {
 public:
  ZipEntry(ZipEntry&&) noexcept;
  ZipEntry& operator=(ZipEntry&&) noexcept;
  ~ZipEntry();

  // The name as the reader decodes it (UTF-8; names not marked UTF-8 are guessed).
  const std::string& name() const { return name_; }
  // The size the archive declares; the data may inflate to more, so never trust it for limits.
  std::uint64_t declared_size() const { return declared_size_; }

  // Up to `size` decompressed bytes into `out`; 0 at the end of the entry. Corrupt data or a
  // wrong checksum fails with Io.
  Result<std::size_t, ZipError> read(char* out, std::size_t size);

 private:
  friend class ZipReader;
  struct Impl;
  ZipEntry(std::unique_ptr<Impl> impl, std::string name, std::uint64_t declared_size);
  std::unique_ptr<Impl> impl_;
  std::string name_;
  std::uint64_t declared_size_ = 0;
};

// An archive open for reading. Over bytes, the bytes must outlive the reader and its entries.
class ZipReader {
 public:
  // Both check the end records first (check_zip_directory), so an archive declaring more than
  // `most_entries` entries is refused before its central directory is read.
  static Result<ZipReader, ZipError> open(std::string_view bytes, std::uint64_t most_entries = kMostZipEntries);
  static Result<ZipReader, ZipError> open_file(const std::filesystem::path& file,
                                               std::uint64_t most_entries = kMostZipEntries);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;
  // The sizes the central directory declares for the entries together (those whose name
  // `counted` accepts; all without it), without inflating any, saturating at the largest value:
  // what an honest archive unpacks to.
  std::uint64_t declared_total(const std::function<bool(std::string_view name)>& counted = {}) const;
  // An entry's name without opening it (as ZipEntry::name gives it); Zip when there is none.
  Result<std::string, ZipError> entry_name(std::uint64_t index) const;
  // Whether an entry is a symbolic link as a Unix archiver stores one ("zip -y": the link's
  // target is the entry's data). Never fails: an entry without Unix attributes is no link.
  bool entry_is_link(std::uint64_t index) const;
  // Opens an entry by index; failure (an unknown method, encryption, a broken header): Zip.
  // An entry must be read to its end or dropped before the next one is opened.
  Result<ZipEntry, ZipError> open_entry(std::uint64_t index);

 private:
  struct Impl;
  explicit ZipReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// An archive being written, into a growing byte buffer or into a file. Entries are written in
// the order they are added; libzip compresses them when the archive is finished.
class ZipWriter {
 public:
  // Writes into memory; finish() gives the bytes.
  static Result<ZipWriter, ZipError> create();
  // Writes into `file` (replaced only when finish() succeeds; libzip writes beside and renames).
  static Result<ZipWriter, ZipError> create_file(const std::filesystem::path& file);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();  // an unfinished archive is discarded

  // An entry with the bytes, which the writer keeps.
  Result<void, ZipError> add(std::string_view name, std::string bytes);
  // An entry with bytes the caller keeps alive until finish().
  Result<void, ZipError> add_borrowed(std::string_view name, std::string_view bytes);
  // An entry whose bytes are read from `source` while the archive is finished.
  Result<void, ZipError> add_file(std::string_view name, const std::filesystem::path& source);

  // Compresses and writes everything. In memory: the archive's bytes; into a file: empty.
  // A failure to read or write data is Io, any other failure Zip.
  Result<std::string, ZipError> finish();

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zx
