/*
 * Checks the CSV quoting, the report rows, the status with its JSON, and the file name of the
 * report. The fixture opens a store on a temporary folder with a clock that the test can move.
 * Some tests log uses through record_song_use, while others write the store's files by hand to
 * reach states that saving or logging would not leave behind.
 */
#include "songs/ccli_report.h"

#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"

namespace zx::songs {
namespace {

constexpr std::int64_t kMonday = 1702857600;  // 2023-12-18 00:00:00 UTC

class CcliReport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_ccli_store(dir_.path(), [this] { return clock_; });
    ASSERT_TRUE(opened);
    store_ = std::move(*opened);
  }
  void log(SongUse use) { ASSERT_TRUE(record_song_use(store_, std::move(use))); }
  // A store whose log is the given file text.
  CcliStore with_log(const std::string& usage) {
    dir_.write("ccli-usage.json", usage);
    // This is a second store on the same folder; store_ was opened before the file was written and
    // keeps its own log in memory. The check is EXPECT_TRUE because ASSERT_TRUE returns without a
    // value, which a function with a result does not allow.
    auto opened = open_ccli_store(dir_.path());
    EXPECT_TRUE(opened) << display_text(opened.error());
    return std::move(*opened);
  }
  std::string status_json(const CcliStatus& status) {
    // The text already in `out` shows that the serializer appends and does not replace.
    std::string out = "prefix:";
    serialize_ccli_status(status, out);
    return out;
  }

  // Members are destroyed in reverse order, so store_ goes before clock_, which its clock function
  // reads through `this`, and before the folder.
  testing::TempDataDir dir_;
  std::int64_t clock_ = kMonday;
  CcliStore store_;
};

TEST(QuoteCsvField, QuotesOnlyWhenNeeded) {
  // CR and LF each force quotes on their own; outer spaces and a semicolon do not, and the spaces
  // are kept.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},          {"Helig", "Helig"},           {"a,b", "\"a,b\""},
      {"\"x\"", "\"\"\"x\"\"\""}, {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""},
      {"  spaces ", "  spaces "}, {"semi;colon", "semi;colon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(quote_csv_field(c.in), c.out);
  }
}

TEST_F(CcliReport, ReportRowsInLogOrder) {
  EXPECT_EQ(write_ccli_report(store_), "Date,Service,Song Title,Authors,Copyright,CCLI Song No,Times Used\n");
  log({"Högmässa", "Helig, helig", "Lind", "© Förlag", "7001"});
  log({"Högmässa", "Säg \"ja\"", "Lind\nBerg", std::nullopt, std::nullopt});
  // The song and the day are the same as in the first use, but another service gives another key,
  // so this becomes a row of its own.
  log({"Kvällsmässa", "Helig, helig", "Lind", "© Förlag", "7001"});
  // kMonday is an exact midnight, so 86400 seconds more date the next row 2023-12-19.
  clock_ = kMonday + 86400;
  log({"", "Ära", "", std::nullopt, std::nullopt});
  EXPECT_EQ(write_ccli_report(store_), testing::TempDataDir::read(ZX_SONGS_TESTDATA "/ccli-rapport.csv"));
}

TEST_F(CcliReport, StatusCountsAndJson) {
  const auto empty = summarize_ccli_status(store_);
  EXPECT_TRUE(empty.configured);
  EXPECT_EQ(empty.songs, 0u);
  // A default status is not configured, and its absent settings are written as null while the
  // absent log error is left out.
  EXPECT_EQ(status_json(CcliStatus{}),
            R"(prefix:{"configured":false,"license":null,"church":null,"report_url":null,"songs":0,"missing_ccli":0,"events":[]})");

  ASSERT_TRUE(save_ccli_settings(store_, {std::nullopt, "Kyrkan", "https://r.example/"}));
  log({"Mässa", "Helig", "Lind", std::nullopt, std::nullopt});
  log({"Mässa", "Ära", "", "Fri", "9"});
  const auto status = summarize_ccli_status(store_);
  EXPECT_EQ(status.songs, 2u);
  EXPECT_EQ(status.missing_ccli, 1u);
  EXPECT_EQ(status.events, snapshot_usage_events(store_));
  EXPECT_EQ(status_json(status),
            R"(prefix:{"configured":true,"license":null,"church":"Kyrkan","report_url":"https://r.example/",)"
            R"("songs":2,"missing_ccli":1,"events":[)"
            R"({"unix":1702857600,"date":"2023-12-18","service":"Mässa","title":"Helig","authors":"Lind","times":1},)"
            R"({"unix":1702857600,"date":"2023-12-18","service":"Mässa","title":"Ära","authors":"","copyright":"Fri",)"
            R"("ccli":"9","times":1}]})");
}

// A failed log write is told after the events; every setting set.
TEST_F(CcliReport, StatusWithTheLogError) {
  CcliStatus status;
  status.configured = true;
  status.license = "12345";
  status.church = "Kyrkan \"S:t Per\"";
  status.report_url = "";
  status.songs = 1;
  // This event has no CCLI number although missing_ccli stays 0: the serializer writes the fields
  // as they stand and recounts nothing.
  status.events = {{7, "1970-01-01", "S", "T", "A", "C", std::nullopt, 2}};
  status.usage_log_error = "kunde inte skriva fil: «ccli-usage.json»";
  EXPECT_EQ(status_json(status),
            R"(prefix:{"configured":true,"license":"12345","church":"Kyrkan \"S:t Per\"","report_url":"",)"
            R"("songs":1,"missing_ccli":0,"events":[{"unix":7,"date":"1970-01-01","service":"S","title":"T",)"
            R"("authors":"A","copyright":"C","times":2}],"usage_log_error":"kunde inte skriva fil: «ccli-usage.json»"})");
}

TEST_F(CcliReport, MissingNumbersCountUsesNotSongs) {
  std::string events;
  // The ten uses differ only in this value, and "1" occurs twice. Songs must still be 10, so
  // reading a file does not drop events with equal keys.
  const char* numbers[] = {"\"1\"", "null", "\"\"", "\" \"", "\"5\"", "\"1\"", "\"7\"", "\"8\"", "\"9\"", "\"10\""};
  for (int i = 0; i < 10; ++i) {
    if (i > 0) events += ",";
    events += R"({"unix":1,"date":"d","service":"s","title":"t","authors":"","ccli":)" + std::string(numbers[i]) +
              R"(,"times":3})";
  }
  auto hand_edited = with_log(R"({"events":[)" + events + "]}");
  const auto status = summarize_ccli_status(hand_edited);
  EXPECT_EQ(status.songs, 10u);
  EXPECT_EQ(status.missing_ccli, 2u);  // absent and empty; a number of spaces counts as present
  EXPECT_NE(write_ccli_report(hand_edited).find("\nd,s,t,,,1,3\n"), std::string::npos);
}

TEST_F(CcliReport, FileNameCarriesOnlyASafeLicence) {
  const struct {
    std::string settings;  // "ccli.json" as a hand edit may leave it (saving trims)
    std::string name;
  } cases[] = {
      {"{}", "ccli-rapport-okand.csv"},
      {R"({"license":""})", "ccli-rapport-okand.csv"},
      {R"({"license":"12345"})", "ccli-rapport-12345.csv"},
      {R"({"license":"AB-12_3.4"})", "ccli-rapport-AB-12_3.4.csv"},
      {R"({"license":"12 34\r\nX-Evil: \"1\"/../"})", "ccli-rapport-1234X-Evil1...csv"},
      {R"({"license":"\"/ \""})", "ccli-rapport-okand.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // The file is written directly and read again because a save would trim the value before the
    // name is made.
    dir_.write("ccli.json", c.settings);
    ASSERT_TRUE(reload_ccli_store(store_));
    EXPECT_EQ(make_ccli_report_name(store_), c.name);
  }
}

}  // namespace
}  // namespace zx::songs
