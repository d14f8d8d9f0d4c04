#pragma once
// A service as a busy Sunday has it, for measurements (the view and handler benchmarks and the
// server of bench/live-load): 300 slides with a live song, a song library of 20,000 songs, a CCLI
// store with a licence and, when asked for, whole bibles of 31,680 verses each, in a private
// temporary data folder removed with the scenario.
#include <memory>
#include <string>
#include <vector>

#include "api/context.h"
#include "bibles/books.h"
#include "bibles/module.h"
#include "bibles/module_query.h"
#include "core/temp_dir.h"
#include "presenter/presenter.h"
#include "songs/ccli.h"
#include "songs/library.h"

namespace zx::api {

// A whole bible: every book with `chapters` chapters of `per_chapter` verses (66 × 20 × 24 is
// 31,680 verses). Every verse holds "och"; one in seven "Herren"; each a word of its own.
inline bibles::BibleModule make_whole_bible(std::string id, std::string name, std::string lang,
                                            std::uint16_t chapters = 20, std::uint16_t per_chapter = 24) {
  bibles::BibleModule module;
  module.id = std::move(id);
  module.name = std::move(name);
  module.lang = std::move(lang);
  module.verses.reserve(bibles::kBooks.size() * chapters * per_chapter);
  std::uint64_t n = 0;
  for (const auto& book : bibles::kBooks) {
    for (std::uint16_t c = 1; c <= chapters; ++c) {
      for (std::uint16_t v = 1; v <= per_chapter; ++v, ++n) {
        std::string text = "I begynnelsen var Ordet och Ordet var hos Gud";
        if (n % 7 == 0) text += ", sade Herren";
        text += " ord" + std::to_string(n);
        module.verses.push_back({std::string(book.id), c, v, std::move(text)});
      }
    }
  }
  return module;
}

struct LoadScenario {
  TempDir dir;
  SharedPresenter presenter;
  BroadcastContext context;
};

inline std::unique_ptr<LoadScenario> make_load_scenario(std::size_t slides = 300, std::size_t songs = 20'000,
                                                        std::size_t whole_bibles = 0) {
  auto dir = make_owned_temp_dir("zintrax-load");
  if (!dir) return nullptr;
  const auto data = dir->path() / "data";
  auto library = songs::open_song_library(data / "library.sqlite");
  if (!library) return nullptr;
  songs::SongImportBatch batch;
  for (std::size_t i = 0; i < songs; ++i) {
    songs::StoredSong stored;
    stored.song.titles = {"Sång nummer " + std::to_string(i) + " om nåd och frid"};
    stored.song.authors = {songs::Author{"Författare " + std::to_string(i % 97), std::nullopt}};
    stored.song.copyright = "Förlaget " + std::to_string(i % 13);
    stored.song.ccli = std::to_string(100000 + i);
    stored.song.verses = {songs::Verse{"v1", std::nullopt, {"Herren är min herde", "mig skall intet fattas"}},
                          songs::Verse{"c", std::nullopt, {"Halleluja, halleluja"}}};
    stored.zintra_id = static_cast<std::int64_t>(i + 1);
    batch.songs.push_back(std::move(stored));
  }
  if (!songs::import_stored_songs(*library, std::move(batch))) return nullptr;
  auto ccli = songs::open_ccli_store(data);
  if (!ccli || !songs::save_ccli_settings(*ccli, songs::CcliSettings{"1234567", "Församlingen", std::nullopt})) {
    return nullptr;
  }

  auto p = presenter::new_presenter_in("Högmässa", data / "media");
  for (std::size_t i = 0; i < slides; ++i) {
    model::Slide slide;
    const bool song = i % 3 != 2;
    slide.kind = song ? model::ServiceItemKind::Songs : model::ServiceItemKind::Custom;
    // The songs of the running order are library songs from the whole library (the last stored as
    // well as the first), some in another case, so every view looks them up; every fifth item is a
    // song the library does not hold.
    const std::size_t item = i / 10, items = (slides + 9) / 10;
    const std::size_t number = songs == 0 ? item : (item * songs / items + item) % songs;
    std::string title = (item % 2 == 0 ? "Sång nummer " : "sång NUMMER ") + std::to_string(number) + " om nåd och frid";
    if (item % 5 == 4) title = "Sång utanför biblioteket " + std::to_string(item);
    slide.title = song ? title : "Bön " + std::to_string(i);
    slide.label = song ? std::optional<std::string>("v" + std::to_string(i % 4 + 1)) : std::nullopt;
    slide.body = {"Herren är min herde, mig skall intet fattas", "han för mig till vatten där jag finner ro",
                  "han vederkvicker min själ"};
    p.slides.push_back(std::move(slide));
    p.slide_items.push_back("item-" + std::to_string(i / 10 + 1));
  }
  p.translations.resize(slides);
  p.clips.resize(slides);

  StoragePaths paths;
  paths.library_path = data / "library.sqlite";
  paths.data_dir = data;
  auto scenario = std::make_unique<LoadScenario>();
  scenario->dir = std::move(*dir);
  scenario->presenter = SharedPresenter(std::move(p));
  std::vector<bibles::BibleModule> modules;
  for (std::size_t i = 0; i < whole_bibles; ++i) {
    modules.push_back(make_whole_bible("bibel-" + std::to_string(i + 1), "Bibel " + std::to_string(i + 1), "sv"));
  }
  scenario->context = build_http_state(std::move(*library), std::move(modules), paths, std::move(*ccli));
  // As the live start-up does: the lookup tables made now, not by the first request.
  for (const auto& module : scenario->context.bibles.copy()) bibles::prepare_module_index(*module);
  return scenario;
}

}  // namespace zx::api
