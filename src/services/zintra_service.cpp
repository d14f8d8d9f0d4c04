#include "services/zintra_service.h"

#include <algorithm>
#include <vector>

#include "core/unicode.h"
#include "core/utf8.h"
#include "services/zip_errors.h"

namespace zx::services {

namespace {

constexpr std::string_view kNotYetRead = "tjänster från Zintra (.zpk, .zpj) kan inte läsas in ännu";

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_zintra_service_json(std::string_view text) {
  std::string_view rest = zx::trim_white_space(zx::skip_utf8_boms(text));
  if (rest.empty() || rest.front() != '[') return false;
  return rest.find("zintra_core") != std::string_view::npos ||
         rest.find("\"serviceitem\"") != std::string_view::npos;
}

Result<Service, ServiceError> read_zintra_service_zip(std::string_view bytes) {
  auto archive = ZipReader::open(bytes);
  if (!archive) return zx::fail(service_error_from_zip(archive.error()));
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) continue;
    std::string name = entry->name();
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!ends_with(name, ".zpj")) continue;
    std::string text;
    std::vector<char> chunk(std::size_t{1} << 16);
    while (text.size() < kZintraServiceReadLimit) {
      auto got = entry->read(chunk.data(), std::min(chunk.size(), kZintraServiceReadLimit - text.size()));
      if (!got) return zx::fail(service_error_from_zip(got.error()));
      if (*got == 0) break;
      text.append(chunk.data(), *got);
    }
    if (!zx::is_valid_utf8(text)) {
      return zx::fail(ServiceError{ServiceError::Kind::Io, "stream did not contain valid UTF-8"});
    }
    return convert_zintra_service(text);
  }
  return zx::fail(service_message("saknar .zpj i .zpk-filen"));
}

Result<Service, ServiceError> convert_zintra_service(std::string_view) {
  return zx::fail(service_message(std::string(kNotYetRead)));
}

}  // namespace zx::services
