/*
 * Copies the presenter's live state into plain value structs and writes those as JSON. Slides,
 * clips and translations are read by the same position from 0, while the slide numbers given out
 * count from 1. The full snapshot picks the live and the preview slide, resolves the media of both
 * through one function, and takes a window of the running order from the same builder that makes
 * the whole list. The record descriptions near the end fix the JSON keys and their order.
 */
#include "presenter/snapshot.h"

#include <algorithm>

#include "core/json/record.h"
#include "core/utf8.h"
#include "model/slide_records.h"
#include "presenter/film_time.h"
#include "services/file_kind.h"
#include "services/playback_records.h"

namespace zx::presenter {
namespace {

// There is no default case, so a compiler can warn when a new kind is added; the return after the
// switch covers a value outside the listed kinds.
std::string_view scene_of(ServiceItemKind kind) {
  switch (kind) {
    case ServiceItemKind::Songs:
      return "Sång";
    case ServiceItemKind::Bibles:
      return "Bibel";
    case ServiceItemKind::Custom:
      return "Custom";
    case ServiceItemKind::Images:
    case ServiceItemKind::Media:
    case ServiceItemKind::Presentations:
      return "Media";
  }
  return "Custom";
}

// The clips may be fewer than the slides, and null then means that the slide has no film range.
// The pointer leads into the presenter's own vector, so copy what it points to before the lock is
// released.
const PackageClip* clip_at(const Presenter& p, std::size_t index) {
  return index < p.clips.size() ? &p.clips[index] : nullptr;
}

}  // namespace

// A picture slide is settled by its address alone, without a lookup. For a media slide the stored
// content type goes before the file name: a file sent as "audio/mp4" counts as "audio" whatever
// its name ends in, and the name is tried only when the type is neither audio nor image.
std::optional<SlideMedia> resolve_slide_media(const Presenter& presenter, const Slide& slide) {
  constexpr std::string_view kPrefix = "/media/";
  if (!slide.source || slide.source->size() <= 6 || !slide.source->starts_with(kPrefix)) return std::nullopt;
  const std::string& url = *slide.source;
  if (slide.kind == ServiceItemKind::Images) return SlideMedia{url, "image"};
  if (slide.kind != ServiceItemKind::Media) return std::nullopt;

  const MediaFile* file = nullptr;
  if (auto id = media_id_from_url(url)) {
    if (auto found = presenter.media.find(*id); found != presenter.media.end()) file = &found->second;
  }
  // Reached both when the address gives no id and when the id is not in the map. A slide without a
  // label compares unequal to "ljud" and so becomes "video".
  if (!file) return SlideMedia{url, slide.label == "ljud" ? "audio" : "video"};
  if (file->content_type.starts_with("audio/")) return SlideMedia{url, "audio"};
  if (file->content_type.starts_with("image/")) return SlideMedia{url, "image"};
  auto kind = services::kind_name_for_file(file->name);
  return SlideMedia{url, kind ? std::string(*kind) : std::string("video")};
}

// The position is tested before the slide is read, which also covers an empty running order. The
// result views a string literal, so it may be used after the lock is released.
std::string_view presenter_obs_scene(const Presenter& p) {
  if (p.position >= p.slides.size() || p.blank) return "Logo";
  return scene_of(p.slides[p.position].kind);
}

PresenterSnapshot presenter_snapshot(const Presenter& p) {
  PresenterSnapshot s;
  s.obs_scene = std::string(presenter_obs_scene(p));
  s.service_title = p.title;
  s.playback = p.playback;
  // With no slide at the position, the snapshot goes out with index and total 0 and an empty list;
  // just the scene, title, playback and plugin are filled.
  if (p.position >= p.slides.size()) {
    s.plugin = "custom";
    return s;
  }

  const Slide& live = p.slides[p.position];
  const bool blank = p.blank;
  std::optional<std::size_t> preview_index;
  // While blanked, the preview is the live slide itself, since that is what returns when the blank
  // is lifted. With 5 slides and position 2 the preview is slide index 3, or 2 when blanked; at
  // position 4 without a blank there is none.
  if (blank) {
    preview_index = p.position;
  } else if (p.position + 1 < p.slides.size()) {
    preview_index = p.position + 1;
  }

  s.playlist_offset = state_list_offset(p.slides.size(), p.position);
  s.playlist = build_playlist_entries(p, s.playlist_offset, kStateListLength);
  s.index = p.position + 1;
  s.total = p.slides.size();
  s.blank = blank;
  s.title = live.title;
  s.label = live.label;
  s.plugin = std::string(model::service_item_kind_name(live.kind));
  // A blanked snapshot still names the slide by title, label and plugin, but its text,
  // translation, source, credits, columns and media keep their empty defaults.
  if (!blank) {
    s.lines = live.body;
    // The translations may be fewer than the slides; a slide beyond them leaves the translated
    // text empty.
    if (p.position < p.translations.size()) s.translated = p.translations[p.position];
    s.source = live.source;
    s.copyright = live.copyright;
    s.ccli = live.ccli;
    s.columns = live.columns;
    if (auto media = resolve_slide_media(p, live)) {
      s.media_url = media->url;
      s.media_kind = media->kind;
    }
  }

  if (preview_index) {
    const Slide& preview = p.slides[*preview_index];
    s.preview_title = preview.title;
    s.preview_label = preview.label;
    s.preview_lines = preview.body;
    s.preview_columns = preview.columns;
    if (auto media = resolve_slide_media(p, preview)) {
      s.preview_media_url = media->url;
      s.preview_media_kind = media->kind;
    }
    if (const PackageClip* clip = clip_at(p, *preview_index)) {
      s.preview_clip_start = clip->start;
      s.preview_clip_end = clip->end;
    }
  }
  // Outside the blank test, so the live film range is given while blanked too, although the media
  // address is not.
  if (const PackageClip* clip = clip_at(p, p.position)) {
    s.clip_start = clip->start;
    s.clip_end = clip->end;
  }

  // The media kind and address are set together above, so a kind of "video" means the address can
  // be dereferenced. The revision in the query gives a changed subtitle a new address, so a cached
  // one is not reused: id "a1" at revision 3 gives "/subtitle/a1.vtt?r=3".
  if (!blank && s.media_kind == "video") {
    if (auto id = media_id_from_url(*s.media_url)) {
      if (auto found = p.media.find(*id); found != p.media.end() && found->second.subtitle) {
        s.subtitle_url = "/subtitle/" + *id + ".vtt?r=" + std::to_string(found->second.subtitle->revision);
      }
    }
  }
  return s;
}

namespace {

// The list shows a slide by its title and first line; a long one is cut, so the state that
// every page polls stays small however much text the slides hold.
std::string listed_text(std::string_view text) {
  const std::string_view kept = first_scalars(text, kLongestListedText);
  // Equal byte sizes mean that nothing was cut. The ellipsis comes on top of the limit, so a cut
  // text has 121 characters.
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "…";
}

}  // namespace

// With 200 slides, position 5 gives 0, position 60 gives 50, and position 195 gives 150 rather
// than 185, which keeps the window at 50 lines. The values are unsigned, so the early return and
// the comparison are what keep both subtractions from wrapping.
std::size_t state_list_offset(std::size_t total, std::size_t position) {
  if (total <= kStateListLength) return 0;
  const std::size_t from = position > kStateListBefore ? position - kStateListBefore : 0;
  return std::min(from, total - kStateListLength);
}

std::vector<PlaylistEntry> build_playlist_entries(const Presenter& p, std::size_t first, std::size_t count) {
  std::vector<PlaylistEntry> entries;
  // The count is cut to the slides that remain before it is added, so the default count, the
  // largest std::size_t, cannot overflow. With 12 slides, first 10 and count 50 end is 12; a first
  // past the last slide makes end equal first, and the list is empty.
  const std::size_t end = first >= p.slides.size() ? first : first + std::min(count, p.slides.size() - first);
  if (end > first) entries.reserve(end - first);
  for (std::size_t j = first; j < end; ++j) {
    const Slide& slide = p.slides[j];
    PlaylistEntry e;
    // Numbered within the whole running order, not within the requested part, so a line keeps its
    // number in every window and page.
    e.index = j + 1;
    e.title = listed_text(slide.title);
    if (slide.label) e.label = listed_text(*slide.label);
    e.plugin = std::string(model::service_item_kind_name(slide.kind));
    std::optional<std::string> range;
    if (const PackageClip* clip = clip_at(p, j)) range = format_clip_range(*clip);
    // A clip that yields no range text falls back to the body's first line, and a slide with
    // neither gets an empty string.
    if (range) {
      e.first_line = std::move(*range);
    } else if (!slide.body.empty()) {
      e.first_line = listed_text(slide.body.front());
    }
    if (slide.kind == ServiceItemKind::Images) {
      if (auto media = resolve_slide_media(p, slide)) e.media_url = std::move(media->url);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<PlaylistEntry> list_playlist(const Presenter& presenter) { return build_playlist_entries(presenter); }

// The item is of the custom kind whatever it holds, while each copied slide keeps its own kind.
services::Service build_running_order_service(const Presenter& p) {
  services::ServiceItem item;
  item.id = "live";
  item.plugin = ServiceItemKind::Custom;
  item.title = p.title;
  item.slides = p.slides;
  services::Service service;
  service.title = p.title;
  service.items.push_back(std::move(item));
  return service;
}

// Only a picture slide's entry has "media_url".
auto json_record(json::Tag<PlaylistEntry>) {
  using E = PlaylistEntry;
  return json::record<E>(json::required("index", &E::index), json::required("title", &E::title),
                         json::optional("label", &E::label), json::required("plugin", &E::plugin),
                         json::required("first_line", &E::first_line),
                         json::optional_omitted("media_url", &E::media_url));
}

std::string serialize_playlist(const std::vector<PlaylistEntry>& entries) { return json::write_record(entries); }

// Absent texts and film ranges are null; the song credits, the subtitle address and the columns
// appear only when the live slide has them.
auto json_record(json::Tag<PresenterSnapshot>) {
  using S = PresenterSnapshot;
  // A field added to the struct reaches the reply only when it is listed here too, and the order
  // of these calls is the order of the keys.
  return json::record<S>(
      json::required("service_title", &S::service_title), json::required("index", &S::index),
      json::required("total", &S::total), json::required("blank", &S::blank),
      json::required("obs_scene", &S::obs_scene), json::required("title", &S::title),
      json::optional("label", &S::label), json::required("lines", &S::lines),
      json::required("translated", &S::translated), json::optional("source", &S::source),
      json::required("plugin", &S::plugin), json::required("preview_title", &S::preview_title),
      json::optional("preview_label", &S::preview_label), json::required("preview_lines", &S::preview_lines),
      json::optional("preview_media_url", &S::preview_media_url),
      json::optional("preview_media_kind", &S::preview_media_kind), json::optional("media_url", &S::media_url),
      json::optional("media_kind", &S::media_kind), json::optional("clip_start", &S::clip_start),
      json::optional("clip_end", &S::clip_end), json::optional("preview_clip_start", &S::preview_clip_start),
      json::optional("preview_clip_end", &S::preview_clip_end), json::required("playlist", &S::playlist),
      json::required("playlist_offset", &S::playlist_offset), json::optional_omitted("copyright", &S::copyright),
      json::optional_omitted("ccli", &S::ccli), json::optional_omitted("ccli_license", &S::ccli_license),
      json::defaulted_omitted("columns", &S::columns), json::defaulted_omitted("preview_columns", &S::preview_columns),
      json::required("playback", &S::playback), json::optional_omitted("subtitle_url", &S::subtitle_url),
      json::optional_omitted("server_start", &S::server_start));
}

std::string serialize_presenter_snapshot(const PresenterSnapshot& snapshot) { return json::write_record(snapshot); }

}  // namespace zx::presenter
