#include "bibles/module_file.h"

#include "bibles/module_record.h"
#include "core/io_error.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/mapped_file.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/write_atomic.h"

namespace zx::bibles {

namespace {

constexpr std::string_view kModuleFields[] = {"id",          "name",        "abbreviation", "lang",
                                              "copyright",   "show_copyright", "source_format", "extra_books",
                                              "permissions", "certified",   "certified_at", "verses"};

void optional_member(json::JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
  if (value) w.key(key).value(std::string_view(*value));
}

}  // namespace

std::string module_to_json(const BibleModule& module) {
  json::JsonWriter w(json::JsonStyle::Pretty);
  w.begin_object();
  w.key("id").value(std::string_view(module.id));
  w.key("name").value(std::string_view(module.name));
  optional_member(w, "abbreviation", module.abbreviation);
  optional_member(w, "lang", module.lang);
  optional_member(w, "copyright", module.copyright);
  if (module.show_copyright) w.key("show_copyright").value(*module.show_copyright);
  optional_member(w, "source_format", module.source_format);
  if (!module.extra_books.empty()) {
    w.key("extra_books").begin_array();
    for (const ExtraBook& book : module.extra_books) {
      w.begin_object();
      w.key("id").value(std::string_view(book.id));
      w.key("name").value(std::string_view(book.name));
      w.end_object();
    }
    w.end_array();
  }
  optional_member(w, "permissions", module.permissions);
  if (module.certified) w.key("certified").value(true);
  optional_member(w, "certified_at", module.certified_at);
  w.key("verses").begin_array();
  for (const StoredVerse& verse : module.verses) {
    w.begin_object();
    w.key("book").value(std::string_view(verse.book));
    w.key("chapter").value(verse.chapter);
    w.key("verse").value(verse.verse);
    w.key("text").value(std::string_view(verse.text));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

Result<void, BibleError> write_bible_module(const BibleModule& module, const std::filesystem::path& target) {
  const std::string bytes = module_to_json(module);
  if (auto written = write_atomic(target, bytes); !written) {
    return fail(BibleError{BibleError::Kind::Io, display_text(written.error())});
  }
  return {};
}

Result<BibleModule, BibleError> load_bible_module(const std::filesystem::path& file) {
  // Mapped, not copied: a whole bible's text would otherwise be fresh memory to fill, and it is
  // read only once (module files are only ever replaced by a rename).
  const auto mapped = map_file(file);
  if (!mapped) return fail(BibleError{BibleError::Kind::Io, display_text(mapped.error())});
  const std::string_view bytes = mapped->bytes();
  if (!is_valid_utf8(bytes)) return fail(BibleError{BibleError::Kind::Io, "stream did not contain valid UTF-8"});
  auto module = module_from_json(bytes);
  if (!module) return fail(BibleError{BibleError::Kind::Json, std::move(module.error().message)});
  return std::move(*module);
}

Result<BibleModule, json::ReadError> module_from_json(std::string_view text) {
  return json::read_record<BibleModule>(text);
}

std::optional<std::size_t> identify_bible_module_field(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kModuleFields); ++i) {
    if (kModuleFields[i] == key) return i;
  }
  return std::nullopt;
}

Result<std::filesystem::path, BibleError> module_file_path(const std::filesystem::path& folder, std::string_view id) {
  const auto name = safe_component(id);
  if (!name) {
    return fail(BibleError{BibleError::Kind::Message,
                           "ogiltigt id för bibelmodul: «" + std::string(id) + "» kan inte bli ett filnamn"});
  }
  return folder / (std::string(id) + ".json");
}

}  // namespace zx::bibles
