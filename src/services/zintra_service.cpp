/*
 * Turns a Zintra service, given as a zip archive or as JSON text, into a Service of items and
 * slides. The archive readers find the first .zpj entry, inflate it under a size cap and pass its
 * text to convert_zintra_service, which walks the top-level array once and gives each serviceitem
 * to convert_service_item. There the header settles kind, title, notes and credits, and its type
 * chooses between real text slides and one placeholder slide. A failure of the archive or the
 * document ends the import, while a failing item becomes an error item and the rest go on.
 */
#include "services/zintra_service.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "core/json/reader.h"
#include "core/memory_allowance.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "services/package.h"
#include "services/song_slides.h"
#include "services/text_slides.h"
#include "services/zintra_credits.h"
#include "services/zip_errors.h"
#include "songs/lyrics_xml.h"
#include "songs/openlyrics.h"

namespace zx::services {

namespace {

using nlohmann::json;

constexpr std::string_view kServiceTitle = "Zintra-tjänst";
// Stands in only for a title that is missing or not a string; an empty title is kept as given.
constexpr std::string_view kUntitled = "Utan titel";

// The member `key` of an object; null when absent or when `value` is not an object.
const json* service_member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  // The pointer leads into `value`, so it is good only while that value lives unchanged.
  return it == value.end() ? nullptr : &*it;
}

// Absent and wrongly typed look the same to the caller, which is how a malformed optional field
// ends up with its default instead of an error.
const std::string* member_string(const json& value, const char* key) {
  const json* found = service_member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The member `key` when present, else `fallback`.
const json* member_or(const json& value, const char* key, const char* fallback) {
  // Presence decides, not type: {"raw_slide": 5, "text": "a"} gives the 5, and the usable "text"
  // is not tried.
  const json* found = service_member(value, key);
  return found ? found : service_member(value, fallback);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, since an empty pattern matches at once each time and
  // the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

Slide item_slide(ServiceItemKind kind, const std::string& title, const std::optional<std::string>& source,
                 std::optional<std::string> label, std::vector<std::string> body) {
  Slide slide;
  slide.kind = kind;
  slide.title = title;
  slide.label = std::move(label);
  slide.body = std::move(body);
  slide.source = source;
  return slide;
}

// Slides of the "data" array of a text item.
std::vector<Slide> data_slides(const json& item, ServiceItemKind kind, const std::string& title,
                               const std::optional<std::string>& source) {
  std::vector<Slide> slides;
  const json* data = service_member(item, "data");
  // No usable array gives the same empty result as an array whose texts all vanish, and the caller
  // then turns to the song XML.
  if (!data || !data->is_array()) return slides;
  for (const json& element : *data) {
    const json* text = member_or(element, "raw_slide", "text");
    // Elements that are not objects also stop here, because member_or finds nothing in them.
    if (!text || !text->is_string()) continue;
    std::vector<std::string> lines = raw_slide_lines(text->get_ref<const std::string&>());
    // A text of nothing but markup and white space makes no slide.
    if (lines.empty()) continue;
    std::optional<std::string> label;
    if (const json* tag = member_or(element, "verseTag", "verse"); tag && tag->is_string()) {
      // Reached only for a string, so a blank tag gives an empty label while a missing or numeric
      // one leaves the label unset.
      label = zx::ascii_lower(zx::trim_white_space(tag->get_ref<const std::string&>()));
    }
    slides.push_back(item_slide(kind, title, source, std::move(label), std::move(lines)));
  }
  return slides;
}

// Slides of the song XML a text item may carry instead of slide texts: an OpenLyrics document,
// else the desktop program's own lyrics XML under the item title. Unreadable XML gives none.
std::vector<Slide> song_xml_slides(const std::string& xml, const std::string& title) {
  // A plain text search picks the reader to try first. When the OpenLyrics reader refuses the
  // document, the lyrics reader below still gets its turn.
  if (xml.find("<properties") != std::string::npos) {
    if (auto song = songs::read_openlyrics(xml)) return song_to_slides(*song);
  }
  auto verses = songs::read_lyrics_xml(xml);
  if (!verses) return {};
  // Verses that all lack lines count as no song, which lets the caller fall back to its title
  // slide.
  const bool has_line = std::any_of(verses->begin(), verses->end(),
                                    [](const songs::Verse& verse) { return !verse.lines.empty(); });
  if (!has_line) return {};
  songs::Song song;
  song.titles.push_back(title);
  song.verses = std::move(*verses);
  return song_to_slides(song);
}

}  // namespace

bool is_zintra_service_json(std::string_view text) {
  // Only a quick look at the text without parsing it, so a text accepted here can still fail in
  // convert_zintra_service.
  std::string_view rest = zx::trim_white_space(zx::skip_utf8_boms(text));
  if (rest.empty() || rest.front() != '[') return false;
  return rest.find("zintra_core") != std::string_view::npos ||
         rest.find("\"serviceitem\"") != std::string_view::npos;
}

namespace {

// Takes the opening result as it is, so that both entry points share one place for turning a
// failed open into a service error.
Result<Service, ServiceError> read_zintra_service_archive(Result<ZipReader, ZipError> archive) {
  if (!archive) return zx::fail(service_error_from_zip(archive.error()));
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    auto entry = archive->open_entry(i);
    // The name is known only once the entry is open, so an entry that cannot be opened ends the
    // search even if it would not have matched. Entries after the match are not touched.
    if (!entry) return zx::fail(ServiceError{ServiceError::Kind::Zip, entry.error().cause});
    std::string name = entry->name();
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!std::string_view(name).ends_with(".zpj")) continue;
    // Strictly greater, so an entry that declares exactly 8388608 bytes is still read.
    if (entry->declared_size() > kZintraServiceReadLimit) {
      return zx::fail(service_message(small_entry_too_large(entry->name(), ".zpk-filen")));
    }
    // Never more than one byte past the size the entry declares: an entry that inflates to more
    // than it says is refused as soon as that shows.
    const std::size_t cap =
        static_cast<std::size_t>(std::min<std::uint64_t>(kZintraServiceReadLimit, entry->declared_size() + 1));
    std::string text;
    std::vector<char> chunk(std::size_t{1} << 16);
    // An entry declaring 10 bytes gets a cap of 11: if an eleventh byte arrives, the comparison
    // after the loop refuses the entry.
    while (text.size() < cap) {
      auto got = entry->read(chunk.data(), std::min(chunk.size(), cap - text.size()));
      if (!got) return zx::fail(ServiceError{ServiceError::Kind::Io, got.error().cause});
      if (*got == 0) break;
      // Counted in the memory budget lent to this thread as it grows.
      if (!MemoryAllowance::take(*got)) return zx::fail(service_message(std::string(kMemoryBudgetFullText)));
      text.append(chunk.data(), *got);
    }
    if (text.size() > entry->declared_size()) {
      return zx::fail(ServiceError{ServiceError::Kind::Zip, "arkivet är trasigt: en fil är större än arkivet anger"});
    }
    // Tested ahead of the parser so that bad bytes are reported as an Io error and not as a JSON
    // one.
    if (!zx::is_valid_utf8(text)) {
      return zx::fail(ServiceError{ServiceError::Kind::Io, "filen är inte giltig UTF-8-text"});
    }
    return convert_zintra_service(text);
  }
  return zx::fail(service_message("saknar .zpj i .zpk-filen"));
}

}  // namespace

Result<Service, ServiceError> read_zintra_service_zip(std::string_view bytes) {
  return read_zintra_service_archive(ZipReader::open(bytes));
}

Result<Service, ServiceError> read_zintra_service_zip_file(const std::filesystem::path& file) {
  return read_zintra_service_archive(ZipReader::open_file(file));
}

Result<Service, ServiceError> convert_zintra_service(std::string_view text) {
  auto document = zx::json::parse_value(zx::skip_utf8_boms(text));
  if (!document) return zx::fail(ServiceError{ServiceError::Kind::Json, document.error().message});
  if (!document->is_array()) return zx::fail(service_message("zpj måste vara en JSON-array"));
  Service service;
  service.title = std::string(kServiceTitle);
  for (const json& element : *document) {
    // This member takes precedence: an element that also has a "serviceitem" counts as a header
    // alone, and its item is dropped.
    if (const json* core = service_member(element, "zintra_core")) {
      if (const std::string* theme = member_string(*core, "service-theme"); theme && !theme->empty()) {
        // Built from the constant each time, so a later theme replaces an earlier one instead of
        // being added to it.
        service.title = std::string(kServiceTitle) + " (" + *theme + ")";
      }
      continue;
    }
    const json* value = service_member(element, "serviceitem");
    if (!value) continue;
    // Error items are counted too, so after a failing second item the next one is still number 3.
    const std::uint64_t number = service.items.size() + 1;
    auto item = convert_service_item(*value, number);
    service.items.push_back(item ? std::move(*item) : zintra_error_item(number, item.error()));
  }
  return service;
}

ZintraItemType zintra_item_type(const json& header) {
  const json* type = service_member(header, "type");
  if (!type) return ZintraItemType::Text;
  if (type->is_string()) {
    const std::string lower = zx::ascii_lower(type->get_ref<const std::string&>());
    // The word may stand anywhere in the string but the digit must be the whole of it, so
    // "ImageItem" is an image and "12" is text. No modulo is applied to strings: "258" is text.
    if (lower.find("image") != std::string::npos || lower == "2") return ZintraItemType::Image;
    if (lower.find("command") != std::string::npos || lower == "3") return ZintraItemType::Command;
    return ZintraItemType::Text;
  }
  std::optional<std::uint64_t> code;
  // nlohmann::json stores a parsed non-negative integer as unsigned but one built from a C++ int
  // as signed, so both forms are accepted. Negative numbers and fractions leave `code` empty.
  if (type->is_number_unsigned()) {
    code = type->get<std::uint64_t>();
  } else if (type->is_number_integer() && type->get<std::int64_t>() >= 0) {
    code = static_cast<std::uint64_t>(type->get<std::int64_t>());
  }
  if (!code) return ZintraItemType::Text;
  // 258 leaves 2, an image, while 256 leaves 0 and falls to Other.
  switch (*code % 256) {
    case 1: return ZintraItemType::Text;
    case 2: return ZintraItemType::Image;
    case 3: return ZintraItemType::Command;
    default: return ZintraItemType::Other;
  }
}

ServiceItemKind plugin_kind(std::string_view name) {
  const std::string lower = zx::ascii_lower(zx::trim_white_space(name));
  if (lower == "song" || lower == "songs") return ServiceItemKind::Songs;
  if (lower == "bible" || lower == "bibles") return ServiceItemKind::Bibles;
  if (lower == "image" || lower == "images") return ServiceItemKind::Images;
  if (lower == "media") return ServiceItemKind::Media;
  if (lower == "presentation" || lower == "presentations") return ServiceItemKind::Presentations;
  return ServiceItemKind::Custom;
}

Result<ServiceItem, ServiceError> convert_service_item(const json& item, std::uint64_t number) {
  const json* header = service_member(item, "header");
  // An item that is not an object fails here as well. A header of the wrong type passes, and the
  // lookups in it then find nothing and give defaults.
  if (!header) return zx::fail(service_message("serviceitem saknar header"));
  const json* name_value = member_or(*header, "name", "plugin");
  // Kept untrimmed for the placeholder texts below; plugin_kind trims only its own copy.
  const std::string plugin_name =
      name_value && name_value->is_string() ? name_value->get_ref<const std::string&>() : std::string("custom");
  const ServiceItemKind kind = plugin_kind(plugin_name);
  const std::string* title_value = member_string(*header, "title");
  const std::string title = title_value ? *title_value : std::string(kUntitled);
  std::optional<std::string> notes;
  if (const std::string* text = member_string(*header, "notes"); text && !text->empty()) notes = *text;
  const SongCredits credits = read_item_credits(*header, title);
  const std::optional<std::string> source = item_source(*header, kind, credits);

  std::vector<Slide> slides;
  switch (zintra_item_type(*header)) {
    case ZintraItemType::Text:
      slides = data_slides(item, kind, title, source);
      if (slides.empty()) {
        // The XML is consulted only when the item has no displayable slide text of its own.
        if (const std::string* xml = member_string(*header, "xml_version")) slides = song_xml_slides(*xml, title);
      }
      break;
    case ZintraItemType::Image:
      slides.push_back(item_slide(kind, title, source, "bild", {"[" + plugin_name + "] " + title}));
      break;
    case ZintraItemType::Command:
      slides.push_back(item_slide(kind, title, source, "media", {"[" + plugin_name + "] " + title}));
      break;
    case ZintraItemType::Other:
      slides.push_back(item_slide(kind, title, source, std::nullopt, {"[" + plugin_name + "] " + title}));
      break;
  }
  // Only a text item can be empty here, since the other types have pushed their placeholder. This
  // keeps the rule that a converted item has at least one slide.
  if (slides.empty()) slides.push_back(item_slide(kind, title, source, std::nullopt, {title}));
  // Must follow the fallback above, or a song shown by its title alone would go without credits.
  if (kind == ServiceItemKind::Songs) fill_song_credits(credits, slides);

  ServiceItem result;
  result.id = "zintra-" + std::to_string(number);
  result.plugin = kind;
  result.title = title;
  result.notes = std::move(notes);
  result.slides = std::move(slides);
  return result;
}

ServiceItem zintra_error_item(std::uint64_t number, const ServiceError& error) {
  const std::string text = display_text(error);
  Slide slide;
  slide.kind = ServiceItemKind::Custom;
  slide.title = "Importfel";
  slide.body = {text};
  ServiceItem item;
  item.id = "skipped-" + std::to_string(number);
  item.plugin = ServiceItemKind::Custom;
  item.title = "(kunde inte importera: " + text + ")";
  item.notes = text;
  item.slides.push_back(std::move(slide));
  return item;
}

std::vector<std::string> raw_slide_lines(std::string_view text) {
  // Line breaks are converted before tags are stripped, or "<br/>" would vanish as a tag and join
  // its neighbours. The match is case-sensitive, so "c<BR>d" becomes "cd".
  std::string broken = replace_all(std::string(text), "<br/>", "\n");
  broken = replace_all(std::move(broken), "<br />", "\n");
  broken = replace_all(std::move(broken), "<br>", "\n");
  // A closer after an opener exists exactly when the last closer lies after it.
  const std::size_t last_angle = broken.rfind('>');
  const std::size_t last_brace = broken.rfind('}');
  std::string plain;
  plain.reserve(broken.size());
  for (std::size_t at = 0; at < broken.size(); ++at) {
    const char c = broken[at];
    if (c == '<' && last_angle != std::string::npos && last_angle > at) {
      // Leaves `at` on the closer, which the loop's increment then steps over. Whatever lies
      // between is dropped unseen, so "<a {b> c}" loses its "{" with the tag and keeps the final
      // "}".
      at = broken.find('>', at);
    } else if (c == '{' && last_brace != std::string::npos && last_brace > at) {
      at = broken.find('}', at);
    } else {
      plain.push_back(c);
    }
  }
  // Splitting comes last so that a line left blank by the removal is dropped too.
  return split_non_empty_lines(plain);
}

}  // namespace zx::services
