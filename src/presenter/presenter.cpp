#include "presenter/presenter.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/paths.h"
#include "core/temp_dir.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "services/file_kind.h"

namespace zx::presenter {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempPrefix = "zintrax-drop";
constexpr std::string_view kMediaPrefix = "/media/";

bool is_media_id_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

void remove_folder(const fs::path& folder) noexcept {
  if (folder.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// The folder a temporary presenter would have used when no private folder could be made. It is
// never created or removed by the presenter.
fs::path unmade_temp_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return base / (std::string(kTempPrefix) + "-" + std::to_string(::getpid()) + "-" +
                 std::to_string(ns < 0 ? 0 : ns));
}

Presenter empty_presenter(std::string title, fs::path media_dir, bool owns) {
  Presenter p;
  p.title = std::move(title);
  p.media_dir = std::move(media_dir);
  p.owns_media_dir = owns;
  return p;
}

// Position of the dot that starts the extension of a file name, npos when it has none.
std::size_t extension_dot(std::string_view base) {
  if (base == "..") return std::string_view::npos;
  std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The display name of a packed media file: a leading number and "-" are dropped once
// ("12-Psalm.JPG" shows as "Psalm.JPG").
std::string packed_display_name(std::string_view base) {
  const std::size_t dot = extension_dot(base);
  std::string_view stem = dot == std::string_view::npos ? base : base.substr(0, dot);
  if (!is_valid_utf8(stem)) stem = base;
  const std::size_t dash = stem.find('-');
  if (dash != std::string_view::npos && dash + 1 < stem.size() && all_ascii_digits(stem.substr(0, dash))) {
    std::string name(stem.substr(dash + 1));
    if (dot != std::string_view::npos) {
      name += '.';
      name += base.substr(dot + 1);
    }
    return name;
  }
  return std::string(base);
}

std::string packed_extension(std::string_view base) {
  const std::size_t dot = extension_dot(base);
  if (dot == std::string_view::npos) return "bin";
  std::string_view ext = base.substr(dot + 1);
  if (!is_valid_utf8(ext)) return "bin";
  return ascii_lower(ext);
}

std::function<void()>* media_write_hook = nullptr;

void replace_backslashes(std::string& text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
}

}  // namespace

std::optional<std::string_view> final_component(std::string_view name, bool backslash_separates) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || (backslash_separates && name[i] == '\\')) {
      std::string_view piece = name.substr(start, i - start);
      if (!piece.empty() && piece != ".") last = piece;
      start = i + 1;
    }
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

Presenter::Presenter(Presenter&& other) noexcept
    : title(std::move(other.title)),
      slides(std::move(other.slides)),
      slide_items(std::move(other.slide_items)),
      translations(std::move(other.translations)),
      media(std::move(other.media)),
      media_dir(std::move(other.media_dir)),
      clips(std::move(other.clips)),
      playback(other.playback),
      position(other.position),
      blank(other.blank),
      next_media_number(other.next_media_number),
      subtitle_revision(other.subtitle_revision),
      owns_media_dir(std::exchange(other.owns_media_dir, false)),
      earlier_media(std::move(other.earlier_media)) {}

Presenter& Presenter::operator=(Presenter&& other) noexcept {
  if (this == &other) return *this;
  if (owns_media_dir && media_dir != other.media_dir) remove_folder(media_dir);
  title = std::move(other.title);
  slides = std::move(other.slides);
  slide_items = std::move(other.slide_items);
  translations = std::move(other.translations);
  media = std::move(other.media);
  media_dir = std::move(other.media_dir);
  clips = std::move(other.clips);
  playback = other.playback;
  position = other.position;
  blank = other.blank;
  next_media_number = other.next_media_number;
  subtitle_revision = other.subtitle_revision;
  owns_media_dir = std::exchange(other.owns_media_dir, false);
  earlier_media = std::move(other.earlier_media);
  return *this;
}

Presenter::~Presenter() {
  if (owns_media_dir) remove_folder(media_dir);
}

Presenter new_presenter(std::string title) {
  auto folder = make_temp_dir(kTempPrefix);
  if (!folder) return empty_presenter(std::move(title), unmade_temp_folder(), false);
  return empty_presenter(std::move(title), std::move(*folder), true);
}

Presenter new_presenter_in(std::string title, fs::path media_dir) {
  return empty_presenter(std::move(title), std::move(media_dir), false);
}

MediaWriteHookForTesting::MediaWriteHookForTesting(std::function<void()> hook) {
  media_write_hook = new std::function<void()>(std::move(hook));
}

MediaWriteHookForTesting::~MediaWriteHookForTesting() { delete std::exchange(media_write_hook, nullptr); }

Result<Presenter, std::string> build_presenter_in_temp(services::ServicePackage package) {
  auto folder = make_temp_dir(kTempPrefix);
  if (!folder) return fail(display_text(folder.error()));
  return build_presenter(std::move(package), std::move(*folder), true);
}

std::vector<std::string> collect_item_names(const std::vector<services::ServiceItem>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.insert(names.end(), item.slides.size(), item.id);
  return names;
}

namespace {

// Files an earlier running order stored that a build may take over, and those it took.
struct MediaReuse {
  std::vector<fs::path> files;
  std::unordered_set<std::string> taken;
};

// What a build that failed had written: the files are new and nothing else names them. Files it
// took over from an earlier running order stay.
void remove_stored_media(const Presenter& p, const MediaReuse& reuse) {
  for (const auto& [id, file] : p.media) {
    std::error_code ignored;
    if (file.stored && !reuse.taken.contains(file.path.native())) fs::remove(file.path, ignored);
  }
}

constexpr std::size_t kCompareChunk = 64 * 1024;

// Whether the regular file `stored` holds exactly the packed file's bytes.
bool holds_same_bytes(const fs::path& stored, const services::PackedFile& packed) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(stored, ec))) return false;
  const std::uintmax_t size = fs::file_size(stored, ec);
  if (ec) return false;
  const std::uintmax_t packed_size = packed.spooled.empty() ? packed.bytes.size() : fs::file_size(packed.spooled, ec);
  if (ec || size != packed_size) return false;
  std::ifstream in(stored, std::ios::binary);
  std::ifstream other;
  if (!packed.spooled.empty()) other.open(packed.spooled, std::ios::binary);
  if (!in || (!packed.spooled.empty() && !other)) return false;
  std::string a(kCompareChunk, '\0');
  std::string b(kCompareChunk, '\0');
  for (std::uintmax_t done = 0; done < size;) {
    const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(kCompareChunk, size - done));
    if (!in.read(a.data(), want)) return false;
    std::string_view theirs;
    if (packed.spooled.empty()) {
      theirs = std::string_view(packed.bytes).substr(done, static_cast<std::size_t>(want));
    } else {
      if (!other.read(b.data(), want)) return false;
      theirs = std::string_view(b.data(), static_cast<std::size_t>(want));
    }
    if (std::string_view(a.data(), static_cast<std::size_t>(want)) != theirs) return false;
    done += static_cast<std::uintmax_t>(want);
  }
  return true;
}

bool is_numbered_media_id(std::string_view id) {
  return id.size() > 1 && id.front() == 'm' && all_ascii_digits(id.substr(1));
}

// A file of `reuse` with the packed file's bytes and stored extension, registered as the running
// order's own under its own id when that is free (else the next free one); none when there is none.
std::optional<Result<std::string, std::string>> take_over_same_file(Presenter& p, MediaReuse& reuse,
                                                                    const std::string& name, std::string_view extension,
                                                                    std::string_view content_type,
                                                                    const services::PackedFile& packed) {
  const std::string suffix = "." + stored_media_extension(extension);
  for (const auto& candidate : reuse.files) {
    if (reuse.taken.contains(candidate.native()) || candidate.extension().native() != suffix) continue;
    if (!holds_same_bytes(candidate, packed)) continue;
    std::string id = candidate.stem().native();
    if (!is_numbered_media_id(id) || p.media.contains(id)) {
      do {
        id = "m" + std::to_string(p.next_media_number++);
      } while (p.media.contains(id));
    }
    reuse.taken.insert(candidate.native());
    p.media[id] = MediaFile{std::string(content_type), candidate, name, std::nullopt, true};
    return Result<std::string, std::string>(std::string(kMediaPrefix) + id);
  }
  return std::nullopt;
}

}  // namespace

Result<Presenter, std::string> build_presenter(services::ServicePackage package, fs::path media_dir,
                                               bool owns_media_dir, std::vector<fs::path> reusable) {
  MediaReuse reuse{std::move(reusable), {}};
  services::Service& service = package.service;
  std::vector<std::string> slide_items = collect_item_names(service.items);
  std::vector<Slide> slides;
  slides.reserve(slide_items.size());
  for (auto& item : service.items) {
    for (auto& slide : item.slides) slides.push_back(std::move(slide));
  }
  const std::size_t n = slides.size();

  std::error_code ignored;  // a folder that cannot be made shows when the first file is written
  fs::create_directories(media_dir, ignored);

  Presenter p = empty_presenter(std::move(service.title), std::move(media_dir), owns_media_dir);
  p.slides = std::move(slides);
  p.slide_items = std::move(slide_items);
  p.translations.assign(n, {});
  p.clips.assign(n, {});

  // Which packed file each slide shows: an exact path before a file name, the last of a name.
  // Each packed name is stored once: the file a slide shows, or the last of that path.
  std::vector<std::string> paths;
  paths.reserve(package.media.size());
  for (const auto& file : package.media) {
    paths.push_back(file.path);
    replace_backslashes(paths.back());
  }
  std::unordered_set<std::string> keys;
  for (const auto& slide : p.slides) {
    if (!slide.source) continue;
    std::string key = *slide.source;
    replace_backslashes(key);
    keys.insert(std::move(key));
  }
  const auto shown = services::match_slide_sources(keys, paths);
  std::vector<bool> wanted(paths.size(), false);
  {
    std::unordered_map<std::string_view, std::size_t> last_of_path;
    for (std::size_t i = 0; i < paths.size(); ++i) last_of_path[paths[i]] = i;
    std::unordered_set<std::string_view> shown_paths;
    for (const auto& [key, index] : shown) {
      wanted[index] = true;
      shown_paths.insert(paths[index]);
    }
    // A file no slide shows is kept as before, once per path, unless a slide shows that path.
    for (const auto& [path, index] : last_of_path) {
      if (!shown_paths.contains(path)) wanted[index] = true;
    }
  }

  std::vector<std::string> addresses(paths.size());
  for (std::size_t i = 0; i < package.media.size(); ++i) {
    if (!wanted[i]) continue;
    auto& file = package.media[i];
    const std::string& norm = paths[i];
    const std::size_t slash = norm.rfind('/');
    const std::string base = slash == std::string::npos ? norm : norm.substr(slash + 1);
    const std::string extension = packed_extension(base);
    const std::string name = packed_display_name(base);
    const std::string_view content_type = services::guess_mime_type(base);
    if (media_write_hook != nullptr) (*media_write_hook)();
    // A file the package reader left on disk is moved into place, not read back. Nothing is
    // forced to disk per file: the whole folder is, once, below. A file an earlier running order
    // stored with the same bytes is taken over instead of written again.
    auto address = take_over_same_file(p, reuse, name, extension, content_type, file);
    if (!address) {
      address = store_media_file(p, std::string_view(name), extension, content_type,
                                 [&file](const fs::path& path) -> Result<void, std::string> {
                                   auto placed =
                                       file.spooled.empty()
                                           ? write_new_file(path, file.bytes, kOrdinaryFileMode, FileSync::Batched)
                                           : place_file_new(file.spooled, path, kOrdinaryFileMode, FileSync::Batched);
                                   if (!placed) return fail(display_text(placed.error()));
                                   return {};
                                 });
    }
    if (!*address) {
      remove_stored_media(p, reuse);
      return fail(std::move(address->error()));
    }
    std::string().swap(file.bytes);
    addresses[i] = **address;
  }

  if (!package.media.empty()) {
    if (auto synced = sync_file_system(p.media_dir); !synced) {
      remove_stored_media(p, reuse);
      return fail(display_text(synced.error()));
    }
  }

  for (auto& slide : p.slides) {
    if (!slide.source) continue;
    std::string key = *slide.source;
    replace_backslashes(key);
    if (auto hit = shown.find(key); hit != shown.end()) slide.source = addresses[hit->second];
  }

  const std::size_t clip_count = std::min(package.clips.size(), n);
  for (std::size_t i = 0; i < clip_count; ++i) {
    const PackageClip& clip = package.clips[i];
    if (clip.start && clip.end && !(*clip.start < *clip.end)) continue;
    p.clips[i] = clip;
  }
  return p;
}

std::string stored_media_extension(std::string_view extension) {
  std::string stored;
  for (char c : extension) {
    if (stored.size() == 8) break;
    if (is_ascii_alnum(c)) stored += c;
  }
  return stored.empty() ? std::string("bin") : stored;
}

Result<std::string, std::string> store_media_file(Presenter& presenter, std::optional<std::string_view> display_name,
                                                  std::string_view extension, std::string_view content_type,
                                                  std::string_view bytes) {
  return store_media_file(presenter, display_name, extension, content_type,
                          [bytes](const fs::path& path) -> Result<void, std::string> {
                            // Never over a file: a running order built beside this one (an
                            // import, outside the lock) may have taken the name meanwhile.
                            if (auto written = write_new_file(path, bytes); !written) {
                              return fail(display_text(written.error()));
                            }
                            return {};
                          });
}

namespace {
// How often a media file's name taken by a running order built beside this one is passed over.
constexpr int kMostMediaNameTries = 1000;
}  // namespace

Result<std::string, std::string> store_media_file(Presenter& presenter, std::optional<std::string_view> display_name,
                                                  std::string_view extension, std::string_view content_type,
                                                  const MediaWriter& write) {
  const std::string stored_ext = stored_media_extension(extension);
  std::string id;
  fs::path candidate;
  const auto is_taken = [](const fs::path& path) {
    std::error_code ec;
    // An entry that cannot be looked at is left to the write, which then reports it.
    const fs::file_type type = fs::symlink_status(path, ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
  };
  // Running orders are built beside each other (imports at once, outside the lock): a name another
  // one took between the look and the write is passed over, never reported as the file existing.
  for (int tries = 0;; ++tries) {
    while (true) {
      id = "m" + std::to_string(presenter.next_media_number);
      ++presenter.next_media_number;
      candidate = presenter.media_dir / (id + "." + stored_ext);
      if (!is_taken(candidate) && !presenter.media.contains(id)) break;
    }
    auto written = write(candidate);
    if (written) break;
    if (tries < kMostMediaNameTries && is_taken(candidate)) continue;
    return fail("mediefilen «" + candidate.filename().string() + "» kunde inte sparas: " + written.error());
  }

  // Names come from uploads and packages made on Windows too: "\" separates as "/" does, and the
  // hidden control characters go, as from every name the pages show.
  std::string name;
  if (!display_name) {
    name = candidate.filename().string();
  } else {
    const auto last = final_component(*display_name, true);
    const std::string_view chosen = last && is_valid_utf8(*last) ? *last : *display_name;
    if (is_valid_utf8(chosen)) {
      name = without_hidden_controls(chosen);
    } else {
      // Kept as given (the replies show U+FFFD for what is not UTF-8), less the ASCII controls.
      for (const char c : chosen) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
      }
    }
    if (name.empty() && !chosen.empty()) name = candidate.filename().string();
  }
  presenter.media[id] = MediaFile{std::string(content_type), candidate, std::move(name), std::nullopt, true};
  return std::string(kMediaPrefix) + id;
}

std::optional<std::string> media_id_from_url(std::string_view url) {
  if (!url.starts_with(kMediaPrefix)) return std::nullopt;
  std::string_view id = url.substr(kMediaPrefix.size());
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    if (!is_media_id_char(c)) return std::nullopt;
  }
  return std::string(id);
}

}  // namespace zx::presenter
