#pragma once
// The JSON record declarations of a bible module and its verses and extra books, for readers that
// meet a module inside another record. Most code wants module_file.h instead.
#include "bibles/module.h"
#include "core/json/record.h"

namespace zx::bibles {

inline auto json_record(json::Tag<StoredVerse>) {
  return json::record<StoredVerse>("StoredVerse", json::required("book", &StoredVerse::book),
                                   json::required("chapter", &StoredVerse::chapter),
                                   json::required("verse", &StoredVerse::verse),
                                   json::required("text", &StoredVerse::text));
}

inline auto json_record(json::Tag<ExtraBook>) {
  return json::record<ExtraBook>("ExtraBook", json::required("id", &ExtraBook::id),
                                 json::required("name", &ExtraBook::name));
}

// The optional members of a module take their defaults also at the end of a short array, so an
// array of two to eleven values is refused for its missing `verses`.
inline auto json_record(json::Tag<BibleModule>) {
  using M = BibleModule;
  return json::record<M>(
      "BibleModule", json::required("id", &M::id), json::required("name", &M::name),
      json::defaulted("abbreviation", &M::abbreviation), json::defaulted("lang", &M::lang),
      json::defaulted("copyright", &M::copyright), json::defaulted("show_copyright", &M::show_copyright),
      json::defaulted("source_format", &M::source_format), json::defaulted("extra_books", &M::extra_books),
      json::defaulted("permissions", &M::permissions), json::defaulted("certified", &M::certified),
      json::defaulted("certified_at", &M::certified_at), json::required("verses", &M::verses));
}

// A module, a verse or an extra book read at the reader's position (refusals as json::Refusal,
// turned into a ReadError by the reading function around them).
inline BibleModule read_bible_module(json::Reader& reader) {
  BibleModule module;
  json::Codec<BibleModule>::read(reader, module);
  return module;
}
inline StoredVerse read_stored_verse(json::Reader& reader) {
  StoredVerse verse;
  json::Codec<StoredVerse>::read(reader, verse);
  return verse;
}
inline ExtraBook read_extra_book(json::Reader& reader) {
  ExtraBook book;
  json::Codec<ExtraBook>::read(reader, book);
  return book;
}

}  // namespace zx::bibles
