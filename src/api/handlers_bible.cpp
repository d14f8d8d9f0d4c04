/*
 * Answers the requests that read bible text: choosing bibles and display settings, making passages
 * live, stepping the live one, and searching. The query is parsed into passage ranges,
 * choose_bibles picks the modules, and the ranges become slides or JSON hits. The first chosen
 * bible is the main one: it decides which verses a search lists and where a step lands, while the
 * others supply parallel text. Reply records borrow text, so the modules and the parsed query must
 * outlive json::write_record. Slides are laid out before the running order is changed, so a
 * passage without verses changes nothing.
 */
#include "api/handlers_bible.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>

#include "api/bible_display.h"
#include "api/bible_list.h"
#include "api/bible_list_edits.h"
#include "api/credits.h"
#include "api/library_overview.h"
#include "api/reply_writing.h"
#include "api/request_reading.h"
#include "bibles/module_query.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/unicode.h"
#include "model/slide_records.h"
#include "presenter/editing.h"
#include "presenter/navigation.h"
#include "presenter/theme.h"

namespace zx::api {
namespace {

using http::ApiResponse;
constexpr std::string_view kNoBible = "Det finns ingen bibel ännu. Importera en bibelfil först.";

// The replies' records: keys written in byte order, borrowing from the modules they show.

// A verse of another chosen bible beside a verse of the main one.
struct ParallelVerse {
  // The views point into a module that the request's BibleList keeps alive, so the list has to
  // live until the reply is written.
  std::string_view bible;
  std::optional<std::string_view> lang;
  std::string_view text;
};

auto json_record(json::Tag<ParallelVerse>) {
  using R = ParallelVerse;
  return json::sorted_record<R>(json::required("bible", &R::bible), json::optional("lang", &R::lang),
                                json::required("text", &R::text));
}

// A hit of the free-text search.
struct VerseHit {
  std::string_view book;
  std::uint16_t chapter = 0;
  // Owned, unlike the views around it, because format_verse_reference builds this text anew for
  // each hit.
  std::string ref;
  std::string_view text;
  std::uint16_t verse = 0;
};

auto json_record(json::Tag<VerseHit>) {
  using R = VerseHit;
  return json::sorted_record<R>(json::required("book", &R::book), json::required("chapter", &R::chapter),
                                json::required("ref", &R::ref), json::required("text", &R::text),
                                json::required("verse", &R::verse));
}

// The reply of search_text. The client tells the search endpoint's three reply shapes apart by
// "kind": "text", "passages" or "empty".
struct TextSearchReply {
  std::string_view bible;
  std::vector<VerseHit> hits;
  std::string_view kind = "text";
  std::string_view query;
  bool truncated = false;
};

auto json_record(json::Tag<TextSearchReply>) {
  using R = TextSearchReply;
  return json::sorted_record<R>(json::required("bible", &R::bible), json::required("hits", &R::hits),
                                json::required("kind", &R::kind), json::required("query", &R::query),
                                json::required("truncated", &R::truncated));
}

// A verse of the reference search, with the other chosen bibles' verse where they have it.
struct PassageVerse {
  std::string_view book;
  std::uint16_t chapter = 0;
  // Empty when one bible is chosen, and shorter than the list of other bibles when some of them
  // lack the verse.
  std::vector<ParallelVerse> parallel;
  std::string ref;
  std::string_view text;
  std::uint16_t verse = 0;
};

auto json_record(json::Tag<PassageVerse>) {
  using R = PassageVerse;
  return json::sorted_record<R>(json::required("book", &R::book), json::required("chapter", &R::chapter),
                                json::required("parallel", &R::parallel), json::required("ref", &R::ref),
                                json::required("text", &R::text), json::required("verse", &R::verse));
}

struct PassagesReply {
  std::string_view bible;
  std::string_view kind = "passages";
  // The asked ranges for which the main bible has no verse, as formatted text. They are reported
  // beside the hits and do not make the request fail.
  std::vector<std::string> missing;
  std::vector<std::string> passages;
  std::string_view query;
  std::vector<PassageVerse> verses;
};

auto json_record(json::Tag<PassagesReply>) {
  using R = PassagesReply;
  return json::sorted_record<R>(json::required("bible", &R::bible), json::required("kind", &R::kind),
                                json::required("missing", &R::missing), json::required("passages", &R::passages),
                                json::required("query", &R::query), json::required("verses", &R::verses));
}

// The search box left empty.
struct EmptySearchReply {
  std::string_view kind = "empty";
};

auto json_record(json::Tag<EmptySearchReply>) {
  return json::sorted_record<EmptySearchReply>(json::required("kind", &EmptySearchReply::kind));
}

// The suggestions are a span over the PassageError's own, so the record must be written while that
// error still exists.
struct ReferenceRefusal {
  std::string error;
  std::span<const std::string_view> suggestions;
};

auto json_record(json::Tag<ReferenceRefusal>) {
  using R = ReferenceRefusal;
  return json::sorted_record<R>(json::required("error", &R::error), json::required("suggestions", &R::suggestions));
}

// The preview's slides, borrowed from the laid-out slides; written with keys in byte order.
struct PreviewReply {
  std::span<const model::Slide> slides;
};

auto json_record(json::Tag<PreviewReply>) {
  return json::sorted_record<PreviewReply>(json::required("slides", &PreviewReply::slides));
}

// Turns an owned optional text into a borrowed one without copying. The result is valid only while
// the source string lives, so never pass it a temporary.
std::optional<std::string_view> borrowed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The first verse `bible` has in the one-verse passage, or none.
std::optional<ParallelVerse> parallel_verse(const bibles::PassageRange& verse, const bibles::BibleModule& bible) {
  // The range covers a single verse, so the first match is enough; a bible without that verse
  // gives no entry, which the caller leaves out.
  const auto found = bibles::collect_verses_in_range(bible, verse);
  if (found.empty()) return std::nullopt;
  return ParallelVerse{bible.name, borrowed(bible.lang), found.front()->text};
}

// The slide layout takes plain pointers. They own nothing, so the list must outlive the returned
// vector.
std::vector<const bibles::BibleModule*> module_pointers(const BibleList& list) {
  std::vector<const bibles::BibleModule*> modules;
  modules.reserve(list.size());
  for (const auto& module : list) modules.push_back(module.get());
  return modules;
}

std::string joined_names(const BibleList& list) {
  std::string names;
  for (const auto& module : list) {
    if (!names.empty()) names += ", ";
    names += module->name;
  }
  return names;
}

// The wanted ids of "ids": split at ",", each piece trimmed, empty pieces dropped.
std::vector<std::string> split_ids(std::string_view text) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  // For "a, ,b" the starts are 0, 2 and 4: "a" is kept, " " is trimmed away, and for "b" no comma
  // is found, so min turns npos into the size 5. The next start, 6, ends the loop. A start equal
  // to the size still gives a valid, empty substr.
  while (start <= text.size()) {
    const auto end = std::min(text.find(',', start), text.size());
    const auto piece = trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) ids.emplace_back(piece);
    start = end + 1;
  }
  return ids;
}

// Gives a pointer into the table, or null for a book id that is not in it. format_verse_reference
// relies on that null to choose its other notation.
const bibles::BookInfo* standard_book(std::string_view id) {
  for (const auto& book : bibles::kBooks) {
    if (book.id == id) return &book;
  }
  return nullptr;
}

bibles::PassageRange one_verse(const bibles::BookInfo* book, std::uint16_t chapter, std::uint16_t verse) {
  return bibles::PassageRange{book, chapter, verse, chapter, verse};
}

// kEndOfChapter stands in for the last verse, so the range can be made without asking a bible how
// long the chapter is. Code that needs a real verse number has to resolve it first, as
// step_passage does.
bibles::PassageRange whole_chapter(const bibles::BookInfo* book, std::uint16_t chapter) {
  return bibles::PassageRange{book, chapter, 1, chapter, bibles::kEndOfChapter};
}

// Takes the snapshot by value, so the credits are attached and the reply is written after the
// presenter lock has been let go.
ApiResponse state_reply(const BroadcastContext& context, presenter::PresenterSnapshot snapshot) {
  return snapshot_response(attach_song_credits(context, std::move(snapshot)));
}

// The passage of one step from `live` in the main bible, or the 404 text when there is none;
// none at all (with an empty text) for an unknown direction.
struct StepResult {
  std::optional<bibles::PassageRange> passage;
  std::string_view refusal;
};

// Forward steps start at the end of the live passage and backward steps at its beginning: from Joh
// 3:16-18, "next" looks past verse 18 and "prev" before verse 16. A verse step gives a single
// verse however long the live passage was.
StepResult step_passage(const bibles::BibleModule& bible, const bibles::PassageRange& live, std::string_view dir) {
  const auto book_id = live.book->id;
  if (dir == "next") {
    auto verse = live.to_verse;
    // A live whole chapter ends in the marker, not in a verse number. The last verse this bible
    // has there replaces it; 1 is used when none is found, so the step still has a verse to start
    // from.
    if (verse == bibles::kEndOfChapter) verse = bibles::find_last_verse(bible, book_id, live.to_chapter).value_or(1);
    const auto next = bibles::step_verse(bible, book_id, live.to_chapter, verse, true);
    if (!next) return {std::nullopt, "Det finns inga fler verser."};
    return {one_verse(next->book, next->chapter, next->verse), {}};
  }
  if (dir == "prev" || dir == "previous") {
    const auto previous = bibles::step_verse(bible, book_id, live.from_chapter, live.from_verse, false);
    if (!previous) return {std::nullopt, "Det finns inga tidigare verser."};
    return {one_verse(previous->book, previous->chapter, previous->verse), {}};
  }
  if (dir == "chapter" || dir == "nextchapter") {
    // Counted from the last chapter of the range, while "prevchapter" counts from the first. For a
    // passage over chapters 3 and 4 the two therefore start from 4 and 3.
    const auto next = bibles::step_to_next_chapter(bible, book_id, live.to_chapter);
    if (!next) return {std::nullopt, "Det finns inga fler kapitel."};
    return {whole_chapter(next->book, next->chapter), {}};
  }
  if (dir == "prevchapter") {
    const auto previous = bibles::step_to_previous_chapter(bible, book_id, live.from_chapter);
    if (!previous) return {std::nullopt, "Det finns inga tidigare kapitel."};
    return {whole_chapter(previous->book, previous->chapter), {}};
  }
  // Neither a passage nor a refusal text: the caller reads this pair as an unknown direction and
  // answers 400 where a missing verse gives 404.
  return {std::nullopt, {}};
}

ApiResponse search_text(const bibles::BibleModule& main, const std::string& search) {
  // One hit more than is shown is asked for. With 51 found, 50 are listed and truncated is true;
  // with exactly 50, all are listed and it is false.
  const auto found = bibles::search_module_text(main, search, kSearchHitLimit + 1);
  TextSearchReply reply;
  reply.bible = main.name;
  reply.query = search;
  reply.truncated = found.size() > kSearchHitLimit;
  reply.hits.reserve(std::min(found.size(), kSearchHitLimit));
  for (std::size_t i = 0; i < found.size() && i < kSearchHitLimit; ++i) {
    const auto& verse = *found[i];
    reply.hits.push_back({verse.book, verse.chapter, format_verse_reference(main, verse), verse.text, verse.verse});
  }
  return bible_written_response(200, json::write_record(reply));
}

ApiResponse search_passages(const BibleList& chosen, const std::vector<bibles::PassageRange>& passages,
                            std::string_view text) {
  // The caller must have refused an empty choice already, since front() on an empty list is
  // undefined.
  const auto& main = *chosen.front();
  PassagesReply reply;
  reply.bible = main.name;
  reply.query = trim_white_space(text);
  for (const auto& passage : passages) {
    const auto found = bibles::collect_verses_in_range(main, passage);
    // A range without verses is noted and the loop goes on, so one missing passage does not hide
    // the others.
    if (found.empty()) {
      reply.missing.push_back(bibles::format_passage_range(passage));
      continue;
    }
    for (const auto* verse : found) {
      // Leaves the inner loop only. The later passages are still looked up, so their missing
      // ranges are reported even when the limit has been reached. The count covers the main
      // bible's verses over the whole request, not the parallel ones.
      if (reply.verses.size() >= kSearchVerseLimit) break;
      const auto single = one_verse(passage.book, verse->chapter, verse->verse);
      PassageVerse entry{verse->book, verse->chapter, {}, bibles::format_passage_range(single),
                         verse->text, verse->verse};
      // Starts at 1 because bible 0 is the main one, whose text is already in the entry.
      for (std::size_t k = 1; k < chosen.size(); ++k) {
        if (auto other = parallel_verse(single, *chosen[k])) entry.parallel.push_back(*other);
      }
      reply.verses.push_back(std::move(entry));
    }
  }
  reply.passages = format_passage_ranges(bibles::merge_passage_ranges(passages));
  return bible_written_response(200, json::write_record(reply));
}

}  // namespace

// The selection is replaced even when the body names no ids, whereas layout and verse_numbers keep
// their values when they are absent or of the wrong type.
ApiResponse handle_bible_select(const SharedPresenter& presenter, const BroadcastContext& context,
                                std::string_view body) {
  // Only text that is not JSON is refused. A valid array or number passes, and the object flag
  // then keeps the lookups below from being tried on it.
  const auto value = json::parse_value(body);
  if (!value) return http::error_response(400, "ogiltig JSON");
  const bool object = value->is_object();

  std::vector<std::string> wanted;
  // contains comes before the lookup because operator[] on a const JSON object requires the key to
  // exist.
  if (object && value->contains("ids") && (*value)["ids"].is_array()) {
    for (const auto& element : (*value)["ids"]) {
      if (!element.is_string()) continue;
      const auto id = trim_white_space(element.get_ref<const std::string&>());
      if (!id.empty()) wanted.emplace_back(id);
    }
  }

  std::vector<std::string> loaded_ids;
  {
    // The ids are copied out under the lock and the lock is released before the selection is
    // touched, so the two are not held together.
    auto loaded = context.bibles.lock();
    for (const auto& module : *loaded) loaded_ids.push_back(module->id);
  }
  keep_known_bible_ids(wanted, loaded_ids);
  std::vector<std::string> kept;
  // Unknown ids were filtered first, so they take up no place under the cap. With a cap of three,
  // a, b, a, c, d becomes a, b, c. An id is moved out only after the search for an earlier copy of
  // it.
  for (auto& id : wanted) {
    if (kept.size() == kMostChosenBibles) break;
    if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(std::move(id));
  }
  context.bible_selection.replace(std::move(kept));
  context.bible_selection_from_imports.replace(false);

  {
    auto display = context.bible_display.lock();
    if (object && value->contains("layout") && (*value)["layout"].is_string()) {
      // A word that names no display mode leaves the saved layout as it was.
      if (auto mode = bibles::parse_display_mode((*value)["layout"].get_ref<const std::string&>())) {
        display->layout = *mode;
      }
    }
    if (object && value->contains("verse_numbers") && (*value)["verse_numbers"].is_boolean()) {
      display->verse_numbers = (*value)["verse_numbers"].get<bool>();
    }
  }

  // Runs after the display lock's scope has ended and both the choice and the display have their
  // new values.
  if (auto saved = save_bible_display(context); !saved) return http::error_response(400, saved.error());
  return handle_library(presenter, context);
}

ApiResponse reference_error_response(const bibles::PassageError& error) {
  return bible_written_response(
      400, json::write_record(ReferenceRefusal{bibles::format_passage_error(error), error.suggestions}));
}

// Copying the handles keeps the modules alive for the whole request, even if a bible is replaced
// or deleted meanwhile.
BibleList choose_bibles(const BroadcastContext& context, std::string_view query) {
  const BibleList loaded = context.bibles.copy();  // handles only
  const auto ids = query_param(query, "ids");
  if (ids && !is_blank(*ids)) return order_bibles_by_ids(loaded, split_ids(*ids));
  return order_bibles_by_ids(loaded, context.bible_selection.copy());
}

bibles::PassageLayout choose_passage_layout(const BroadcastContext& context, std::string_view query) {
  // The overrides below change this copy, so they last for one request and the saved display stays
  // as it is.
  auto saved = context.bible_display.copy();
  // Testing for presence first lets a request turn the numbers off as well as on. When both
  // spellings are given, one true flag is enough.
  if (query_param(query, "numbers") || query_param(query, "versnummer")) {
    saved.verse_numbers = query_flag(query, "numbers") || query_flag(query, "versnummer");
  }
  if (const auto word = query_param(query, "layout")) {
    if (auto mode = bibles::parse_display_mode(*word)) saved.layout = *mode;
  }
  // The lock is a temporary that ends with this statement, so the theme is held only while the
  // number is read.
  const auto lines = context.theme.lock()->lines_per_slide;
  return bibles::PassageLayout{lines, bibles::kPassageCharBudget, saved.layout, saved.verse_numbers};
}

// Every passage is laid out before the presenter is locked, so a bad reference, an empty choice or
// a passage without verses is answered before anything is appended.
ApiResponse handle_bible(const SharedPresenter& presenter, const BroadcastContext& context, std::string_view query) {
  const auto ref = query_param(query, "ref");
  if (!ref || is_blank(*ref)) return http::error_response(400, "Skriv en bibelreferens, till exempel Joh 3:16.");
  auto parsed = bibles::parse_bible_query(*ref);
  if (!parsed) return reference_error_response(parsed.error());
  if (parsed->kind == bibles::BibleQuery::Kind::Search) {
    return http::error_response(400, "«" + parsed->search + "» ser inte ut som en bibelreferens. Skriv till exempel «Joh 3:16».");
  }
  // Each merged range becomes an item of its own, with its own title and slides.
  const auto passages = bibles::merge_passage_ranges(parsed->passages);
  const auto chosen = choose_bibles(context, query);
  if (chosen.empty()) return http::error_response(400, kNoBible);
  const auto layout = choose_passage_layout(context, query);
  const auto modules = module_pointers(chosen);

  struct LaidOut {
    std::string title;
    std::vector<model::Slide> slides;
  };
  std::vector<LaidOut> laid_out;
  for (const auto& passage : passages) {
    auto slides = bibles::layout_passage_slides(modules, passage, layout);
    const auto title = bibles::format_passage_range(passage);
    // One passage without slides refuses the whole request, even when the others were found.
    if (slides.empty()) {
      return http::error_response(404, "Hittade inga verser för " + title + " i " + joined_names(chosen) + ".");
    }
    laid_out.push_back({title, std::move(slides)});
  }

  // "preview" answers without touching the presenter and "add" appends without showing. Other
  // words, unknown ones included, act as "live".
  const auto mode = query_param(query, "mode").value_or("live");
  if (mode == "preview") {
    std::vector<model::Slide> all;
    for (auto& passage : laid_out) std::move(passage.slides.begin(), passage.slides.end(), std::back_inserter(all));
    return bible_written_response(
        200, json::write_record(PreviewReply{all}, json::JsonStyle::Compact, json::KeyOrder::Sorted));
  }

  std::optional<presenter::PresenterSnapshot> snapshot;
  {
    // One lock spans the whole loop, so no other request can put an item between the passages or
    // change the live position halfway.
    auto p = presenter.lock();
    for (std::size_t k = 0; k < laid_out.size(); ++k) {
      const auto append = mode == "add" ? presenter::append_slides_unshown : presenter::append_slides;
      auto first = append(*p, model::ServiceItemKind::Bibles, laid_out[k].title, std::move(laid_out[k].slides));
      if (!first) return http::error_response(400, first.error());  // items appended so far stay
      // Only the first passage is made live; the later ones wait behind it. The returned number
      // counts from one, so 5 means index 4, and the bounds check guards the move.
      if (k == 0 && mode != "add" && *first - 1 < p->slides.size()) {
        presenter::move_live(*p, static_cast<std::size_t>(*first - 1), false);
      }
      // Taken again after each append, so the one left at the end shows all the passages. It stays
      // empty when there was no passage to append.
      snapshot = presenter::presenter_snapshot(*p);
    }
  }
  if (!snapshot) return http::error_response(400, "inget att visa");
  return state_reply(context, std::move(*snapshot));
}

// The live passage is known only by its slide title: it is parsed back into a range here, so the
// titles written by format_passage_range must stay readable by parse_passage. The presenter is
// locked twice, with the lookup and layout between, so it is not held during that work.
ApiResponse handle_bible_step(const SharedPresenter& presenter, const BroadcastContext& context,
                              std::string_view query) {
  const auto dir = query_param(query, "dir").value_or("next");
  std::string live_title;
  {
    auto p = presenter.lock();
    // The first test also covers an empty running order and keeps the index of the second one in
    // range.
    if (p->position >= p->slides.size() || p->slides[p->position].kind != model::ServiceItemKind::Bibles) {
      return http::error_response(400, "Ingen bibeltext är live just nu.");
    }
    // Copied, since the slide may be replaced once the lock is gone.
    live_title = p->slides[p->position].title;
  }
  const auto live = bibles::parse_passage(live_title);
  if (!live || live->empty()) return http::error_response(400, "Kan inte avgöra vilken vers som visas.");
  const auto chosen = choose_bibles(context, query);
  if (chosen.empty()) return http::error_response(400, kNoBible);

  // A title can hold several passages; the step counts from the first, in the main bible's own
  // verses.
  const auto step = step_passage(*chosen.front(), live->front(), dir);
  if (!step.passage) {
    if (step.refusal.empty()) return http::error_response(400, "okänd riktning");
    return http::error_response(404, step.refusal);
  }
  const auto title = bibles::format_passage_range(*step.passage);
  auto slides = bibles::layout_passage_slides(module_pointers(chosen), *step.passage, choose_passage_layout(context, query));
  if (slides.empty()) return http::error_response(404, "Hittade inga verser för " + title + ".");

  presenter::PresenterSnapshot snapshot;
  {
    auto p = presenter.lock();
    // The live item may have changed since the first lock, so the replacement can still be refused
    // here, and its text becomes the 400 reply.
    auto replaced = presenter::replace_live_item_slides(*p, model::ServiceItemKind::Bibles, title, std::move(slides));
    if (!replaced) return http::error_response(400, replaced.error());
    snapshot = std::move(*replaced);
  }
  return state_reply(context, std::move(snapshot));
}

ApiResponse handle_bible_search(const BroadcastContext& context, std::string_view query) {
  const auto q = query_param(query, "q");
  // Answered before the bibles are looked up, so an empty search box gives 200 even when no bible
  // is loaded.
  if (!q || is_blank(*q)) return bible_written_response(200, json::write_record(EmptySearchReply{}));
  const auto chosen = choose_bibles(context, query);
  if (chosen.empty()) return http::error_response(400, kNoBible);
  auto parsed = bibles::parse_bible_query(*q);
  if (!parsed) return reference_error_response(parsed.error());
  // The parser decides the kind of search. Free text is looked for in the main bible only, while
  // references also show the other chosen bibles.
  if (parsed->kind == bibles::BibleQuery::Kind::Search) return search_text(*chosen.front(), parsed->search);
  return search_passages(chosen, parsed->passages, *q);
}

// A PassageRange needs a pointer to a standard book, so a book outside the table has its reference
// put together by hand from the module's own name for it.
std::string format_verse_reference(const bibles::BibleModule& module, const bibles::StoredVerse& verse) {
  if (const auto* book = standard_book(verse.book)) {
    return bibles::format_passage_range(one_verse(book, verse.chapter, verse.verse));
  }
  return bibles::display_book_name(module, verse.book) + " " + std::to_string(verse.chapter) + ":" +
         std::to_string(verse.verse);
}

// The adapters pass each handler just the parts of the call it uses; a search needs no presenter.
ApiResponse bible_route(RouteCall& call) { return handle_bible(call.presenter, call.context, call.query); }
ApiResponse bible_step_route(RouteCall& call) { return handle_bible_step(call.presenter, call.context, call.query); }
ApiResponse bible_search_route(RouteCall& call) { return handle_bible_search(call.context, call.query); }
ApiResponse bible_select_route(BodyCall& call) {
  return handle_bible_select(call.presenter, call.context, call.body);
}

}  // namespace zx::api
