#include "presenter/snapshot.h"

#include "core/json/record.h"
#include "core/utf8.h"
#include "model/slide_json.h"
#include "presenter/film_time.h"
#include "services/file_kind.h"

namespace zx::presenter {
namespace {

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

const PackageClip* clip_at(const Presenter& p, std::size_t index) {
  return index < p.clips.size() ? &p.clips[index] : nullptr;
}

void write_columns(json::JsonWriter& out, const std::vector<model::SlideColumn>& columns) {
  out.begin_array();
  for (const auto& column : columns) model::write_slide_column(out, column);
  out.end_array();
}

}  // namespace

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
  if (!file) return SlideMedia{url, slide.label == "ljud" ? "audio" : "video"};
  if (file->content_type.starts_with("audio/")) return SlideMedia{url, "audio"};
  if (file->content_type.starts_with("image/")) return SlideMedia{url, "image"};
  auto kind = services::kind_name_for_file(file->name);
  return SlideMedia{url, kind ? std::string(*kind) : std::string("video")};
}

std::string_view presenter_obs_scene(const Presenter& p) {
  if (p.position >= p.slides.size() || p.blank) return "Logo";
  return scene_of(p.slides[p.position].kind);
}

PresenterSnapshot presenter_snapshot(const Presenter& p) {
  PresenterSnapshot s;
  s.obs_scene = std::string(presenter_obs_scene(p));
  s.service_title = p.title;
  s.playback = p.playback;
  if (p.position >= p.slides.size()) {
    s.plugin = "custom";
    return s;
  }

  const Slide& live = p.slides[p.position];
  const bool blank = p.blank;
  std::optional<std::size_t> preview_index;
  if (blank) {
    preview_index = p.position;
  } else if (p.position + 1 < p.slides.size()) {
    preview_index = p.position + 1;
  }

  s.playlist = build_playlist_entries(p);
  s.index = p.position + 1;
  s.total = p.slides.size();
  s.blank = blank;
  s.title = live.title;
  s.label = live.label;
  s.plugin = std::string(model::service_item_kind_name(live.kind));
  if (!blank) {
    s.lines = live.body;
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
  if (const PackageClip* clip = clip_at(p, p.position)) {
    s.clip_start = clip->start;
    s.clip_end = clip->end;
  }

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
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "…";
}

}  // namespace

std::vector<PlaylistEntry> build_playlist_entries(const Presenter& p) {
  std::vector<PlaylistEntry> entries;
  entries.reserve(p.slides.size());
  for (std::size_t j = 0; j < p.slides.size(); ++j) {
    const Slide& slide = p.slides[j];
    PlaylistEntry e;
    e.index = j + 1;
    e.title = listed_text(slide.title);
    e.label = slide.label;
    e.plugin = std::string(model::service_item_kind_name(slide.kind));
    std::optional<std::string> range;
    if (const PackageClip* clip = clip_at(p, j)) range = format_clip_range(*clip);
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
  return json::record<E>("PlaylistEntry", json::required("index", &E::index), json::required("title", &E::title),
                         json::optional("label", &E::label), json::required("plugin", &E::plugin),
                         json::required("first_line", &E::first_line),
                         json::optional_omitted("media_url", &E::media_url));
}

void write_playlist_entry(json::JsonWriter& out, const PlaylistEntry& entry) { json::write_record(out, entry); }

std::string serialize_playlist(const std::vector<PlaylistEntry>& entries) { return json::write_record(entries); }

void write_presenter_snapshot(json::JsonWriter& out, const PresenterSnapshot& s) {
  out.begin_object();
  out.key("service_title").value(s.service_title);
  out.key("index").value(s.index);
  out.key("total").value(s.total);
  out.key("blank").value(s.blank);
  out.key("obs_scene").value(s.obs_scene);
  out.key("title").value(s.title);
  out.key("label").value(s.label);
  out.key("lines").value(s.lines);
  out.key("translated").value(s.translated);
  out.key("source").value(s.source);
  out.key("plugin").value(s.plugin);
  out.key("preview_title").value(s.preview_title);
  out.key("preview_label").value(s.preview_label);
  out.key("preview_lines").value(s.preview_lines);
  out.key("preview_media_url").value(s.preview_media_url);
  out.key("preview_media_kind").value(s.preview_media_kind);
  out.key("media_url").value(s.media_url);
  out.key("media_kind").value(s.media_kind);
  out.key("clip_start").value(s.clip_start);
  out.key("clip_end").value(s.clip_end);
  out.key("preview_clip_start").value(s.preview_clip_start);
  out.key("preview_clip_end").value(s.preview_clip_end);
  out.key("playlist");
  json::write_record(out, s.playlist);
  if (s.copyright) out.key("copyright").value(*s.copyright);
  if (s.ccli) out.key("ccli").value(*s.ccli);
  if (s.ccli_license) out.key("ccli_license").value(*s.ccli_license);
  if (!s.columns.empty()) {
    out.key("columns");
    write_columns(out, s.columns);
  }
  if (!s.preview_columns.empty()) {
    out.key("preview_columns");
    write_columns(out, s.preview_columns);
  }
  out.key("playback");
  services::film_status_json(out, s.playback);
  if (s.subtitle_url) out.key("subtitle_url").value(*s.subtitle_url);
  out.end_object();
}

std::string serialize_presenter_snapshot(const PresenterSnapshot& snapshot) {
  json::JsonWriter out;
  write_presenter_snapshot(out, snapshot);
  return out.take();
}

}  // namespace zx::presenter
