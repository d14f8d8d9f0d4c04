/*
 * Walks folder trees for files that pass a test, and copies a file to a name that was free when
 * chosen. The collect functions hand a depth limit and a test to one recursive walk, which turns
 * each regular file into a Candidate with normalised texts. The naming functions only probe for a
 * free name and reserve nothing, so copy_with_unique_name settles a race at the end, with a rename
 * that refuses to replace. The counter for temporary names is the only state shared between calls.
 */
#include "services/zintra_data_search.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>

#include "bibles/bible_error.h"
#include "bibles/module_file.h"
#include "core/ascii.h"
#include "core/descriptor.h"
#include "core/io_error.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "services/file_kind.h"

namespace zx::services {
namespace fs = std::filesystem;

namespace {

// The given folder is depth 0, so a limit of 6 still reads files that lie six folders below it.
constexpr int kDepth = 6;
constexpr int kMediaDepth = 8;
// The last number tried, itself included. Counting starts at 2, so there are 998 numbered names
// besides the plain one.
constexpr int kLastNumber = 999;

// Shared by all threads. Together with the process id it keeps the temporary names of simultaneous
// copies apart.
std::atomic<std::uint64_t> temp_counter{0};

// What a walker's test sees of one file.
struct Candidate {
  std::string path_text;                // lossy, "\" as "/", ASCII lower case
  std::optional<std::string> name_text;  // the file name when it is valid UTF-8
};

using FileTest = std::function<bool(const Candidate&)>;

// For the tests only: the results carry the path as found on disk. Since this text is lower-cased,
// the patterns compared with it must be lower case too.
std::string path_text_of(const fs::path& path) {
  std::string text = decode_utf8_lossy(path.native());
  std::replace(text.begin(), text.end(), '\\', '/');
  return ascii_lower(text);
}

std::optional<std::string> name_text_of(const fs::path& path) {
  std::string name = path.filename().native();
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return text.ends_with(s); });
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// The slashes on both sides make this match a whole folder name: "/mybibles/" does not count, nor
// does a file that is itself called "bibles".
bool in_bible_folder(const Candidate& c) { return contains_any(c.path_text, {"/bibles/", "/bible/"}); }

// Lists one folder, files first (sorted by name), then walks its real subfolders.
void walk(const fs::path& folder, int depth, int limit, const FileTest& test, PathList& found) {
  if (depth > limit) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened is passed over, and the walk goes on with its siblings.
  if (ec) return;
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A read error midway ends the listing but keeps the entries already read.
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

  std::vector<fs::path> folders;
  for (auto& entry : entries) {
    // Looks at the entry itself and not through a link, so a linked folder never enters `folders`
    // and a link back up the tree cannot send the walk in circles.
    auto own = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(own)) {
      folders.push_back(std::move(entry));
      continue;
    }
    // A link counts as what it leads to; a link to a folder is not walked.
    auto target = fs::is_symlink(own) ? fs::status(entry, ec) : own;
    // Drops broken links, links to folders, and special files such as pipes and devices.
    if (ec || !fs::is_regular_file(target)) continue;
    Candidate candidate{path_text_of(entry), name_text_of(entry)};
    if (test(candidate)) found.push_back(std::move(entry));
  }
  // Runs after the file loop, which puts a folder's own files first. The walk goes depth first:
  // everything below "a" comes before the files directly in "b".
  for (const auto& sub : folders) walk(sub, depth + 1, limit, test, found);
}

PathList collect(const fs::path& folder, int limit, const FileTest& test) {
  PathList found;
  walk(folder, 0, limit, test, found);
  return found;
}

// Any failure of stat counts as free, a link that leads nowhere included, and a folder takes a
// name just as a file does. The answer can be outdated at once, so whoever creates the file must
// still refuse to replace.
bool is_free(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) != 0;
}

std::string os_error_text(int error) { return swedish_reason(io_error_from_errno(error)); }

// The last component of a name from outside, "/" and "\" both separating; none when the name
// ends in ".." or has no component.
std::optional<std::string_view> last_component(std::string_view name) {
  // Works from the end and skips empty parts and ".": "mapp/bild.jpg/" first gives an empty part,
  // then "bild.jpg". The result is a view into the caller's text.
  while (!name.empty()) {
    auto cut = name.find_last_of("/\\");
    auto part = cut == std::string_view::npos ? name : name.substr(cut + 1);
    name = cut == std::string_view::npos ? std::string_view() : name.substr(0, cut);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    return part;
  }
  return std::nullopt;
}

// Removes a file when it goes out of scope, unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Copies every byte from one descriptor to another: in the kernel where it can, else through a
// small buffer. Returns 0 or an errno value.
int copy_bytes(int from, int to) {
  bool kernel = true;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    if (kernel) {
      // With null offsets the call moves both descriptors' own positions. A partial copy therefore
      // just continues, and the buffer loop can take over exactly where the kernel stopped.
      ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      // These four errors are taken to mean that the kernel cannot copy between this pair of
      // files, so reading and writing take over. Anything else is a real failure.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      kernel = false;
    }
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than offered, so the rest is offered again until the buffer is
    // used up.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

}  // namespace

PathList collect_files_named(const fs::path& folder, std::string_view wanted_lower) {
  const std::string wanted(wanted_lower);
  return collect(folder, kDepth, [wanted](const Candidate& c) {
    // A name that is not valid UTF-8 has no name text and so matches nothing.
    return c.name_text && c.name_text->size() == wanted.size() && equal_ignoring_ascii_case(*c.name_text, wanted);
  });
}

PathList collect_bible_databases(const fs::path& folder) {
  return collect(folder, kDepth, [](const Candidate& c) {
    // The endings are tested on the whole path, so "mysongs.sqlite" is left out along with
    // "songs.sqlite".
    return ends_with_any(c.path_text, {".sqlite", ".db"}) &&
           !ends_with_any(c.path_text, {"songs.sqlite", "custom.sqlite", "library.sqlite"}) && in_bible_folder(c);
  });
}

PathList collect_bible_files(const fs::path& folder) {
  return collect(folder, kDepth, [](const Candidate& c) {
    return ends_with_any(c.path_text, {".xml", ".osis", ".zmm"}) && in_bible_folder(c);
  });
}

PathList collect_media_files(const fs::path& folder) {
  return collect(folder, kMediaDepth, [](const Candidate& c) {
    if (contains_any(c.path_text, {"/thumbnails/", "/themes/", "/__macosx/"})) return false;
    return file_kind_by_extension(ascii_lower(c.name_text.value_or(std::string()))) != DropKind::Other;
  });
}

PathList collect_service_files(const fs::path& folder) {
  return collect(folder, kDepth, [](const Candidate& c) {
    return c.name_text && ends_with_any(ascii_lower(*c.name_text), {".zpk", ".zpj", ".zpkl"});
  });
}

PathList collect_theme_files(const fs::path& folder) {
  return collect(folder, kDepth, [](const Candidate& c) {
    const bool dot_file = c.name_text && c.name_text->starts_with('.');
    // Below a themes folder the extension does not matter. A name that is not UTF-8 also passes
    // there, since it cannot be recognised as a dot-file.
    if (c.path_text.find("/themes/") != std::string::npos) return !dot_file;
    const std::string lower = ascii_lower(c.name_text.value_or(std::string()));
    return ends_with_any(lower, {".zsk", ".zsk.xml"}) && !dot_file;
  });
}

std::optional<fs::path> find_file_named(const fs::path& folder, std::string_view name) {
  // The whole tree is walked before the first hit is taken, and the given folder's own files come
  // before those in its subfolders.
  auto found = collect_files_named(folder, ascii_lower(name));
  if (found.empty()) return std::nullopt;
  return found.front();
}

Result<fs::path, ServiceError> unique_bible_path(const fs::path& folder, std::string_view id) {
  // This call also checks the id, and must come before the loop, which joins the id into file
  // names as it stands.
  auto first = bibles::module_file_path(folder, id);
  if (!first) return fail(service_message(bibles::format_bible_error(first.error())));
  if (is_free(*first)) return *first;
  for (int n = 2; n <= kLastNumber; ++n) {
    auto candidate = folder / (std::string(id) + "-" + std::to_string(n) + ".json");
    if (is_free(candidate)) return candidate;
  }
  return fail(service_message("kunde inte spara bibel med unikt namn"));
}

Result<fs::path, ServiceError> unique_file_path(const fs::path& folder, std::string_view name) {
  auto last = last_component(name);
  // The folders are cut off before the checks, so "../../etc/passwd" is judged, and stored, as
  // "passwd".
  if (!last || !is_valid_utf8(*last) || !safe_component(*last)) return fail(service_message("filnamnet saknas"));
  const std::string file_name(*last);
  auto first = folder / file_name;
  if (is_free(first)) return first;

  // Never a leading dot here, so the last "." (if any) separates stem and extension.
  const auto dot = file_name.rfind('.');
  // "arkiv.tar.gz" splits into "arkiv.tar" and "gz" and becomes "arkiv.tar-2.gz". "LASMIG." has an
  // empty extension, so its numbered name is "LASMIG-2" without the dot.
  const std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : file_name.substr(dot + 1);
  for (int n = 2; n <= kLastNumber; ++n) {
    std::string candidate_name = stem + "-" + std::to_string(n);
    if (!extension.empty()) candidate_name += "." + extension;
    auto candidate = folder / candidate_name;
    if (is_free(candidate)) return candidate;
  }
  return fail(service_message("kunde inte spara filen med unikt namn"));
}

std::variant<bool, std::string> copy_with_unique_name(const fs::path& source, const fs::path& folder,
                                                      std::string_view name) {
  auto target = unique_file_path(folder, name);
  if (!target) return display_text(target.error());

  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return os_error_text(errno);

  // The temporary file beside the target: created new (never through a link), with the usual
  // file mode less the umask.
  fs::path temp_path;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    // A short name of its own: the target's name may already be as long as a name can be.
    temp_path = folder / (".zx-copy-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1)) +
                          ".tmp");
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name clash is tried again, with a fresh counter value; a file left by an earlier
    // process with the same id can cause one. Any other error ends the copy, as does the 101st
    // clash.
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return os_error_text(errno);
  }
  Descriptor out(fd);
  // Armed only once the file was created here, so it cannot remove one that belongs to somebody
  // else. From here on each failing return deletes the temporary file.
  RemoveOnExit cleanup{temp_path};

  if (int error = copy_bytes(in.get(), out.get())) return os_error_text(error);
  // The bytes must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(out.get()) != 0) return os_error_text(errno);
  // Closed by hand because an error on closing has to be reported, which a destructor could not
  // do.
  if (int error = out.close()) return os_error_text(error);

  if (int error = rename_no_replace(temp_path, *target)) {
    // The name was taken after unique_file_path chose it. The cleanup is still armed and removes
    // the copy.
    if (error == EEXIST) return false;
    return os_error_text(error);
  }
  // After the rename the temporary name is gone, so there is nothing left to remove.
  cleanup.release();
  return true;
}

}  // namespace zx::services
