/*
 * Turns the bytes of a subtitle file into WebVTT text and stores it with a film in the presenter.
 * load_subtitles works in a fixed order: decode, unify line ends, strip leading marks, filter
 * hidden characters, look for cues, then convert unless the WebVTT header is there. Attaching and
 * removing both find the film through find_film_media_id and then write to its entry in
 * presenter.media, which media_subtitle_text reads by id. Refusals are settled before the
 * presenter changes.
 */
#include "presenter/subtitles.h"

#include <algorithm>

#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "presenter/navigation.h"

namespace zx::presenter {
namespace {

std::string decode_subtitle_bytes(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom)) return decode_utf8_lossy(bytes.substr(kUtf8Bom.size()));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16_lossy(bytes.substr(2), ByteOrder::LittleEndian);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16_lossy(bytes.substr(2), ByteOrder::BigEndian);
  // UTF-8 is tried before Windows-1252 because the last decoder has no way to refuse. The bytes 50
  // E5 20 are not valid UTF-8, since E5 needs continuation bytes, so they are read as "På ".
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return decode_windows_1252(bytes);
}

// CR LF and lone CR become LF.
std::string with_lf_line_ends(std::string text) {
  std::size_t cr = text.find('\r');
  if (cr == std::string::npos) return text;
  std::size_t out = cr;
  for (std::size_t in = cr; in < text.size();) {
    const std::size_t next = text.find('\r', in);
    const std::size_t end = next == std::string::npos ? text.size() : next;
    std::copy(text.begin() + in, text.begin() + end, text.begin() + out);  // left, never onto itself
    out += end - in;
    if (next == std::string::npos) break;
    text[out++] = '\n';
    in = next + 1;
    // The LF of a CR LF pair is skipped because its CR has already been written as LF. "a\r\nb"
    // becomes "a\nb", and the resize below cuts the one byte left over.
    if (in < text.size() && text[in] == '\n') ++in;
  }
  text.resize(out);
  return text;
}

// The SubRip text as WebVTT: the header, then every line with its LF, commas turned into dots on
// the lines that hold "-->".
std::string subrip_to_webvtt(std::string_view text) {
  constexpr std::string_view kHeader = "WEBVTT\n\n";
  std::string out;
  out.reserve(kHeader.size() + text.size() + 1);
  out += kHeader;
  out += text;
  // The loop below relies on a closing LF: without it, line_end would be npos for an arrow on the
  // last line.
  if (!text.empty() && text.back() != '\n') out += '\n';
  for (std::size_t arrow = out.find("-->", kHeader.size()); arrow != std::string::npos;) {
    const std::size_t line_start = out.rfind('\n', arrow) + 1;
    const std::size_t line_end = out.find('\n', arrow);
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(line_start),
                 out.begin() + static_cast<std::ptrdiff_t>(line_end), ',', '.');
    // The whole line has been converted, so the search goes on from its end and a second arrow on
    // it is not handled again.
    arrow = out.find("-->", line_end);
  }
  return out;
}

}  // namespace

Result<std::string, std::string> load_subtitles(std::string_view bytes) {
  std::string text = with_lf_line_ends(decode_subtitle_bytes(bytes));
  constexpr std::string_view kFeff = "\xEF\xBB\xBF";
  // The decoder cuts one byte-order mark at most, so a file with three still has two here. They
  // are counted first and erased in one move.
  std::size_t skip = 0;
  while (std::string_view(text).substr(skip).starts_with(kFeff)) skip += kFeff.size();
  text.erase(0, skip);
  // The lines reach the film's picture on every screen: under the one rule of texts from outside,
  // cleaned (a tab, which separates a cue's settings, as a space; line feeds kept).
  std::replace(text.begin(), text.end(), '\t', ' ');
  text = without_hidden_controls(text, true);

  // Tested after the marks and hidden characters are gone, so a file holding nothing else counts
  // as empty. The blank test precedes the arrow test to give such a file its own message.
  if (is_blank(text)) return fail(std::string("undertextfilen är tom"));
  if (text.find("-->") == std::string::npos) {
    return fail(std::string("hittade inga repliker i undertextfilen (förväntar .srt eller .vtt)"));
  }
  if (trim_white_space(text).starts_with("WEBVTT")) return text;
  return subrip_to_webvtt(text);
}

Result<std::string, std::string> find_film_media_id(const Presenter& presenter, std::optional<std::uint64_t> slide,
                                                    std::string_view not_a_film) {
  const std::size_t index = named_slide_index(presenter, slide);
  if (index >= presenter.slides.size()) return fail(std::string("finns ingen sådan slide"));
  const Slide& film = presenter.slides[index];
  std::optional<SlideMedia> media;
  if (film.kind == ServiceItemKind::Media) media = resolve_slide_media(presenter, film);
  if (!media || media->kind != "video") return fail(std::string(not_a_film));
  auto id = media_id_from_url(media->url);
  // A returned id is known to be in presenter.media, which is why the callers can use at(*id).
  if (!id || !presenter.media.contains(*id)) return fail(std::string("filmen finns inte i mediaarkivet"));
  return *id;
}

Result<PresenterSnapshot, std::string> attach_subtitles(Presenter& presenter, std::optional<std::uint64_t> slide,
                                                        std::string_view file_name, std::string_view bytes) {
  auto id = find_film_media_id(presenter, slide, "undertext går bara att lägga till på en film");
  if (!id) return fail(id.error());
  auto vtt = load_subtitles(bytes);
  if (!vtt) return fail(vtt.error());

  const auto last = final_component(file_name, true);
  std::string name(last && is_valid_utf8(*last) ? *last : file_name);
  // One counter serves all films, and its value ends up in the track's address: a replaced track
  // moves from "?r=1" to "?r=2".
  ++presenter.subtitle_revision;
  presenter.media.at(*id).subtitle = SubtitleTrack{std::move(*vtt), std::move(name), presenter.subtitle_revision};
  presenter.playback.subtitles = true;
  return presenter_snapshot(presenter);
}

Result<PresenterSnapshot, std::string> remove_subtitles(Presenter& presenter, std::optional<std::uint64_t> slide) {
  auto id = find_film_media_id(presenter, slide, "undertext går bara att ta bort från en film");
  if (!id) return fail(id.error());
  presenter.media.at(*id).subtitle.reset();
  return presenter_snapshot(presenter);
}

std::optional<std::string> media_subtitle_text(const Presenter& presenter, std::string_view media_id) {
  auto found = presenter.media.find(std::string(media_id));
  if (found == presenter.media.end() || !found->second.subtitle) return std::nullopt;
  return found->second.subtitle->vtt;
}

}  // namespace zx::presenter
