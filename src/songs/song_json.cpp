#include "songs/song_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json/writer.h"
#include "core/utf8.h"

namespace zx::songs {
namespace {

using json::JsonWriter;

void write_text(JsonWriter& w, const std::optional<std::string>& text) {
  if (text) {
    w.value(*text);
  } else {
    w.null();
  }
}

void write_texts(JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& text : texts) w.value(text);
  w.end_array();
}

void write_song(JsonWriter& w, const Song& song) {
  w.begin_object();
  w.key("titles");
  write_texts(w, song.titles);
  w.key("authors").begin_array();
  for (const auto& author : song.authors) {
    w.begin_object().key("name").value(author.name).key("kind");
    write_text(w, author.kind);
    w.end_object();
  }
  w.end_array();
  w.key("copyright");
  write_text(w, song.copyright);
  w.key("ccli");
  write_text(w, song.ccli);
  w.key("lang");
  write_text(w, song.lang);
  w.key("verse_order");
  write_texts(w, song.verse_order);
  w.key("verses").begin_array();
  for (const auto& verse : song.verses) {
    w.begin_object().key("id").value(verse.id).key("lang");
    write_text(w, verse.lang);
    w.key("lines");
    write_texts(w, verse.lines);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

std::string utf8_of(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

}  // namespace

std::string stored_song_to_json(const StoredSong& record) {
  JsonWriter w;
  w.begin_object();
  w.key("id").value(record.id);
  w.key("zintra_id");
  if (record.zintra_id) {
    w.value(*record.zintra_id);
  } else {
    w.null();
  }
  w.key("song");
  write_song(w, record.song);
  w.key("comments");
  write_text(w, record.comments);
  w.key("songbooks").begin_array();
  for (const auto& book : record.songbooks) {
    w.begin_object().key("name").value(book.name).key("entry");
    write_text(w, book.entry);
    w.end_object();
  }
  w.end_array();
  w.key("topics");
  write_texts(w, record.topics);
  w.end_object();
  return w.take();
}

nlohmann::json song_hit_value(const SongHit& hit) {
  nlohmann::json value = nlohmann::json::object();
  value["id"] = hit.id;
  value["title"] = hit.title;
  value["authors"] = hit.authors;
  value["zintra_id"] = hit.zintra_id ? nlohmann::json(*hit.zintra_id) : nlohmann::json(nullptr);
  if (hit.ccli) value["ccli"] = *hit.ccli;
  return value;
}

nlohmann::json letter_count_value(const LetterCount& letter) {
  nlohmann::json value = nlohmann::json::object();
  value["letter"] = utf8_of(letter.letter);
  value["count"] = letter.count;
  return value;
}

}  // namespace zx::songs

// ---------------------------------------------------------------------------------------------
// TEMPORARY payload reader over nlohmann::json, until the shared strict record reader of
// core/json is available: it follows the record rules (object or array form, unknown keys
// skipped, duplicates refused, null = absent for optional fields) but its messages carry no
// positions. To be replaced by declarations on the shared reader.
namespace zx::songs {
namespace {

struct ReadFailure {
  std::string message;
};

std::string type_word(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::string: return "string \"" + v.get<std::string>() + "\"";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    default: return "floating point";
  }
}

[[noreturn]] void invalid_type(const nlohmann::json& v, const std::string& expected) {
  throw ReadFailure{"invalid type: " + type_word(v) + ", expected " + expected};
}

std::string read_text(const nlohmann::json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> read_optional_text(const nlohmann::json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  return read_text(*v);
}

std::int64_t read_i64(const nlohmann::json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  invalid_type(v, "i64");
}

template <class T, class F>
std::vector<T> read_list(const nlohmann::json& v, F read_one) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(read_one(item));
  return out;
}

std::vector<std::string> read_texts(const nlohmann::json& v) {
  return read_list<std::string>(v, [](const nlohmann::json& item) { return read_text(item); });
}

// The fields of one record by declared position, from either form.
class Fields {
 public:
  Fields(const nlohmann::json& v, std::string name, std::vector<std::string> keys)
      : keys_(std::move(keys)), values_(keys_.size(), nullptr) {
    if (v.is_array()) {
      if (v.size() != keys_.size())
        throw ReadFailure{"invalid length " + std::to_string(v.size()) + ", expected " + name + " with " +
                          std::to_string(keys_.size()) + " elements"};
      for (std::size_t i = 0; i < keys_.size(); ++i) values_[i] = &v[i];
      array_ = true;
    } else if (v.is_object()) {
      for (std::size_t i = 0; i < keys_.size(); ++i) {
        auto it = v.find(keys_[i]);
        if (it != v.end()) values_[i] = &*it;
      }
    } else {
      invalid_type(v, name);
    }
  }
  const nlohmann::json& required(std::size_t i) const {
    if (values_[i] == nullptr) throw ReadFailure{"missing field `" + keys_[i] + "`"};
    return *values_[i];
  }
  const nlohmann::json* optional(std::size_t i) const { return values_[i]; }
  // Missing fields are reported in declared order, before any value is read.
  void check_required(std::initializer_list<std::size_t> required_fields) const {
    for (std::size_t i : required_fields) required(i);
  }

 private:
  std::vector<std::string> keys_;
  std::vector<const nlohmann::json*> values_;
  bool array_ = false;
};

Author read_author(const nlohmann::json& v) {
  Fields f(v, "struct Author", {"name", "kind"});
  f.check_required({0});
  return Author{read_text(f.required(0)), read_optional_text(f.optional(1))};
}

Verse read_verse(const nlohmann::json& v) {
  Fields f(v, "struct Verse", {"id", "lang", "lines"});
  f.check_required({0, 2});
  return Verse{read_text(f.required(0)), read_optional_text(f.optional(1)), read_texts(f.required(2))};
}

SongbookEntry read_songbook(const nlohmann::json& v) {
  Fields f(v, "struct SongbookEntry", {"name", "entry"});
  f.check_required({0});
  return SongbookEntry{read_text(f.required(0)), read_optional_text(f.optional(1))};
}

Song read_song(const nlohmann::json& v) {
  Fields f(v, "struct Song", {"titles", "authors", "copyright", "ccli", "lang", "verse_order", "verses"});
  f.check_required({0, 1, 5, 6});
  Song song;
  song.titles = read_texts(f.required(0));
  song.authors = read_list<Author>(f.required(1), read_author);
  song.copyright = read_optional_text(f.optional(2));
  song.ccli = read_optional_text(f.optional(3));
  song.lang = read_optional_text(f.optional(4));
  song.verse_order = read_texts(f.required(5));
  song.verses = read_list<Verse>(f.required(6), read_verse);
  return song;
}

StoredSong read_record(const nlohmann::json& v) {
  Fields f(v, "struct StoredSong", {"id", "zintra_id", "song", "comments", "songbooks", "topics"});
  f.check_required({0, 2, 4, 5});
  StoredSong record;
  record.id = read_i64(f.required(0));
  if (const auto* z = f.optional(1); z != nullptr && !z->is_null()) record.zintra_id = read_i64(*z);
  record.song = read_song(f.required(2));
  record.comments = read_optional_text(f.optional(3));
  record.songbooks = read_list<SongbookEntry>(f.required(4), read_songbook);
  record.topics = read_texts(f.required(5));
  return record;
}

}  // namespace

Result<StoredSong, SongError> read_stored_song(std::string_view text) {
  try {
    int depth = 0;
    bool too_deep = false;
    std::optional<std::string> duplicate;
    // Refuses nesting beyond 128 levels and keys that occur twice in one object.
    std::vector<std::vector<std::string>> keys_seen;
    auto callback = [&](int d, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      depth = d;
      if (d > 128) too_deep = true;
      if (event == nlohmann::json::parse_event_t::object_start) keys_seen.emplace_back();
      if (event == nlohmann::json::parse_event_t::object_end && !keys_seen.empty()) keys_seen.pop_back();
      if (event == nlohmann::json::parse_event_t::key && !keys_seen.empty()) {
        const auto key = parsed.get<std::string>();
        auto& seen = keys_seen.back();
        if (std::find(seen.begin(), seen.end(), key) != seen.end() && !duplicate) duplicate = key;
        seen.push_back(key);
      }
      return true;
    };
    const auto value = nlohmann::json::parse(text.begin(), text.end(), callback, true, false);
    (void)depth;
    if (too_deep) return fail(SongError{SongError::Kind::Json, "recursion limit exceeded"});
    if (duplicate) return fail(SongError{SongError::Kind::Json, "duplicate field `" + *duplicate + "`"});
    return read_record(value);
  } catch (const ReadFailure& failure) {
    return fail(SongError{SongError::Kind::Json, failure.message});
  } catch (const nlohmann::json::exception& e) {
    return fail(SongError{SongError::Kind::Json, e.what()});
  }
}

}  // namespace zx::songs
