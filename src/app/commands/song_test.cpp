// The `song` commands end to end through the built program, against a real song library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/command_fixture.h"
#include "songs/library.h"

namespace zx::app::commands {
namespace {

using ::testing::StartsWith;

class SongCommands : public CommandFixture {
 protected:
  std::int64_t add_song(const std::string& title, std::vector<std::string> authors = {}) {
    auto library = songs::open_song_library(path("lib/library.sqlite"));
    EXPECT_TRUE(library.has_value());
    songs::StoredSong stored;
    stored.song.titles = {title};
    for (auto& name : authors) stored.song.authors.push_back({std::move(name), std::nullopt});
    stored.song.verses = {{"v1", std::nullopt, {"Första raden", "Andra raden"}}};
    auto id = songs::insert_song(*library, stored);
    EXPECT_TRUE(id.has_value());
    return id ? *id : 0;
  }
};

TEST_F(SongCommands, SearchPrintsOneLinePerHit) {
  const auto a = add_song("Härlig är jorden", {"B. S. Ingemann", "C. J. Berg"});
  const auto b = add_song("Härliga jord");
  add_song("Blott en dag");
  auto result = run({"song", "search", "härlig", "--library", "lib/library.sqlite"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, std::to_string(a) + "  Härlig är jorden  (B. S. Ingemann, C. J. Berg)\n" +
                            std::to_string(b) + "  Härliga jord\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(SongCommands, SearchWithoutHits) {
  add_song("Blott en dag");
  const struct {
    const char* name;
    std::string library;
  } cases[] = {{"no match", "lib/library.sqlite"}, {"new library", "ny/library.sqlite"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run({"song", "search", " Ingen Sådan ", "--library", c.library});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "inga träffar för « Ingen Sådan »\n");
    EXPECT_TRUE(std::filesystem::exists(path(c.library)));
  }
}

TEST_F(SongCommands, SearchShowsAtMostFortyHits) {
  for (int i = 0; i < 45; ++i) add_song("Psalm " + std::to_string(100 + i));
  auto result = run({"song", "search", "psalm", "--library", "lib/library.sqlite"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 40);
  EXPECT_THAT(result.out, StartsWith("1  Psalm 100\n"));
}

}  // namespace
}  // namespace zx::app::commands
