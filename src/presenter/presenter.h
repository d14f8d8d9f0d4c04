#pragma once
// The live running order: every slide of every item of the service being shown, flattened into
// one list, with the live position, the blank flag, per-slide translations and film ranges, the
// media files the slides show and the film playback state.
//
// There is one presenter per process. It is a plain value with no lock of its own: its owner
// keeps it behind one mutex and runs every operation (navigation, editing, snapshots) with that
// mutex held. Outputs take a PresenterSnapshot (snapshot.h) and work on their copy.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "model/slide.h"
#include "services/package.h"
#include "services/playback_state.h"
#include "services/service.h"

namespace zx::presenter {

using model::ServiceItemKind;
using model::Slide;
using services::PackageClip;
using services::PlaybackState;

// Subtitles attached to a film, as WebVTT.
struct SubtitleTrack {
  std::string vtt;
  std::string name;             // file name of the uploaded subtitle file
  std::uint64_t revision = 0;   // the presenter's subtitle_revision when attached

  bool operator==(const SubtitleTrack&) const = default;
};

// One media file of the running order, stored in the media folder under its media id.
struct MediaFile {
  std::string content_type;            // fixed when stored
  std::filesystem::path path;          // media folder / "<id>.<stored extension>"
  std::string name;                    // display name (the file name it came with)
  std::optional<SubtitleTrack> subtitle;
  // Written into the media folder for this running order (a package's or a dropped file's media),
  // never a library file it shows where it lies.
  bool stored = false;

  bool operator==(const MediaFile&) const = default;
};

// A file an earlier running order stored (also one of a run of the program that has ended) that is
// still in the media folder: it goes at the next replacement of the running order once nothing
// names it (media_owners.h).
struct EarlierMediaFile {
  std::filesystem::path path;
  std::string name;  // its display name

  bool operator==(const EarlierMediaFile&) const = default;
};

// The running order. The lists slides, slide_items, translations and clips run in parallel, one
// entry per slide; readers treat a missing translation or clip entry as empty. position is below
// the slide count when there are slides, else 0.
//
// A presenter that owns its media folder removes it, with everything in it, when destroyed.
// Moving hands the ownership over; assigning over a presenter that owns another folder removes
// that folder, and one that uses the same folder keeps it.
struct Presenter {
  std::string title;
  std::vector<Slide> slides;
  std::vector<std::string> slide_items;                // item id of each slide
  std::vector<std::vector<std::string>> translations;  // translated lines of each slide
  std::unordered_map<std::string, MediaFile> media;    // by media id
  std::filesystem::path media_dir;
  std::vector<PackageClip> clips;  // film range of each slide
  PlaybackState playback;
  std::size_t position = 0;  // live slide, from 0
  bool blank = false;        // outputs show the blank (logo) picture
  std::uint64_t next_media_number = 1;
  std::uint64_t subtitle_revision = 0;
  bool owns_media_dir = false;
  // What earlier running orders stored and no one has removed yet.
  std::vector<EarlierMediaFile> earlier_media;

  Presenter() = default;
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;
  Presenter(Presenter&& other) noexcept;
  Presenter& operator=(Presenter&& other) noexcept;
  ~Presenter();
};

// An empty running order in a fresh private folder of the system's temporary folder, which the
// presenter owns ("zintrax-drop-<pid>-<ns>-…", mode 0700, never a folder that existed before).
// When that folder cannot be made, the presenter owns nothing and its media writes fail.
Presenter new_presenter(std::string title);

// An empty running order that uses `media_dir` and does not own it.
Presenter new_presenter_in(std::string title, std::filesystem::path media_dir);

// build_presenter into a fresh private temporary folder that the presenter owns. Fails with the
// system's text when that folder cannot be made or a media file cannot be written.
Result<Presenter, std::string> build_presenter_in_temp(services::ServicePackage package);

// The running order of a package: the slides of every item in order, item ids per slide, the
// package's media files stored under media ids (slide sources that name a packed file are turned
// into its media address), and the package's clips (a clip whose start is not before its end is
// left empty). The media folder is created when missing; a failed media write fails the whole
// build with the system's text, the files it wrote are removed and the partial presenter is
// destroyed (an owned folder with it).
// Media files are created new (never over a file that is there, so a build beside a live running
// order in the same folder never touches its files) and forced to disk once, all together, at
// the end. The build touches no other presenter: callers run it without the presenter lock.
// A slide source names the packed file whose path it is; else the last one whose file name, or
// "media/" and file name, it is (services::match_slide_sources). Each packed path is stored once.
// A packed file with the same bytes and stored extension as one of `reusable` (files an earlier
// running order stored) takes that file over (registered as stored, under its own id when free)
// instead of being written again; a failed build leaves those files where they are.
Result<Presenter, std::string> build_presenter(services::ServicePackage package, std::filesystem::path media_dir,
                                               bool owns_media_dir, std::vector<std::filesystem::path> reusable = {});

// Tests only: while one lives, build_presenter calls `hook` before it writes each media file (so a
// test can hold a build at that point and see what else goes on meanwhile).
class MediaWriteHookForTesting {
 public:
  explicit MediaWriteHookForTesting(std::function<void()> hook);
  ~MediaWriteHookForTesting();
  MediaWriteHookForTesting(const MediaWriteHookForTesting&) = delete;
  MediaWriteHookForTesting& operator=(const MediaWriteHookForTesting&) = delete;
};

// For each item in order, its id once per slide.
std::vector<std::string> collect_item_names(const std::vector<services::ServiceItem>& items);

// The stored extension: the first 8 ASCII letters and digits of `extension`, "bin" when none.
std::string stored_media_extension(std::string_view extension);

// Stores `bytes` under the next free media id ("m" and a number; every drawn number is used up,
// and an id is passed over when the map has it or a file "<id>.<stored extension>" exists) and
// registers it. A name that a running order built at the same time takes between the look and the
// write is passed over too. Gives the media address "/media/<id>", or, when the write fails
// (nothing is registered then), "mediefilen «<id>.<ext>» kunde inte sparas: " and the system's
// text. The display name is the final path component of `display_name` ("/" and "\" separate; all
// of it when there is none or it is not valid UTF-8) without control characters and bidirectional
// overrides (without_hidden_controls), the stored file name when there is none or nothing is left
// of a name that was not empty.
Result<std::string, std::string> store_media_file(Presenter& presenter,
                                                  std::optional<std::string_view> display_name,
                                                  std::string_view extension,
                                                  std::string_view content_type,
                                                  std::string_view bytes);

// Puts a media file's content at a path that does not exist yet, whole or not at all; error: the
// text to show.
using MediaWriter = std::function<Result<void, std::string>(const std::filesystem::path&)>;
// store_media_file with the content put in place by `write` (an upload kept on disk, say).
Result<std::string, std::string> store_media_file(Presenter& presenter,
                                                  std::optional<std::string_view> display_name,
                                                  std::string_view extension,
                                                  std::string_view content_type,
                                                  const MediaWriter& write);

// The final component of a "/"-separated name (also "\"-separated when asked): empty and "."
// pieces are skipped; none when nothing remains or the last piece is "..".
std::optional<std::string_view> final_component(std::string_view name, bool backslash_separates = false);

// The id of a media address: "/media/" followed by one or more ASCII letters, digits, "-" and
// "_". Does not look in any map.
std::optional<std::string> media_id_from_url(std::string_view url);

}  // namespace zx::presenter
