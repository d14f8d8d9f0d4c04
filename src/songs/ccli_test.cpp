/*
 * Exercises the CCLI settings and the usage log through the store's calls and through the plain
 * readers and writers of their JSON. The fixture opens a store in a temporary folder with a
 * settable clock, and calling open() again stands for a restart, so a test can compare what the
 * store holds in memory with what reached disk. Settings and log differ on a failed write:
 * settings stay as they were, while a logged use stays in memory and the write is tried again at
 * the next use. Expected files are compared byte for byte, so a change in key order, indentation
 * or escaping shows up here.
 */
#include "songs/ccli.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/file_lock.h"
#include "core/testing/deadline.h"
#include "core/testing/temp_data_dir.h"
#include "core/write_atomic.h"
#include "songs/ccli_report.h"

namespace zx::songs {
namespace {

namespace fs = std::filesystem;

// Falls exactly on midnight, so offsets below 86400 keep the date 2023-12-18 and adding 86400
// gives the next day.
constexpr std::int64_t kCcliMonday = 1702857600;  // 2023-12-18 00:00:00 UTC

// A store in a temporary folder with a clock the test sets.
class CcliStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  // The clock lambda reads clock_ at each call, so a test can move time without reopening. The new
  // store is read from disk before it replaces the old one, and nothing is carried over in memory.
  void open() {
    auto opened = open_ccli_store(dir_.path(), [this] { return clock_; });
    ASSERT_TRUE(opened) << display_text(opened.error());
    store_ = std::move(*opened);
  }
  std::string file(std::string_view name) { return testing::TempDataDir::read(dir_ / std::string(name)); }
  // False means that the use was not logged, either because it was skipped or because the call
  // failed; a failure also fails the test through EXPECT_TRUE. Tests that expect a failed write
  // therefore call record_song_use themselves.
  bool record(SongUse use) {
    auto logged = record_song_use(store_, std::move(use));
    EXPECT_TRUE(logged) << display_text(logged.error());
    return logged.value_or(false);
  }

  // Members are destroyed in reverse order, so the store goes before the clock it reads and the
  // folder it writes in.
  testing::TempDataDir dir_;
  std::int64_t clock_ = kCcliMonday + 3600;
  CcliStore store_;
};

TEST_F(CcliStoreTest, OpensWithoutFilesAndWritesNothing) {
  testing::TempDataDir other;
  const auto nested = other / "a/b/data";
  auto opened = open_ccli_store(nested);
  ASSERT_TRUE(opened);
  EXPECT_EQ(ccli_store_dir(*opened), nested);
  EXPECT_EQ(ccli_file_paths(*opened), (std::array<fs::path, 2>{nested / "ccli.json", nested / "ccli-usage.json"}));
  EXPECT_EQ(snapshot_ccli_settings(*opened), CcliSettings{});
  EXPECT_TRUE(snapshot_usage_events(*opened).empty());
  // is_empty throws for a path that does not exist, so this also shows that opening created the
  // nested folders, and that no file was put there.
  EXPECT_TRUE(fs::is_empty(nested));
}

TEST(CcliFiles, ReadingRules) {
  // A case without an error must open. The columns in the error texts point at the last character
  // read: the missing title is noticed at the event's closing brace (column 68), the repeated key
  // at the closing quote of the second "church" (column 22), and a number out of range at its last
  // digit. 4294967296 is 2^32, one more than `times` can hold.
  const struct {
    std::string name;
    std::string settings;  // ccli.json
    std::string usage;     // ccli-usage.json
    std::optional<std::string> error;
  } cases[] = {
      {"blank files", "\xEF\xBB\xBF\xEF\xBB\xBF \n", " \t", std::nullopt},
      {"boms before json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"license\":\"1\"}", "{}", std::nullopt},
      {"nulls and unknown keys", R"({"license":null,"x":[1],"church":"K"})", R"({"events":[],"y":null})", std::nullopt},
      {"event without title", "", R"({"events":[{"unix":1,"date":"1970-01-01","service":"S","authors":""}]})",
       "json: missing field `title` at line 1 column 68"},
      {"repeated key", R"({"church":"a","church":"b"})", "", "json: duplicate field `church` at line 1 column 22"},
      {"negative unix", "", R"({"events":[{"unix":-1}]})",
       "json: invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {"times too large", "",
       R"({"events":[{"unix":1,"date":"d","service":"s","title":"t","authors":"a","times":4294967296}]})",
       "json: invalid value: integer `4294967296`, expected u32 at line 1 column 90"},
      {"not utf-8", "{\"church\":\"\xFF\"}", "", "kunde inte läsa fil: filen är inte giltig UTF-8-text"},
      {"not json", "licens 1", "", "json: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDataDir dir;
    dir.write("ccli.json", c.settings);
    dir.write("ccli-usage.json", c.usage);
    auto opened = open_ccli_store(dir.path());
    // Either file being unreadable refuses the whole store, so one expected error per case is
    // enough.
    ASSERT_EQ(opened.has_value(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(display_text(opened.error()), *c.error);
    }
  }

  testing::TempDataDir dir;
  // Reading neither trims nor drops anything: " 12 " keeps its spaces and the empty address stays
  // a present value, while null becomes no value. Trimming belongs to saving.
  dir.write("ccli.json", R"({"license":" 12 ","church":null,"report_url":""})");
  dir.write("ccli-usage.json", R"({"events":[{"unix":5,"date":"1970-01-01","service":"S","title":"T","authors":"",)"
                               R"("copyright":null,"ccli":"9"}]})");
  auto settings = load_ccli_settings_file(dir / "ccli.json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, (CcliSettings{" 12 ", std::nullopt, ""}));  // taken as they stand
  auto events = load_usage_file(dir / "ccli-usage.json");
  ASSERT_TRUE(events);
  EXPECT_EQ(*events, (std::vector<UsageEvent>{{5, "1970-01-01", "S", "T", "", std::nullopt, "9", 1}}));
  // The same forms from text, as a request body brings them.
  auto body = read_ccli_settings(R"({"license":"1","church":null})");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, (CcliSettings{"1", std::nullopt, std::nullopt}));
  auto refused = read_ccli_settings(R"({"license":1})");
  ASSERT_FALSE(refused);
  // The bare message has no "json: " in front, unlike the display_text forms in the cases above.
  // Column 12 is the digit itself.
  EXPECT_EQ(refused.error().message, "invalid type: integer `1`, expected a string at line 1 column 12");
  // The array form takes up to three values; those missing at its end are without a value.
  const struct {
    std::string_view text;
    std::optional<CcliSettings> settings;
  } arrays[] = {
      {"[]", CcliSettings{}},
      {R"(["1"])", CcliSettings{"1", std::nullopt, std::nullopt}},
      {R"(["1",null,"u"])", CcliSettings{"1", std::nullopt, "u"}},
      {R"(["1","K","u","x"])", std::nullopt},
  };
  // A fourth value refuses the whole text instead of being ignored, so `settings` is empty for
  // that case.
  for (const auto& c : arrays) {
    SCOPED_TRACE(std::string(c.text));
    auto read = read_ccli_settings(c.text);
    ASSERT_EQ(read.has_value(), c.settings.has_value()) << (read ? "" : read.error().message);
    if (c.settings) { EXPECT_EQ(*read, *c.settings); }
  }
  // A missing "events" key means an empty log and is no error, unlike a missing field inside an
  // event.
  auto no_events = read_usage_file("{}");
  ASSERT_TRUE(no_events);
  EXPECT_TRUE(no_events->events.empty());
  // A folder standing where the log should be reads as an empty log; the trouble only shows when
  // something is written there.
  fs::create_directories(dir / "folder.json");
  auto folder = load_usage_file(dir / "folder.json");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->empty());
}

TEST_F(CcliStoreTest, SaveTrimsAndDropsBlankValues) {
  ASSERT_TRUE(save_ccli_settings(store_, {" 12345 ", "Kyrkan i Byn", "https://rapport.example/"}));
  EXPECT_EQ(file("ccli.json"),
            "{\n  \"license\": \"12345\",\n  \"church\": \"Kyrkan i Byn\",\n  \"report_url\": \"https://rapport.example/\"\n}");
  // The report address may carry credentials: only the owner reads the file.
  EXPECT_EQ(std::filesystem::status(dir_ / "ccli.json").permissions() & std::filesystem::perms::mask,
            std::filesystem::perms(0600));
  // Saving replaces all three values at once: the blank licence removes "12345" and the absent
  // address removes the old one. Compare update_ccli_settings, which keeps what it is not given.
  ASSERT_TRUE(save_ccli_settings(store_, {" ", "Kyrkan", std::nullopt}));
  EXPECT_EQ(snapshot_ccli_settings(store_), (CcliSettings{std::nullopt, "Kyrkan", std::nullopt}));
  EXPECT_EQ(file("ccli.json"), "{\n  \"church\": \"Kyrkan\"\n}");
  // With nothing left to store the file is still written, as an empty object, and reopening gives
  // settings equal to the defaults.
  ASSERT_TRUE(save_ccli_settings(store_, {"", "\t", std::nullopt}));
  EXPECT_EQ(file("ccli.json"), "{}");
  open();
  EXPECT_EQ(snapshot_ccli_settings(store_), CcliSettings{});
}

TEST_F(CcliStoreTest, UpdateReplacesOnlyGivenValues) {
  ASSERT_TRUE(save_ccli_settings(store_, {"111", "Kyrkan", "https://a.example/"}));
  // A blank licence counts as not given, just like an absent address, so "111" stays. An update
  // can therefore not clear a value; only a save can. The given church is trimmed before it is
  // stored.
  ASSERT_TRUE(update_ccli_settings(store_, "  ", " Nya kyrkan ", std::nullopt));
  EXPECT_EQ(snapshot_ccli_settings(store_), (CcliSettings{"111", "Nya kyrkan", "https://a.example/"}));
  // Removing the file first makes its return proof of a write. The store writes its full settings
  // from memory, so the reopened store finds all three values again.
  fs::remove(dir_ / "ccli.json");
  ASSERT_TRUE(update_ccli_settings(store_, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(fs::exists(dir_ / "ccli.json"));  // written even when nothing changed
  open();
  EXPECT_EQ(snapshot_ccli_settings(store_), (CcliSettings{"111", "Nya kyrkan", "https://a.example/"}));
}

TEST_F(CcliStoreTest, FailedSettingsWriteKeepsSettings) {
  ASSERT_TRUE(save_ccli_settings(store_, {"111", std::nullopt, std::nullopt}));
  fs::remove(dir_ / "ccli.json");
  fs::create_directories(dir_ / "ccli.json" / "x");  // a folder where the file should go
  // The store may take over new settings only once the file is written. If it did so earlier, the
  // running program would show "222" while the disk never got it.
  auto saved = save_ccli_settings(store_, {"222", std::nullopt, std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, SongError::Kind::Io);
  EXPECT_EQ(snapshot_ccli_settings(store_).license, "111");
}

// Another writer of "ccli.json" (the `ccli` command in another process, a restore) holds its update
// lock from its read to its rename. A save of the running program meanwhile waits for it and then
// writes, so neither change is lost unseen: the file ends as the store says.
TEST_F(CcliStoreTest, SaveWaitsForAnotherWriterOfTheFile) {
  ASSERT_TRUE(save_ccli_settings(store_, {"111", "Kyrkan", std::nullopt}));
  // The lock is taken before the save starts, so the thread must meet it held; taking it
  // afterwards would leave the outcome to chance.
  auto other = lock_for_update(dir_ / "ccli.json");
  ASSERT_TRUE(other) << lock_failure_text(dir_ / "ccli.json", other.error());
  const std::string read_by_other = file("ccli.json");

  std::atomic<bool> saved{false};
  Result<void, SongError> save_result;
  std::thread live([&] {
    // The result is stored before the flag is set, and the test reads it only after join, so the
    // two threads never touch it at the same time.
    save_result = save_ccli_settings(store_, {"222", "Kyrkan", std::nullopt});
    saved = true;
  });
  // Without the lock the save is done long before this wait ends; with it, it waits for the other
  // writer however long this takes.
  EXPECT_FALSE(zx::testing::wait_until([&] { return saved.load(); }, std::chrono::milliseconds(300)));
  EXPECT_EQ(file("ccli.json"), read_by_other);
  // The other writer stores only a licence. The waiting save then writes the store's own complete
  // settings over it and does not merge: the end result has licence "222" and still has the
  // church, which "333" had left out.
  ASSERT_TRUE(write_atomic(dir_ / "ccli.json", "{\n  \"license\": \"333\"\n}", kSecretFileMode));
  // Must come before join: the thread waits for this lock, and joining it while the lock is held
  // would never return.
  other->release();
  live.join();
  ASSERT_TRUE(save_result) << display_text(save_result.error());
  EXPECT_EQ(file("ccli.json"), "{\n  \"license\": \"222\",\n  \"church\": \"Kyrkan\"\n}");
  open();
  EXPECT_EQ(snapshot_ccli_settings(store_), (CcliSettings{"222", "Kyrkan", std::nullopt}));
}

// The bytes of "ccli.json" for each mix of present and absent settings: absent ones are left out,
// present ones are written as they are (an empty text too), in the order license, church, address.
TEST(CcliSettingsJson, WrittenBytes) {
  const struct {
    CcliSettings settings;
    std::string_view text;
  } cases[] = {
      {{}, "{}"},
      {{"12345", "Kyrkan i Byn", "https://rapport.example/"},
       "{\n  \"license\": \"12345\",\n  \"church\": \"Kyrkan i Byn\",\n  \"report_url\": "
       "\"https://rapport.example/\"\n}"},
      {{std::nullopt, "Högalids församling", std::nullopt}, "{\n  \"church\": \"Högalids församling\"\n}"},
      {{"", std::nullopt, "https://a:b@rapport.example/?q=\"x\"&r=1"},
       "{\n  \"license\": \"\",\n  \"report_url\": \"https://a:b@rapport.example/?q=\\\"x\\\"&r=1\"\n}"},
      {{"7\t1", "Ærø\nΣΟΦΟΣ\x01", std::nullopt},
       "{\n  \"license\": \"7\\t1\",\n  \"church\": \"Ærø\\nΣΟΦΟΣ\\u0001\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(ccli_settings_to_json(c.settings), c.text);
  }
}

TEST(MakeUsageKey, NumberOrTitleAndAuthors) {
  // A key is the trimmed date, the trimmed lower-case service, and then either "n:" with the
  // number or "t:" and "a:" with title and authors in lower case. The number is trimmed but keeps
  // its case (" Ab1 " gives n:Ab1), and when there is one, title and authors play no part. A
  // number of spaces counts as none. The last letter of ΣΟΦΟΣ becomes the word-final ς, so
  // lower-casing looks at the place in the word and not just at single letters.
  const struct {
    std::string_view date, service;
    std::optional<std::string> ccli;
    std::string_view title, authors, key;
  } cases[] = {
      {"2023-12-18", "Högmässa", "7001", "Titel", "A", "2023-12-18|högmässa|n:7001"},
      {" 2023-12-18 ", " HÖGMÄSSA ", " Ab1 ", "Annan", "B", "2023-12-18|högmässa|n:Ab1"},
      {"2023-12-18", "Mässa", "   ", " Å Titel ", " Lind, BERG ", "2023-12-18|mässa|t:å titel|a:lind, berg"},
      {"2023-12-18", "Mässa", std::nullopt, "ΣΟΦΟΣ", "", "2023-12-18|mässa|t:σοφος|a:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(make_usage_key(c.date, c.service, c.ccli, c.title, c.authors), c.key);
  }
}

TEST_F(CcliStoreTest, LogsEachSongOncePerServiceAndDay) {
  const std::int64_t tuesday = kCcliMonday + 86400;
  // The steps share one log, so their order matters: whether a use is logged depends on the keys
  // left by the steps before it. Psalm by Lind is logged without a number, then again with 55,
  // because its key changes from the title form to the number form. A blank service is stored as
  // "Gudstjänst", which is why naming that service in the next step finds the use already logged.
  const struct {
    std::string what;
    std::int64_t clock;
    SongUse use;
    bool logged;
  } steps[] = {
      {"blank title", kCcliMonday, {"Mässa", " \n ", "A", std::nullopt, std::nullopt}, false},
      {"first use", kCcliMonday + 10, {" Mässa ", " Helig ", " Lind ", " © Förlag ", " 7001 "}, true},
      {"again, service in other case", kCcliMonday + 20, {"MÄSSA", "Helig", "Lind", std::nullopt, "7001"}, false},
      {"same number, other title", kCcliMonday + 30, {"mässa", "Helig, helig", "Berg", std::nullopt, "7001"}, false},
      {"other service", kCcliMonday + 40, {"Kvällsmässa", "Helig", "Lind", std::nullopt, "7001"}, true},
      {"next day", tuesday, {"Mässa", "Helig", "Lind", std::nullopt, "7001"}, true},
      {"without number: title and authors", tuesday, {"Mässa", "Psalm", "Lind", std::nullopt, "  "}, true},
      {"same, other case", tuesday + 1, {"Mässa", "PSALM", "lind", std::nullopt, std::nullopt}, false},
      {"same title, other authors", tuesday + 2, {"Mässa", "Psalm", "Berg", std::nullopt, std::nullopt}, true},
      {"same song, now with a number", tuesday + 3, {"Mässa", "Psalm", "Lind", std::nullopt, "55"}, true},
      {"blank service", tuesday + 4, {"  ", "Psalm", "Lind", std::nullopt, std::nullopt}, true},
      {"blank service again", tuesday + 5, {"Gudstjänst", "Psalm", "Lind", std::nullopt, std::nullopt}, false},
      {"clock before 1970", -50, {"Mässa", "Gammal", "", std::nullopt, std::nullopt}, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    clock_ = s.clock;
    EXPECT_EQ(record(s.use), s.logged);
  }
  const auto events = snapshot_usage_events(store_);
  // One event for each step marked true, in the order of the steps.
  ASSERT_EQ(events.size(), 8u);
  // Stored values are trimmed but keep their case; lower-casing is for the key alone. `times` is
  // still 1 although two later steps met the same key, so a repeated use changes nothing in the
  // event.
  EXPECT_EQ(events[0], (UsageEvent{static_cast<std::uint64_t>(kCcliMonday + 10), "2023-12-18", "Mässa", "Helig", "Lind",
                                   "© Förlag", "7001", 1}));
  EXPECT_EQ(events[3].ccli, std::nullopt);  // a number of spaces is none
  EXPECT_EQ(events[6].service, "Gudstjänst");
  // The clock gave -50, which is raised to 0 before the unsigned time and the date are made from
  // it.
  EXPECT_EQ(events[7].unix, 0u);
  EXPECT_EQ(events[7].date, "1970-01-01");

  // The file holds the whole log; a reopened store knows what is logged.
  auto reloaded = load_usage_file(dir_ / "ccli-usage.json");
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(*reloaded, events);
  open();
  // Back on Monday, the use has the key of events[0] again, 2023-12-18|mässa|n:7001. Nothing but
  // the file can have told the new store about it.
  clock_ = kCcliMonday + 50;
  EXPECT_FALSE(record({"Mässa", "Helig", "Lind", std::nullopt, "7001"}));
}

TEST_F(CcliStoreTest, UsageFileForm) {
  clock_ = kCcliMonday;
  record({"Mässa", "Helig", "Lind", std::nullopt, std::nullopt});
  record({"Mässa", "Ära", "", "Fri", "9"});
  EXPECT_EQ(file("ccli-usage.json"),
            "{\n"
            "  \"events\": [\n"
            "    {\n"
            "      \"unix\": 1702857600,\n"
            "      \"date\": \"2023-12-18\",\n"
            "      \"service\": \"Mässa\",\n"
            "      \"title\": \"Helig\",\n"
            "      \"authors\": \"Lind\",\n"
            "      \"times\": 1\n"
            "    },\n"
            "    {\n"
            "      \"unix\": 1702857600,\n"
            "      \"date\": \"2023-12-18\",\n"
            "      \"service\": \"Mässa\",\n"
            "      \"title\": \"Ära\",\n"
            "      \"authors\": \"\",\n"
            "      \"copyright\": \"Fri\",\n"
            "      \"ccli\": \"9\",\n"
            "      \"times\": 1\n"
            "    }\n"
            "  ]\n"
            "}");
  // An empty log still has its "events" key, with the list on one line.
  EXPECT_EQ(usage_file_to_json({}), "{\n  \"events\": []\n}");
}

// The bytes of "ccli-usage.json": the events under "events", each by its record (copyright and
// number only when present, an empty text too; times always).
TEST(UsageFileJson, WrittenBytes) {
  // The largest 64-bit and 32-bit values must come out with every digit, which a detour through
  // floating point would lose. A `times` of 0 is written as it stands and not replaced by the
  // default 1.
  const struct {
    std::vector<UsageEvent> events;
    std::string_view text;
  } cases[] = {
      {{}, "{\n  \"events\": []\n}"},
      {{{0, "", "", "", "", "", "", 0}},
       "{\n  \"events\": [\n    {\n      \"unix\": 0,\n      \"date\": \"\",\n      \"service\": \"\",\n"
       "      \"title\": \"\",\n      \"authors\": \"\",\n      \"copyright\": \"\",\n      \"ccli\": \"\",\n"
       "      \"times\": 0\n    }\n  ]\n}"},
      {{{18446744073709551615u, "2026-12-16", "Mässa \"1\"", "T\n", "A", std::nullopt, "22025", 4294967295u},
        {1, "d", "s", "t", "a", "Fri", std::nullopt, 2}},
       "{\n  \"events\": [\n    {\n      \"unix\": 18446744073709551615,\n      \"date\": \"2026-12-16\",\n"
       "      \"service\": \"Mässa \\\"1\\\"\",\n      \"title\": \"T\\n\",\n      \"authors\": \"A\",\n"
       "      \"ccli\": \"22025\",\n      \"times\": 4294967295\n    },\n    {\n      \"unix\": 1,\n"
       "      \"date\": \"d\",\n      \"service\": \"s\",\n      \"title\": \"t\",\n      \"authors\": \"a\",\n"
       "      \"copyright\": \"Fri\",\n      \"times\": 2\n    }\n  ]\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(usage_file_to_json({c.events}), c.text);
  }
}

TEST_F(CcliStoreTest, FailedLogWriteIsRetriedAndShown) {
  const SongUse use{"Mässa", "Helig", "Lind", std::nullopt, "7001"};
  // Done after the store was opened, so the store starts with an empty log and only its writes
  // meet the folder.
  fs::create_directories(dir_ / "ccli-usage.json" / "x");  // the file cannot be replaced
  auto failed = record_song_use(store_, use);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SongError::Kind::Io);
  EXPECT_EQ(snapshot_usage_events(store_).size(), 1u);  // kept in memory
  const auto behind = summarize_ccli_status(store_);
  ASSERT_TRUE(behind.usage_log_error);
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(behind.usage_log_error->rfind("kunde inte läsa fil: ", 0), 0u);

  // The use is already in memory, so this call has nothing to add. It fails because it tries the
  // overdue write again, and an error must be reported for as long as the file is behind.
  auto still_failing = record_song_use(store_, use);
  EXPECT_FALSE(still_failing);

  fs::remove_all(dir_ / "ccli-usage.json");
  auto again = record_song_use(store_, use);  // already logged, but the file is behind: written now
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto on_disk = load_usage_file(dir_ / "ccli-usage.json");
  ASSERT_TRUE(on_disk);
  // Three calls with the same use left one event: the retries wrote the log without adding to it.
  EXPECT_EQ(on_disk->size(), 1u);
  // A successful write clears the error that the status shows.
  EXPECT_FALSE(summarize_ccli_status(store_).usage_log_error);
  // Up to date: a logged use writes nothing.
  fs::remove(dir_ / "ccli-usage.json");
  EXPECT_FALSE(record(use));
  EXPECT_FALSE(fs::exists(dir_ / "ccli-usage.json"));
}

// What a kept view of the licence and the usage log depends on: every change of the settings
// and every failed log write moves the count; a use logged well, or one logged already, does not.
TEST_F(CcliStoreTest, ViewGenerationMovesWithWhatAViewDependsOn) {
  const SongUse use{"Mässa", "Helig", "Lind", std::nullopt, "7001"};
  // The steps run in order on one store and build on each other: the second needs the use logged
  // by the first. Reading the files again moves the count even though they hold just what the
  // store already has.
  const struct {
    const char* what;
    std::function<void()> step;
    bool moves;
  } cases[] = {
      {"a use logged", [&] { EXPECT_TRUE(record(use)); }, false},
      {"the same use again", [&] { EXPECT_FALSE(record(use)); }, false},
      {"settings saved", [&] { EXPECT_TRUE(save_ccli_settings(store_, CcliSettings{"L-1", {}, {}})); }, true},
      {"settings updated", [&] { EXPECT_TRUE(update_ccli_settings(store_, "L-2", {}, {})); }, true},
      {"the files read again", [&] { EXPECT_TRUE(reload_ccli_store(store_)); }, true},
      {"a log write that failed",
       [&] {
         fs::remove(dir_ / "ccli-usage.json");
         fs::create_directories(dir_ / "ccli-usage.json" / "x");  // the file cannot be replaced
         // A new number gives a new key, so this use must be written and meets the folder. A use
         // logged before would have nothing to write, and so no failure to count.
         EXPECT_FALSE(record_song_use(store_, SongUse{"Mässa", "Annan", "Lind", std::nullopt, "7002"}));
         fs::remove_all(dir_ / "ccli-usage.json");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = ccli_view_generation(store_);
    c.step();
    // Only whether the count changed is checked, not by how much, so one step may move it more
    // than once.
    EXPECT_EQ(ccli_view_generation(store_) != before, c.moves);
  }
  EXPECT_EQ(ccli_clock_seconds(store_), kCcliMonday + 3600);
}

TEST_F(CcliStoreTest, ReloadReplacesEverythingOrNothing) {
  ASSERT_TRUE(save_ccli_settings(store_, {"111", std::nullopt, std::nullopt}));
  record({"Mässa", "Helig", "Lind", std::nullopt, "7001"});
  // Both files are changed behind the store's back, as a restore would do; until the reload the
  // store still holds its old values.
  dir_.write("ccli.json", R"({"license":"222"})");
  dir_.write("ccli-usage.json", R"({"events":[]})");
  ASSERT_TRUE(reload_ccli_store(store_));
  EXPECT_EQ(snapshot_ccli_settings(store_).license, "222");
  EXPECT_TRUE(snapshot_usage_events(store_).empty());
  EXPECT_TRUE(record({"Mässa", "Helig", "Lind", std::nullopt, "7001"}));  // the key went with the old log

  // The settings file is valid and only the log is broken, as its event lacks required fields. If
  // the settings were taken over as soon as they were read, the licence would now be "333" beside
  // the old log.
  dir_.write("ccli.json", R"({"license":"333"})");
  dir_.write("ccli-usage.json", R"({"events":[{}]})");
  auto broken = reload_ccli_store(store_);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, SongError::Kind::Json);
  EXPECT_EQ(snapshot_ccli_settings(store_).license, "222");
  // The one event is the use recorded after the first reload, so a refused reload leaves the log
  // alone too.
  EXPECT_EQ(snapshot_usage_events(store_).size(), 1u);
}

}  // namespace
}  // namespace zx::songs
