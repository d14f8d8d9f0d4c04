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

}  // namespace

std::string module_to_json(const BibleModule& module) {
  json::JsonWriter writer(json::JsonStyle::Pretty);
  // One buffer sized once, not grown (and copied) as a whole bible goes in: each verse's text and
  // book, and some 90 bytes of its keys, numbers and indentation.
  std::size_t bytes = 4096;
  for (const auto& verse : module.verses) bytes += verse.text.size() + verse.book.size() + 96;
  writer.reserve(bytes);
  json::write_record(writer, module);
  return writer.take();
}

namespace {

// How much of a module's text is held before it goes to the file: the buffer is reused for each
// piece, so a whole bible's 7 MB are never fresh memory to fill.
constexpr std::size_t kWrittenPiece = 64 * 1024;

// The pieces of a module's text written to the temporary file; after the first failure nothing
// more is written and the failure is kept.
class PieceWriter final : public json::JsonSink {
 public:
  explicit PieceWriter(TempFileBeside& file) : file_(file) {}
  void put(std::string_view piece) override {
    if (status_) status_ = file_.write(piece);
  }
  Result<void, IoError> status() const { return status_; }

 private:
  TempFileBeside& file_;
  Result<void, IoError> status_;
};

}  // namespace

Result<void, BibleError> write_bible_module(const BibleModule& module, const std::filesystem::path& target) {
  // The text goes to the file in pieces as it is made (the same bytes as module_to_json's).
  const auto written = write_atomic_streamed(target, [&module](TempFileBeside& file) {
    PieceWriter pieces(file);
    json::JsonWriter writer(json::JsonStyle::Pretty);
    // Room for a piece and the verse that ends it (the longest verse text with its escapes).
    writer.reserve(2 * kWrittenPiece);
    writer.spill_into(pieces, kWrittenPiece);
    json::write_record(writer, module);
    writer.flush();
    return pieces.status();
  });
  if (!written) {
    // A write that failed is told as a write, naming the file: never as a module that could not be read.
    return fail(BibleError{BibleError::Kind::Message,
                           "kunde inte skriva bibelmodul «" + target.string() + "»: " + display_text(written.error())});
  }
  return {};
}

namespace {

// Mapped, not copied: a whole bible's text would otherwise be fresh memory to fill, and it is
// read only once (module files are only ever replaced by a rename).
Result<BibleModule, BibleError> parse_module_file(const std::filesystem::path& file,
                                                  json::FunctionRef<Result<BibleModule, json::ReadError>(std::string_view)> parse) {
  const auto mapped = map_file(file);
  if (!mapped) return fail(BibleError{BibleError::Kind::Io, file_error_text(file, mapped.error())});
  const std::string_view bytes = mapped->bytes();
  if (!is_valid_utf8(bytes)) return fail(BibleError{BibleError::Kind::Io, "filen är inte giltig UTF-8-text"});
  auto module = parse(bytes);
  if (!module) return fail(BibleError{BibleError::Kind::Json, std::move(module.error().message)});
  return std::move(*module);
}

// A module whose verse list keeps one book's verses (each verse is read into the same scratch
// verse, so the others cost no memory of their own).
struct OneBookVerses {
  std::string_view book;
  std::vector<StoredVerse> kept;
};
struct OneBookModule : BibleModule {
  OneBookVerses one_book;
};

}  // namespace
}  // namespace zx::bibles

namespace zx::json {
template <>
struct Codec<bibles::OneBookVerses> {
  static void read(Reader& r, bibles::OneBookVerses& out) {
    r.begin_list();
    bibles::StoredVerse verse;
    bool first = true;
    while (r.next_element(first)) {
      Codec<bibles::StoredVerse>::read(r, verse);
      if (verse.book == out.book) out.kept.push_back(std::move(verse));
    }
    r.end_array();
  }
};
}  // namespace zx::json

namespace zx::bibles {

Result<BibleModule, BibleError> load_bible_module(const std::filesystem::path& file) {
  return parse_module_file(file, [](std::string_view text) { return module_from_json(text); });
}

Result<BibleModule, BibleError> load_bible_module_book(const std::filesystem::path& file, std::string_view book) {
  return parse_module_file(file, [book](std::string_view text) -> Result<BibleModule, json::ReadError> {
    static const auto declaration = bible_module_record(&OneBookModule::one_book);
    OneBookModule module;
    module.one_book.book = book;
    if (auto refused = json::read_record_into(text, declaration, module)) return fail(std::move(*refused));
    module.verses = std::move(module.one_book.kept);
    return BibleModule(std::move(static_cast<BibleModule&>(module)));
  });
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
