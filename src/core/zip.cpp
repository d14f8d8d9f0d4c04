/*
 * Reads and writes zip archives through libzip, in memory or on disk, and words its failures in
 * Swedish. Before libzip opens an archive, the end records are read by hand, so one that claims
 * too many entries or too large a directory is refused before libzip loads that directory. A
 * reader then finds entries by index, and an opened entry gives its unpacked bytes through
 * repeated reads until one returns 0. A writer only registers entries; their data is compressed
 * and written when finish closes the archive, so finish comes last and borrowed bytes and source
 * files must last until then.
 */
#include "core/zip.h"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <sys/stat.h>

#include "core/io_error.h"

namespace zx {

// Words libzip's own code only; error_of puts a system reason first when there is one. A code
// without a case keeps its number, so 99 gives "zip-arkivet kunde inte läsas (fel 99)".
std::string zip_reason_text(int code) {
  switch (code) {
    case ZIP_ER_OK:
      return "inget fel";
    case ZIP_ER_MULTIDISK:
      return "zip-arkiv i flera delar stöds inte";
    case ZIP_ER_RENAME:
      return "den tillfälliga filen kunde inte byta namn";
    case ZIP_ER_CLOSE:
      return "zip-arkivet kunde inte stängas";
    case ZIP_ER_SEEK:
      return "det gick inte att söka i filen";
    case ZIP_ER_READ:
      return "filen kunde inte läsas";
    case ZIP_ER_WRITE:
      return "filen kunde inte skrivas";
    case ZIP_ER_CRC:
      return "en fil i zip-arkivet är skadad (fel kontrollsumma)";
    case ZIP_ER_ZIPCLOSED:
      return "zip-arkivet stängdes för tidigt";
    case ZIP_ER_NOENT:
      return "filen finns inte i zip-arkivet";
    case ZIP_ER_EXISTS:
      return "filen finns redan";
    case ZIP_ER_OPEN:
      return "filen kunde inte öppnas";
    case ZIP_ER_TMPOPEN:
      return "en tillfällig fil kunde inte skapas";
    case ZIP_ER_ZLIB:
      return "de packade data i zip-arkivet är trasiga";
    case ZIP_ER_MEMORY:
      return "minnet räckte inte";
    case ZIP_ER_CHANGED:
      return "en fil i zip-arkivet har ändrats under läsningen";
    case ZIP_ER_COMPNOTSUPP:
      return "zip-arkivet är packat på ett sätt som inte stöds";
    case ZIP_ER_EOF:
      return "zip-arkivet tar slut för tidigt";
    case ZIP_ER_INVAL:
      return "ogiltig begäran till zip-arkivet";
    case ZIP_ER_NOZIP:
      return "filen är inget zip-arkiv";
    case ZIP_ER_INTERNAL:
      return "internt fel i zip-läsningen";
    case ZIP_ER_INCONS:
      return "zip-arkivet är trasigt (innehållsförteckningen stämmer inte)";
    case ZIP_ER_REMOVE:
      return "filen kunde inte tas bort";
    case ZIP_ER_DELETED:
      return "filen har tagits bort ur zip-arkivet";
    case ZIP_ER_ENCRNOTSUPP:
      return "zip-arkivet är krypterat på ett sätt som inte stöds";
    case ZIP_ER_RDONLY:
      return "zip-arkivet går bara att läsa";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return "zip-arkivet är lösenordsskyddat";
    case ZIP_ER_OPNOTSUPP:
      return "zip-arkivet stöder inte åtgärden";
    case ZIP_ER_INUSE:
      return "zip-arkivet används redan";
    case ZIP_ER_TELL:
      return "läget i filen kunde inte läsas";
    case ZIP_ER_COMPRESSED_DATA:
      return "de packade data i zip-arkivet är ogiltiga";
    case ZIP_ER_CANCELLED:
      return "läsningen avbröts";
    default:
      return "zip-arkivet kunde inte läsas (fel " + std::to_string(code) + ")";
  }
}

namespace {

constexpr zip_uint16_t kDosTime = 0;                    // 00:00:00
// The DOS date packs years since 1980 from bit 9, the month from bit 5 and the day in the low five
// bits, here 33. Month and day count from 1, so a plain 0 would be no valid date.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
// The Unix mode sits in the upper 16 bits, the same place entry_is_link reads it: 0100000 for a
// regular file, 0644 for its permissions.
constexpr zip_uint32_t kRegularFile0644 = 0100644u << 16;
constexpr zip_uint32_t kDeflateLevel = 6;

// Decides between Io and Zip in classified_error: these codes tell of a failed file operation, the
// others of the archive's content or of how libzip was used.
bool is_system_error(int code) {
  switch (code) {
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE:
    case ZIP_ER_SEEK:
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_OPEN:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_REMOVE:
    case ZIP_ER_TELL: return true;
    default: return false;
  }
}

// The system's errno wins when libzip kept one, since it says more than the general code. A zero
// errno would carry no reason, so it falls back to libzip's code. The caller chooses the kind; it
// is not derived from the error.
ZipError error_of(zip_error_t* error, ZipError::Kind kind) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    return ZipError{kind, swedish_reason(io_error_from_errno(zip_error_code_system(error)))};
  }
  return ZipError{kind, zip_reason_text(zip_error_code_zip(error))};
}

// Io for failures of the system, with the system's reason when libzip kept its code ("Is a
// directory" rather than "Failure to create temporary file: Is a directory"); Zip for everything
// else.
ZipError classified_error(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  if (!is_system_error(code)) return error_of(error, ZipError::Kind::Zip);
  ZipError classified = error_of(error, ZipError::Kind::Io);
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    classified.cause = swedish_reason(io_error_from_errno(zip_error_code_system(error)));
  }
  // True for codes that arise while output is produced. Failures to open, read, seek or tell stay
  // false here, though open_archive_file widens this for its own errors.
  classified.writing = code == ZIP_ER_WRITE || code == ZIP_ER_TMPOPEN || code == ZIP_ER_RENAME ||
                       code == ZIP_ER_CLOSE || code == ZIP_ER_REMOVE;
  return classified;
}

// Frees what libzip may have stored in the error on every way out of a function, early returns
// included. The text must be taken from it before the guard goes out of scope.
struct ErrorGuard {
  zip_error_t error;
  ErrorGuard() { zip_error_init(&error); }
  ~ErrorGuard() { zip_error_fini(&error); }
};

// An archive file opened by libzip; an input/output failure is marked as the file's (`writing`).
Result<zip_t*, ZipError> open_archive_file(const std::filesystem::path& file, int flags) {
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), flags, &code);
  if (archive != nullptr) return archive;
  ErrorGuard guard;
  // zip_open hands back a bare code, so a full error is rebuilt with errno for classified_error to
  // find the system's reason. Nothing that may change errno should come between zip_open and this
  // line.
  zip_error_set(&guard.error, code, errno);
  ZipError error = classified_error(&guard.error);
  // Replaces what classified_error chose: ZIP_ER_OPEN, which it leaves unmarked, counts as the
  // file's failure here, also when opening for reading.
  error.writing = error.kind == ZipError::Kind::Io;
  return zx::fail(std::move(error));
}

// ---- the end records ----

constexpr std::uint32_t kEndSignature = 0x06054b50;
// The signatures are written as little_endian returns them: the file's bytes 50 4b 06 07 read as
// 0x07064b50.
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
// An end record is followed by a comment of at most 65,535 bytes.
constexpr std::size_t kTailSize = kEndRecordSize + 65535;

// Starts at the last byte, the most significant: 34 12 with width 2 gives 0x12, then 0x1234. The
// cast to unsigned char keeps a byte from 0x80 up from being sign-extended over the higher bits.
// There is no bounds check, so the caller must know that at + width fits, and width may be at most
// 8.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Reads `size` bytes at `offset` of the archive; none when they are not all there.
using ReadAt = std::function<std::optional<std::string>(std::uint64_t offset, std::size_t size)>;

// The figures of every end record in `tail` (the archive's last bytes, starting at `tail_at`),
// with the zip64 end record that a locator just before one names.
ZipDirectoryFigures figures_of_tail(std::string_view tail, std::uint64_t tail_at, const ReadAt& read_at) {
  ZipDirectoryFigures figures;
  // Too short for an end record: the figures stay as they were made, and it is left to libzip to
  // say what is wrong with the bytes.
  if (tail.size() < kEndRecordSize) return figures;
  // The comment's length decides where the end record lies, and the comment may itself contain the
  // signature. So each offset is tried and the largest figures of all matches are kept, whichever
  // record libzip settles on. The loop condition keeps the whole 22-byte record, and so each field
  // read below, inside the tail.
  for (std::size_t at = 0; at + kEndRecordSize <= tail.size(); ++at) {
    if (little_endian(tail, at, 4) != kEndSignature) continue;
    // Offsets 8 and 10 hold the entry count of this disk and of the whole archive, and offset 12
    // the directory's size in bytes. The two counts may disagree, so the larger one is used.
    figures.entries = std::max({figures.entries, little_endian(tail, at + 8, 2), little_endian(tail, at + 10, 2)});
    figures.directory_bytes = std::max(figures.directory_bytes, little_endian(tail, at + 12, 4));
    // A zip64 locator ends where the end record starts; it gives the zip64 end record's offset.
    const std::uint64_t record_at = tail_at + at;
    // Without 20 bytes in front of the record there is no room for a locator, and the subtraction
    // below would wrap around.
    if (record_at < kZip64LocatorSize) continue;
    // Fetched with read_at and not from `tail`, because the locator may start before the tail
    // does.
    auto locator = read_at(record_at - kZip64LocatorSize, kZip64LocatorSize);
    if (!locator || little_endian(*locator, 0, 4) != kZip64LocatorSignature) continue;
    // The offset comes straight from the archive and may be any 64-bit number, so read_at has to
    // check it against the archive's size.
    auto end64 = read_at(little_endian(*locator, 8, 8), kZip64EndSize);
    if (!end64 || little_endian(*end64, 0, 4) != kZip64EndSignature) continue;
    // In the zip64 record the two counts are 8 bytes wide, at 24 and 32, and the directory's size
    // is at 40, all within the 56 bytes read.
    figures.entries = std::max({figures.entries, little_endian(*end64, 24, 8), little_endian(*end64, 32, 8)});
    figures.directory_bytes = std::max(figures.directory_bytes, little_endian(*end64, 40, 8));
  }
  return figures;
}

// Both limits are inclusive: with most_entries 1000, 1000 entries pass and 1001 are refused. Too
// large a directory gives the same error, text included, as too many entries. The flag makes
// display_text leave out the "zip: " prefix.
Result<void, ZipError> check_figures(const ZipDirectoryFigures& figures, std::uint64_t most_entries) {
  if (figures.entries <= most_entries && figures.directory_bytes <= kLargestZipDirectory) return {};
  ZipError error{ZipError::Kind::Zip, "zip-filen innehåller för många filer (max " + std::to_string(most_entries) + ")"};
  error.too_many_entries = true;
  return zx::fail(std::move(error));
}

// Closes the descriptor on each return after the open. It is made only once the descriptor is
// known to be valid, as its destructor does not check.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

// Only Zip errors get the prefix; the entry limit and input/output failures already read as whole
// messages.
std::string display_text(const ZipError& error) {
  if (error.too_many_entries) return error.cause;
  return error.kind == ZipError::Kind::Io ? error.cause : "zip: " + error.cause;
}

ZipDirectoryFigures read_zip_directory_figures(std::string_view bytes) {
  // Only the last 65,557 bytes can hold the end record: an archive of 100,000 bytes is scanned
  // from 34,443. The start is passed on because read_at counts offsets from the beginning of the
  // archive, not of the tail.
  const std::size_t tail_at = bytes.size() > kTailSize ? bytes.size() - kTailSize : 0;
  return figures_of_tail(bytes.substr(tail_at), tail_at, [bytes](std::uint64_t offset, std::size_t size) {
    std::optional<std::string> read;
    // Compares with what remains after the offset; offset + size could overflow, as the offset may
    // come from the archive itself.
    if (offset <= bytes.size() && size <= bytes.size() - offset) read.emplace(bytes.substr(offset, size));
    return read;
  });
}

Result<ZipDirectoryFigures, ZipError> read_zip_file_directory_figures(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return zx::fail(ZipError{ZipError::Kind::Io, swedish_reason(last_io_error())});
  FileCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return zx::fail(ZipError{ZipError::Kind::Io, swedish_reason(last_io_error())});
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const ReadAt read_at = [fd, size](std::uint64_t offset, std::size_t want) -> std::optional<std::string> {
    if (offset > size || want > size - offset) return std::nullopt;
    std::string out(want, '\0');
    std::size_t done = 0;
    // pread may give fewer bytes than asked for, so it is repeated from where it stopped, and
    // again after an interrupting signal. Zero bytes means the file ended before the size fstat
    // gave, which counts as not all there.
    while (done < want) {
      const ssize_t got = ::pread(fd, out.data() + done, want - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      done += static_cast<std::size_t>(got);
    }
    return out;
  };
  const std::uint64_t tail_at = size > kTailSize ? size - kTailSize : 0;
  auto tail = read_at(tail_at, static_cast<std::size_t>(size - tail_at));
  // Reaching the end of the file sets no errno, so a zero errno is reported as EIO instead of as
  // success.
  if (!tail)
    return zx::fail(ZipError{ZipError::Kind::Io, swedish_reason(io_error_from_errno(errno == 0 ? EIO : errno))});
  return figures_of_tail(*tail, tail_at, read_at);
}

Result<void, ZipError> check_zip_directory(std::string_view bytes, std::uint64_t most_entries) {
  return check_figures(read_zip_directory_figures(bytes), most_entries);
}

Result<void, ZipError> check_zip_file_directory(const std::filesystem::path& file, std::uint64_t most_entries) {
  auto figures = read_zip_file_directory_figures(file);
  // A file that cannot be read is left to libzip, which names the failure as it always has.
  if (!figures) return {};
  return check_figures(*figures, most_entries);
}

// ---- reading ----

struct ZipEntry::Impl {
  zip_file_t* file = nullptr;
  // Bytes unpacked so far, compared with the declared size when the data ends.
  std::uint64_t inflated = 0;
  ~Impl() {
    if (file != nullptr) zip_fclose(file);
  }
};

ZipEntry::ZipEntry(std::unique_ptr<Impl> impl, std::string name, std::uint64_t declared_size)
    : impl_(std::move(impl)), name_(std::move(name)), declared_size_(declared_size) {}
// The moves and the destructor are defaulted here, after Impl is defined, because unique_ptr needs
// the complete type to delete it. The same holds for ZipReader and ZipWriter.
ZipEntry::ZipEntry(ZipEntry&&) noexcept = default;
ZipEntry& ZipEntry::operator=(ZipEntry&&) noexcept = default;
ZipEntry::~ZipEntry() = default;

// Returns the number of bytes given, 0 at the end. With 10 bytes declared, reads of 4, 4 and 2 and
// then 0 end well; data that stops after 8 fails on the read that returns 0. A caller must
// therefore read until 0 to have the size checked. A read of size 0 also gives 0 without being at
// the end, so it is left out of the check.
Result<std::size_t, ZipError> ZipEntry::read(char* out, std::size_t size) {
  zip_int64_t n = zip_fread(impl_->file, out, size);
  if (n < 0) return zx::fail(error_of(zip_file_get_error(impl_->file), ZipError::Kind::Io));
  impl_->inflated += static_cast<std::uint64_t>(n);
  // Data that ends at another size than its headers say is damaged, as a wrong checksum is.
  if (n == 0 && size > 0 && impl_->inflated != declared_size_) {
    ErrorGuard guard;
    zip_error_set(&guard.error, ZIP_ER_INCONS, 0);
    return zx::fail(error_of(&guard.error, ZipError::Kind::Io));
  }
  return static_cast<std::size_t>(n);
}

struct ZipReader::Impl {
  zip_t* archive = nullptr;
  // zip_discard closes the archive without writing, which is all a reader needs.
  ~Impl() {
    if (archive != nullptr) zip_discard(archive);
  }
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader, ZipError> ZipReader::open(std::string_view bytes, std::uint64_t most_entries) {
  ErrorGuard guard;
  if (bytes.empty()) {  // libzip reads no bytes as an empty archive; they are none
    zip_error_set(&guard.error, ZIP_ER_NOZIP, 0);
    return zx::fail(error_of(&guard.error, ZipError::Kind::Zip));
  }
  if (auto checked = check_zip_directory(bytes, most_entries); !checked) return zx::fail(std::move(checked.error()));
  // The 0 tells libzip not to free the bytes. It reads them in place without a copy, so they must
  // outlive the reader and the entries opened from it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &guard.error);
  if (source == nullptr) return zx::fail(error_of(&guard.error, ZipError::Kind::Zip));
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &guard.error);
  if (archive == nullptr) {
    // A failed open does not take over the source, so it is freed here. After success it belongs
    // to the archive, and freeing it would be a double free.
    zip_source_free(source);
    return zx::fail(error_of(&guard.error, ZipError::Kind::Zip));
  }
  auto impl = std::make_unique<Impl>();
  impl->archive = archive;
  return ZipReader(std::move(impl));
}

Result<ZipReader, ZipError> ZipReader::open_file(const std::filesystem::path& file, std::uint64_t most_entries) {
  if (auto checked = check_zip_file_directory(file, most_entries); !checked) {
    return zx::fail(std::move(checked.error()));
  }
  auto archive = open_archive_file(file, ZIP_RDONLY);
  if (!archive) return zx::fail(std::move(archive.error()));
  auto impl = std::make_unique<Impl>();
  impl->archive = *archive;
  return ZipReader(std::move(impl));
}

std::uint64_t ZipReader::entry_count() const {
  zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Adds up the unpacked sizes the headers claim, without unpacking anything; ZipEntry::read later
// holds each entry to its claim. An entry without a known size is skipped. An empty `counted`
// counts all the others, and one without a name is counted without asking.
std::uint64_t ZipReader::declared_total(const std::function<bool(std::string_view name)>& counted) const {
  std::uint64_t total = 0;
  const std::uint64_t count = entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(impl_->archive, i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) continue;
    if (counted && (stat.valid & ZIP_STAT_NAME) != 0 && !counted(stat.name)) continue;
    // Stops at the largest value instead of wrapping, so huge claimed sizes cannot add up to a
    // small total that passes a caller's limit.
    if (stat.size > UINT64_MAX - total) return UINT64_MAX;
    total += stat.size;
  }
  return total;
}

Result<std::string, ZipError> ZipReader::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(impl_->archive, index, 0);
  if (name == nullptr) return zx::fail(error_of(zip_get_error(impl_->archive), ZipError::Kind::Zip));
  return std::string(name);
}

// A symbolic link with mode 0120777 has the attributes 0xA1FF0000; shifted and masked they give
// 0120000. Attributes that cannot be read, or that come from another system than Unix, give false.
bool ZipReader::entry_is_link(std::uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(impl_->archive, index, 0, &system, &attributes) != 0) return false;
  // Unix archivers keep the file's mode in the upper half of the attributes (S_IFLNK 0120000).
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

Result<ZipEntry, ZipError> ZipReader::open_entry(std::uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(impl_->archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
    return zx::fail(error_of(zip_get_error(impl_->archive), ZipError::Kind::Zip));
  }
  zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
  if (file == nullptr) {
    return zx::fail(error_of(zip_get_error(impl_->archive), ZipError::Kind::Zip));
  }
  auto impl = std::make_unique<ZipEntry::Impl>();
  // From here Impl closes the file, also if making the ZipEntry throws.
  impl->file = file;
  std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
  return ZipEntry(std::move(impl), stat.name, size);
}

// ---- writing ----

struct ZipWriter::Impl {
  zip_source_t* buffer = nullptr;  // the growing output buffer; null when writing a file
  zip_t* archive = nullptr;
  // A deque, since push_back leaves its earlier strings where they are. libzip holds pointers to
  // their bytes, and a vector that grew would move short strings, whose bytes lie inside the
  // string object.
  std::deque<std::string> owned;  // bytes of added entries, kept until the archive is finished

  // An archive that was never finished is dropped without being written. It goes first, as it
  // still uses the buffer; then our own reference to the buffer is given up.
  ~Impl() {
    if (archive != nullptr) zip_discard(archive);
    if (buffer != nullptr) zip_source_free(buffer);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter, ZipError> ZipWriter::create() {
  ErrorGuard guard;
  auto impl = std::make_unique<Impl>();
  impl->buffer = zip_source_buffer_create(nullptr, 0, 0, &guard.error);
  if (impl->buffer == nullptr) return zx::fail(error_of(&guard.error, ZipError::Kind::Zip));
  // Closing the archive gives up the archive's reference to the source. Without a second one the
  // buffer would be gone before finish could read the result out of it.
  zip_source_keep(impl->buffer);  // stays ours after the archive is closed
  impl->archive = zip_open_from_source(impl->buffer, ZIP_TRUNCATE, &guard.error);
  if (impl->archive == nullptr) return zx::fail(error_of(&guard.error, ZipError::Kind::Zip));
  return ZipWriter(std::move(impl));
}

Result<ZipWriter, ZipError> ZipWriter::create_file(const std::filesystem::path& file) {
  // ZIP_TRUNCATE starts from an empty archive even when the file already exists. `buffer` stays
  // null, which is how finish knows that there are no bytes to return.
  auto archive = open_archive_file(file, ZIP_CREATE | ZIP_TRUNCATE);
  if (!archive) return zx::fail(std::move(archive.error()));
  auto impl = std::make_unique<Impl>();
  impl->archive = *archive;
  return ZipWriter(std::move(impl));
}

namespace {

// Takes over the source: freed here when zip_file_add fails, owned by the archive once it
// succeeds, which is why the second failure below does not free it. The name is copied because a
// string_view need not end in NUL. Without an overwrite flag, a name already in the archive is
// refused.
Result<void, ZipError> add_source(zip_t* archive, std::string_view name, zip_source_t* source) {
  std::string entry_name(name);
  zip_int64_t index = zip_file_add(archive, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return zx::fail(error_of(zip_get_error(archive), ZipError::Kind::Zip));
  }
  auto i = static_cast<zip_uint64_t>(index);
  // A fixed time and mode for each entry, so that neither the clock nor a source file's
  // permissions show in the archive.
  if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
      zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kRegularFile0644) != 0) {
    return zx::fail(error_of(zip_get_error(archive), ZipError::Kind::Zip));
  }
  return {};
}

}  // namespace

Result<void, ZipError> ZipWriter::add(std::string_view name, std::string bytes) {
  // Stored before it is viewed, so that the view points at the string that stays and not at the
  // parameter, which ends with this call.
  impl_->owned.push_back(std::move(bytes));
  return add_borrowed(name, impl_->owned.back());
}

// Nothing is copied: libzip reads the bytes when finish closes the archive, so they must stay
// alive and unchanged until then.
Result<void, ZipError> ZipWriter::add_borrowed(std::string_view name, std::string_view bytes) {
  zip_source_t* source = zip_source_buffer(impl_->archive, bytes.data(), bytes.size(), 0);
  if (source == nullptr) {
    return zx::fail(error_of(zip_get_error(impl_->archive), ZipError::Kind::Zip));
  }
  return add_source(impl_->archive, name, source);
}

Result<void, ZipError> ZipWriter::add_file(std::string_view name,
                                               const std::filesystem::path& source_file) {
  // Start 0 and length -1 take the whole file. Its content is read when finish closes the archive,
  // so the file must still be there, and a read failure can show up first in finish.
  zip_source_t* source = zip_source_file(impl_->archive, source_file.c_str(), 0, -1);
  if (source == nullptr) return zx::fail(classified_error(zip_get_error(impl_->archive)));
  return add_source(impl_->archive, name, source);
}

Result<std::string, ZipError> ZipWriter::finish() {
  zip_t* archive = impl_->archive;
  // The compressing and writing happen here. On failure the archive is still open and stays in
  // Impl, whose destructor discards it.
  if (zip_close(archive) != 0) return zx::fail(classified_error(zip_get_error(archive)));
  // A successful zip_close has freed the archive, so the pointer is cleared to keep the destructor
  // from discarding it again. Only now may the owned bytes go, as closing was the last to read
  // them.
  impl_->archive = nullptr;
  impl_->owned.clear();
  std::string bytes;
  // A file archive is already on disk, so the returned string is empty.
  if (impl_->buffer == nullptr) return bytes;

  zip_source_t* buffer = impl_->buffer;
  ErrorGuard guard;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_open(buffer) != 0) return zx::fail(classified_error(zip_source_error(buffer)));
  // The size only saves reallocations; when it is unknown the string grows as chunks are appended.
  if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
    bytes.reserve(stat.size);
  }
  char chunk[1 << 16];
  for (;;) {
    zip_int64_t n = zip_source_read(buffer, chunk, sizeof chunk);
    if (n < 0) {
      zip_source_close(buffer);
      return zx::fail(classified_error(zip_source_error(buffer)));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer);
  return bytes;
}

}  // namespace zx
