#pragma once
// Subtitle tracks of the running order's films: SubRip or WebVTT files turned into WebVTT, kept in
// memory on the film's MediaFile and served at "/subtitle/<id>.vtt". Functions that take the
// presenter run with its owner's lock held; a failure changes nothing.
//
// Slide numbers count from 1; none means the live slide and 0 means slide 1.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "presenter/presenter.h"
#include "presenter/snapshot.h"

namespace zx::presenter {

// Subtitle uploads and side-car files are read up to this size (2 MiB).
inline constexpr std::uint64_t kMaxSubtitleBytes = 2097152;

// The file as WebVTT text with LF line ends. The encoding comes from the first bytes: EF BB BF
// is UTF-8 (bad sequences become U+FFFD), FF FE and FE FF UTF-16; otherwise UTF-8 when valid,
// else Windows-1252. A text starting "WEBVTT" (after white space) is kept; anything else is
// taken as SubRip and gets the header, with "," turned into "." on the "-->" lines. Every line
// keeps to the rule of texts from outside (without_hidden_controls, line feeds kept; a tab becomes
// a space).
// Failures: "undertextfilen är tom", "hittade inga repliker i undertextfilen (förväntar .srt
// eller .vtt)".
Result<std::string, std::string> load_subtitles(std::string_view bytes);

// The media id of the film a slide shows. Failures: "finns ingen sådan slide", `not_a_film` (the
// refusal naming what was asked for: adding or removing), "filmen finns inte i mediaarkivet".
Result<std::string, std::string> find_film_media_id(const Presenter& presenter, std::optional<std::uint64_t> slide,
                                                    std::string_view not_a_film);

// Converts the file and makes it the film's track (replacing any), under a new revision, and
// turns the playback's subtitles on.
Result<PresenterSnapshot, std::string> attach_subtitles(Presenter& presenter, std::optional<std::uint64_t> slide,
                                                        std::string_view file_name, std::string_view bytes);

// Removes the film's track; the revision and the subtitles flag stay.
Result<PresenterSnapshot, std::string> remove_subtitles(Presenter& presenter, std::optional<std::uint64_t> slide);

// The track text of a media id for the subtitle route; none when the id is unknown or its file
// has no track.
std::optional<std::string> media_subtitle_text(const Presenter& presenter, std::string_view media_id);

}  // namespace zx::presenter
