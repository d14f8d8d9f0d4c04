#pragma once
// The state snapshot: the one view of the live state that every output reads ("/api/state", the
// pages, the NDI sender, the encoders, the scene follower), the running-order list, and the
// running order as one service for the caption writers.
//
// Every function here reads the presenter with its owner's lock held; the results own all their
// data, so they are used after the lock is released.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/slide.h"
#include "presenter/presenter.h"
#include "services/playback_state.h"
#include "services/service.h"

namespace zx::presenter {

// The most characters of a slide's title and first line that the running-order list gives;
// longer ones are cut and end in "…".
inline constexpr std::size_t kLongestListedText = 120;

// The state carries this much of the running order: a window of at most kStateListLength lines
// that starts kStateListBefore lines before the live slide (fewer at the start, and earlier at
// the end so that it stays full). So every state reply stays small however long the running
// order is; the whole list, or any page of it, comes from "/api/playlist".
inline constexpr std::size_t kStateListLength = 50;
inline constexpr std::size_t kStateListBefore = 10;
// The most lines one page of "/api/playlist?from=&count=" gives.
inline constexpr std::size_t kMostListPage = 500;

// One line of the running-order list.
struct PlaylistEntry {
  std::uint64_t index = 0;  // slide number from 1
  std::string title;
  std::optional<std::string> label;
  std::string plugin;  // the slide's kind name
  std::string first_line;  // the film range text when the slide has one, else the first line
  std::optional<std::string> media_url;  // picture slides only

  bool operator==(const PlaylistEntry&) const = default;
};

// The live state. Fields are the JSON keys, in JSON order.
struct PresenterSnapshot {
  std::string service_title;
  std::uint64_t index = 0;  // live slide number from 1; 0 for an empty running order
  std::uint64_t total = 0;
  bool blank = false;
  std::string obs_scene;  // "Sång", "Bibel", "Custom", "Media" or "Logo"
  std::string title;
  std::optional<std::string> label;
  std::vector<std::string> lines;
  std::vector<std::string> translated;
  std::optional<std::string> source;
  std::string plugin;
  std::string preview_title;
  std::optional<std::string> preview_label;
  std::vector<std::string> preview_lines;
  std::optional<std::string> preview_media_url;
  std::optional<std::string> preview_media_kind;
  std::optional<std::string> media_url;
  std::optional<std::string> media_kind;  // "image", "audio", "video", ...
  std::optional<std::uint32_t> clip_start;
  std::optional<std::uint32_t> clip_end;
  std::optional<std::uint32_t> preview_clip_start;
  std::optional<std::uint32_t> preview_clip_end;
  std::vector<PlaylistEntry> playlist;  // the window of the running order around the live slide
  std::uint64_t playlist_offset = 0;    // slides before the window's first line
  std::optional<std::string> copyright;
  std::optional<std::string> ccli;
  // The church's CCLI licence for a live song. Never set here: the request side fills it, with
  // the song library's credits, before the snapshot goes out.
  std::optional<std::string> ccli_license;
  std::vector<model::SlideColumn> columns;
  std::vector<model::SlideColumn> preview_columns;
  services::PlaybackState playback;
  std::optional<std::string> subtitle_url;  // "/subtitle/<id>.vtt?r=<revision>"
  // When the serving program started (Unix milliseconds): a page that sees it change knows the
  // server was started again, with the order it was started with. Never set here: the request
  // side fills it.
  std::optional<std::uint64_t> server_start;

  bool operator==(const PresenterSnapshot&) const = default;
};

// The media address and kind a slide shows.
struct SlideMedia {
  std::string url;
  std::string kind;

  bool operator==(const SlideMedia&) const = default;
};

// A picture or media slide whose source is a "/media/" address: the address and "image", or for
// a media slide "audio", "image" or the file's kind ("video" when it has none); a media address
// that is not in the map counts as "audio" when the label is "ljud", else "video". Otherwise none.
std::optional<SlideMedia> resolve_slide_media(const Presenter& presenter, const Slide& slide);

// A full copy of the live state.
PresenterSnapshot presenter_snapshot(const Presenter& presenter);
// The snapshot's `obs_scene` alone: "Logo" while blanked or past the last slide, else the live
// slide's kind's scene. For the OBS followers, which want nothing else under the presenter lock.
std::string_view presenter_obs_scene(const Presenter& presenter);

// One entry per slide from slide `first` (from 0), at most `count` of them, in slide order.
std::vector<PlaylistEntry> build_playlist_entries(const Presenter& presenter, std::size_t first = 0,
                                                  std::size_t count = static_cast<std::size_t>(-1));
// Every entry; the list "/api/playlist" answers.
std::vector<PlaylistEntry> list_playlist(const Presenter& presenter);
// Where the state's window of the running order starts (slides before it) for a running order of
// `total` slides whose live slide is `position` (from 0).
std::size_t state_list_offset(std::size_t total, std::size_t position);

// The running order as one service: the presenter's title and one custom item "live" holding
// copies of all slides.
services::Service build_running_order_service(const Presenter& presenter);

// JSON forms, compact, keys in declared order. A snapshot leaves out copyright, ccli,
// ccli_license, subtitle_url and server_start when absent and columns and preview_columns when empty; its other
// absent values are null. An entry writes label as null when absent and leaves out media_url.
std::string serialize_playlist(const std::vector<PlaylistEntry>& entries);  // "[]" when empty
std::string serialize_presenter_snapshot(const PresenterSnapshot& snapshot);

}  // namespace zx::presenter
