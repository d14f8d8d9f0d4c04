// libFuzzer target for the song readers and the song editor: no input may crash them, the
// editor's output is UTF-8 within its limits, and so is the readers' unless the input holds a
// character reference (the XML layer passes a reference to a surrogate through as written).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "songs/editor.h"
#include "songs/lyrics_xml.h"
#include "songs/openlyrics.h"

namespace {

using namespace zx::songs;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_verses(const std::vector<Verse>& verses, bool utf8) {
  for (const Verse& verse : verses) {
    check(!utf8 || zx::is_valid_utf8(verse.id));
    for (const std::string& line : verse.lines) check(!utf8 || zx::is_valid_utf8(line));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const bool utf8 = input.find("&#") == std::string_view::npos;
  if (auto song = read_openlyrics(input)) {
    check(!song->titles.empty());
    for (const std::string& title : song->titles) check(!title.empty() && (!utf8 || zx::is_valid_utf8(title)));
    check_verses(song->verses, utf8);
  } else {
    check(!display_text(song.error()).empty());
  }

  if (auto verses = read_lyrics_xml(input)) check_verses(*verses, utf8);

  SongDraft draft;
  draft.title = std::string(input.substr(0, input.size() / 2));
  draft.lyrics = std::string(input);
  draft.verses = {{std::string(input.substr(0, 3)), std::string(input.substr(input.size() / 2))}};
  if (auto stored = draft_to_song(draft, std::nullopt)) {
    check(stored->song.titles.size() == 1);
    check(zx::count_scalars(stored->song.titles[0]) <= kEditorTitleLimit);
    check(!stored->song.verses.empty() && stored->song.verses.size() <= kEditorMaxVerses);
    check(stored->song.verse_order.size() == stored->song.verses.size());
    for (const Verse& verse : stored->song.verses) {
      check(is_verse_label(verse.id) || verse.id.front() == 'v');
      check(!verse.lines.empty() && verse.lines.size() <= kEditorLinesPerVerse);
      for (const std::string& line : verse.lines) {
        check(zx::is_valid_utf8(line) && zx::count_scalars(line) <= kEditorLineLimit);
      }
    }
    const SongEditorRecord record = song_to_editor_record(*stored);
    check(record.verses.size() == stored->song.verses.size());
  }
  return 0;
}
