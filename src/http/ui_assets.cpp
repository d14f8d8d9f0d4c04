/*
 * Finds the folder that holds the web front-end and answers requests for its files. A request's
 * name is checked first, then looked up in the folder, then in the built-in table. Folder files
 * are read afresh for each request, so a changed file shows at once, while built-in files are
 * turned into one shared string each. Whatever fails on the folder's side, such as a missing,
 * unreadable or oversized file, leads on to the built-in copy.
 */
#include "http/ui_assets.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "core/platform.h"
#include "core/utf8.h"

namespace zx::http {
namespace {

// A front-end file larger than this is not served from the folder (the built-in table's largest
// is well under a megabyte).
constexpr std::size_t kUiFileCap = 64 * 1024 * 1024;

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code form makes a missing or unreachable path count as no file instead of throwing.
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::string> read_capped(const std::filesystem::path& path, std::size_t cap) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char piece[65536];
    while (in) {
      in.read(piece, sizeof piece);
      // The last read usually comes up short and sets the fail state, yet gcount() still tells how
      // many bytes arrived; they must be kept. Only bad() below marks a real read error.
      bytes.append(piece, static_cast<std::size_t>(in.gcount()));
      // Checked after each piece, so a huge file costs at most one piece beyond the cap in memory.
      if (bytes.size() > cap) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// P lies inside F when F's components are a leading run of P's (names are checked before, so no
// ".." can climb out; a link inside the folder is resolved and checked too).
bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::error_code ec;
  const auto base = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  const auto target = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = base.begin();
  auto t = target.begin();
  // Compared component by component: as plain text "/srv/ui" would also be a prefix of
  // "/srv/ui-old/x".
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *b != *t) return false;
  }
  // Something must follow the folder's own components, so the folder itself does not count as
  // inside.
  return t != target.end();
}

// A built-in file's bytes as a body every reply shares: made once per file, kept for the life of
// the program, so serving it copies nothing.
std::shared_ptr<const std::string> shared_bytes(const EmbeddedFile& file) {
  static std::mutex mutex;
  static std::map<std::pair<const char*, std::size_t>, std::shared_ptr<const std::string>> made;
  // Held while the string is made as well, so two first requests for one file cannot make two
  // copies.
  std::lock_guard lock(mutex);
  // The key is the bytes' address and length, not their content, so the lookup never reads the
  // file; it relies on the table staying in place.
  auto& slot = made[{file.bytes.data(), file.bytes.size()}];
  if (!slot) slot = std::make_shared<const std::string>(file.bytes);
  return slot;
}

}  // namespace

std::optional<std::filesystem::path> find_dir_with_index(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    if (is_file(candidate / "index.html")) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_ui_dir(const Environment& environment) {
  if (const auto configured = environment.get_text("ZINTRA_UI_DIR")) {
    // A configured folder without "index.html" is no error: the search goes on with the usual
    // places.
    const std::filesystem::path dir(*configured);
    if (is_file(dir / "index.html")) return dir;
    if (is_file(dir / "dist" / "index.html")) return dir / "dist";
  }
  std::vector<std::filesystem::path> candidates = {"ui/dist", "zintrax/ui/dist"};
  if (const auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    const auto folder = exe->parent_path();
    for (const char* rel : {"ui/dist", "../ui/dist", "../../ui/dist", "../../../ui/dist"}) {
      // With the program in "/opt/z/build/bin", "../../ui/dist" leads to "/opt/z/ui/dist".
      candidates.push_back(folder / rel);
    }
  }
  return find_dir_with_index(candidates);
}

std::string_view content_type_for(std::string_view name) {
  struct Row {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Row, 16> kTypes = {{
      {"js", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"webm", "video/webm"},
      {"woff2", "font/woff2"},
  }};
  constexpr std::string_view kOther = "application/octet-stream";
  const auto slash = name.rfind('/');
  // Cutting the folders off first keeps a dot in "dir.js/file" from giving the file a type.
  const auto final_component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = final_component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return kOther;  // none, or a leading dot alone
  const auto extension = final_component.substr(dot + 1);
  if (!is_valid_utf8(extension)) return kOther;
  for (const auto& row : kTypes) {
    if (row.extension == extension) return row.type;
  }
  return kOther;
}

std::optional<ApiResponse> serve_ui_asset(const std::optional<std::filesystem::path>& ui_dir, std::string_view name,
                                          std::span<const EmbeddedFile> bundle) {
  // The check for ".." is on the text, so a harmless name such as "a..b.js" is refused too. A
  // leading "/" must go because joining an absolute path replaces the folder, and a zero byte
  // because the system would end the path there.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos ||
      name.find_first_of("\\:") != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (ui_dir) {
    const auto path = *ui_dir / std::filesystem::path(std::string(name));
    if (lies_inside(*ui_dir, path) && is_file(path)) {
      if (auto bytes = read_capped(path, kUiFileCap)) {
        return ApiResponse{200, content_type_for(name), std::move(*bytes), std::nullopt, std::nullopt};
      }
    }
  }
  const auto found = std::find_if(bundle.begin(), bundle.end(), [&](const EmbeddedFile& f) { return f.name == name; });
  if (found == bundle.end()) return std::nullopt;
  ApiResponse reply{200, content_type_for(name), std::string(), std::nullopt, std::nullopt};
  // The text goes in shared_body and body stays empty, so readers of a reply must allow for both.
  reply.shared_body = shared_bytes(*found);
  return reply;
}

}  // namespace zx::http
