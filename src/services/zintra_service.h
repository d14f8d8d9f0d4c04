#pragma once
// The two service files of the Zintra desktop program: the zipped ".zpk" and the plain JSON
// ".zpj" inside it, recognised and converted into a service (items and their slides).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "services/service.h"
#include "services/service_error.h"

namespace zx::services {

// The ".zpj" entry of a ".zpk" is read within the budget of a service file inside a package
// (8 MiB, as kLargestSmallEntry): one that declares more is refused before it is inflated, with
// "«name» i .zpk-filen är för stor (max 8 MB)".
inline constexpr std::size_t kZintraServiceReadLimit = 8 * 1024 * 1024;

// True when the text, without its leading byte-order marks and trimmed of white space, begins
// with "[" and holds "zintra_core" or "\"serviceitem\"".
bool is_zintra_service_json(std::string_view text);

// The service in a ".zpk": the first entry (archive order) whose name ends in ".zpj", read as
// UTF-8 text (Io otherwise) and handed to convert_zintra_service. No such entry: Message
// "saknar .zpj i .zpk-filen"; not a zip archive: Zip.
Result<Service, ServiceError> read_zintra_service_zip(std::string_view bytes);
// The same for a ".zpk" on disk: only its ".zpj" entry is read.
Result<Service, ServiceError> read_zintra_service_zip_file(const std::filesystem::path& file);

// The service of a ".zpj" text (leading byte-order marks skipped): the title "Zintra-tjänst",
// or "Zintra-tjänst (theme)" from the last header element with a "service-theme", and one item
// per "serviceitem" element in order; an item that cannot be converted becomes an error item.
// Failures: Json when the text is not JSON, Message "zpj måste vara en JSON-array" when it is
// not an array.
Result<Service, ServiceError> convert_zintra_service(std::string_view text);

// How a Zintra item's slides are made, from its header's "type".
enum class ZintraItemType { Text, Image, Command, Other };

// A string: Image when it holds "image" or is "2", Command when it holds "command" or is "3"
// (ASCII case ignored), else Text. A non-negative integer modulo 256: 1 Text, 2 Image,
// 3 Command, else Other. Anything else: Text.
ZintraItemType zintra_item_type(const nlohmann::json& header);

// The item kind of a plugin name, trimmed and ASCII lower-cased: "song(s)" Songs, "bible(s)"
// Bibles, "image(s)" Images, "media" Media, "presentation(s)" Presentations, else Custom.
ServiceItemKind plugin_kind(std::string_view name);

// One item of the service from the value of its "serviceitem"; `number` is its 1-based place
// among the items. The one failure: Message "serviceitem saknar header".
Result<ServiceItem, ServiceError> convert_service_item(const nlohmann::json& item, std::uint64_t number);

// The item that stands in for one that could not be converted: id "skipped-N" and a single
// "Importfel" slide with the error's text.
ServiceItem zintra_error_item(std::uint64_t number, const ServiceError& error);

// The display lines of one slide text: "<br/>", "<br />" and "<br>" become line breaks, tags
// "<…>" and "{…}" are removed (an opener without its closer stays), lines trimmed, blank ones
// dropped.
std::vector<std::string> raw_slide_lines(std::string_view text);

}  // namespace zx::services
