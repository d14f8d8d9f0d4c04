#include "services/song_slides.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/unicode.h"

namespace zx::services {

namespace {

constexpr std::string_view kSectionSeparator = "[---]";

bool is_missing(const std::optional<std::string>& field) { return !field || zx::is_blank(*field); }

}  // namespace

SongCredits collect_song_credits(const songs::Song& song) {
  return SongCredits{songs::join_song_authors(song), zx::trimmed_nonempty(song.copyright),
                     zx::trimmed_nonempty(song.ccli)};
}

const songs::Verse* find_order_verse(const songs::Song& song, std::string_view entry) {
  const std::string wanted = zx::ascii_lower(entry);
  auto find_id = [&](std::string_view id) -> const songs::Verse* {
    // When two ids differ only in ASCII case, the verse stored first wins.
    for (const auto& verse : song.verses) {
      if (zx::equal_ignoring_ascii_case(verse.id, id)) return &verse;
    }
    return nullptr;
  };
  if (const auto* exact = find_id(wanted)) return exact;
  // Cutting the trailing digits tells the two fallbacks apart: "c" loses nothing and tries "c1";
  // "c1" leaves "c" and tries that. "c11" and "c01" also leave "c", but "c" plus "1" equals
  // neither, so they find nothing. An empty entry tries the id "1".
  std::string_view stem = wanted;
  while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') stem.remove_suffix(1);
  if (stem.size() == wanted.size()) return find_id(wanted + "1");
  if (wanted == std::string(stem) + "1") return find_id(stem);
  return nullptr;
}

std::vector<std::vector<std::string>> split_verse_sections(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> sections;
  std::vector<std::string> current;
  for (const auto& line : lines) {
    if (zx::trim_white_space(line) == kSectionSeparator) {
      // A moved-from vector has no promised content, so the clear below is what makes `current`
      // empty for the next section.
      if (!current.empty()) sections.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  if (!current.empty()) sections.push_back(std::move(current));
  // A verse without lines, or with separators only, still gets one empty section and therefore one
  // empty slide.
  if (sections.empty()) sections.emplace_back();
  return sections;
}

std::vector<std::vector<std::string>> chunk_slide_lines(const std::vector<std::string>& lines,
                                                        std::uint8_t limit) {
  // A limit of 0 must leave here, since the loop below would never advance. Empty input leaves
  // here too and gives one empty body, where the loop would give none.
  if (limit == 0 || limit >= lines.size()) return {lines};
  std::vector<std::vector<std::string>> bodies;
  for (std::size_t at = 0; at < lines.size(); at += limit) {
    std::size_t end = std::min(lines.size(), at + limit);
    bodies.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(at),
                        lines.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return bodies;
}

std::vector<Slide> split_song_into_slides(const songs::Song& song, std::uint8_t lines_per_slide) {
  const std::string title(songs::song_title(song));
  const std::optional<std::string> source = songs::join_song_authors(song);

  std::vector<const songs::Verse*> chosen;
  if (!song.verse_order.empty()) {
    for (const auto& entry : song.verse_order) {
      // An entry that names no verse is skipped, and a repeated entry adds the same verse again.
      if (const auto* verse = find_order_verse(song, entry)) chosen.push_back(verse);
    }
  } else {
    for (const auto& verse : song.verses) chosen.push_back(&verse);
  }

  std::vector<Slide> slides;
  for (const auto* verse : chosen) {
    for (const auto& section : split_verse_sections(verse->lines)) {
      for (auto& body : chunk_slide_lines(section, lines_per_slide)) {
        Slide slide;
        slide.kind = ServiceItemKind::Songs;
        slide.title = title;
        slide.label = verse->id;
        slide.body = std::move(body);
        slide.source = source;
        slide.copyright = song.copyright;
        slide.ccli = song.ccli;
        slides.push_back(std::move(slide));
      }
    }
  }
  return slides;
}

std::vector<Slide> song_to_slides(const songs::Song& song) { return split_song_into_slides(song, 0); }

std::string render_slide_text(const Slide& slide) {
  std::string out = "[" + slide.title;
  // Only an absent label drops the separator; an empty one still prints it.
  if (slide.label) out += " \u00B7 " + *slide.label;
  out += "]\n";
  if (slide.columns.size() <= 1) {
    for (const auto& line : slide.body) out += line + "\n";
  } else {
    for (std::size_t i = 0; i < slide.columns.size(); ++i) {
      if (i > 0) out += "\n";
      out += slide.columns[i].heading + "\n";
      for (const auto& line : slide.columns[i].body) out += line + "\n";
    }
  }
  if (slide.source) out += "\u2014 " + *slide.source + "\n";
  if (slide.copyright) out += *slide.copyright + "\n";
  if (slide.ccli) out += "CCLI " + *slide.ccli + "\n";
  return out;
}

void fill_song_slide_credits(const SongCredits& credits, Slide& slide) {
  if (slide.kind != ServiceItemKind::Songs) return;
  if (is_missing(slide.source)) {
    // Blank authors leave the slide's source as it was, even when that is blank. The two
    // assignments below differ: without a usable credit they turn a blank field into an absent
    // one.
    if (auto authors = zx::trimmed_nonempty(credits.authors)) slide.source = std::move(authors);
  }
  if (is_missing(slide.copyright)) slide.copyright = zx::trimmed_nonempty(credits.copyright);
  if (is_missing(slide.ccli)) slide.ccli = zx::trimmed_nonempty(credits.ccli);
}

void fill_song_credits(const SongCredits& credits, std::vector<Slide>& slides) {
  for (auto& slide : slides) fill_song_slide_credits(credits, slide);
}

std::vector<std::reference_wrapper<const Slide>> collect_service_slides(const Service& service) {
  std::vector<std::reference_wrapper<const Slide>> slides;
  for (const auto& item : service.items) {
    for (const auto& slide : item.slides) slides.emplace_back(slide);
  }
  return slides;
}

void push_service_item(Service& service, ServiceItem item) { service.items.push_back(std::move(item)); }

}  // namespace zx::services
