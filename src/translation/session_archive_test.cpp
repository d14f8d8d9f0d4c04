/*
 * Checks the archive at three levels: the cues of one language, the JSON text byte for byte, and
 * the files on disk, both after a success and after a failure part-way. Small builders make
 * segments and caption lines with fixed defaults, so a case shows just the values it is about. One
 * test takes its expected JSON from a generic object tree instead of a literal, as a second source
 * for the same format. The tests that write files each use a temporary folder of their own, so
 * they share no state.
 */
#include "translation/session_archive.h"

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/testing/temp_data_dir.h"

namespace zx::translation {
namespace {

std::string read_file(const std::filesystem::path& path) { return zx::testing::TempDataDir::read(path); }

// The times are taken as given, even an end before the start, so a test can pass odd segments on
// purpose.
Segment segment(std::uint64_t id, std::uint64_t start, std::uint64_t end, std::string text) {
  return Segment{id, start, end, std::move(text), "sv", true};
}

// The members not set here keep their defaults, which show in the JSON as an empty reference list
// and "untranslated": false.
CaptionLine caption(std::uint64_t id, std::string lang, std::string text) {
  CaptionLine line;
  line.segment_id = id;
  line.lang = std::move(lang);
  line.text = std::move(text);
  return line;
}

TEST(SessionArchive, CuesPerLanguage) {
  // Given out of order, so that the sorting shows: ids 3, 1, 2 must come out as 1, 2, 3. Segments
  // 4 and 5 share a start, and only the first of them is blank.
  const std::vector<Segment> segments = {
      segment(3, 9000, 12000, "Tredje"),
      segment(1, 0, 5000, "Första"),      // runs past the next start: ends there
      segment(2, 4000, 3000, "Andra"),    // ends before it starts: length zero
      segment(4, 20000, 21000, "  \n "),  // blank: no cue
      segment(5, 20000, 21000, "Femte\r\n  rad två \n\n"),
  };
  // A blank translation (segment 3 in "ar") and a missing one (segment 2 in "fa") must be told
  // apart: only the missing one falls back to the segment's own text.
  const std::vector<CaptionLine> lines = {
      caption(1, "fa", "اول"),      caption(1, "fa", "یکم"),  // a later line replaces an earlier one
      caption(3, "ar", " \t "),     caption(5, "es", "Quinto\nlínea dos"),
      caption(2, "FA", "fel fall"),
  };
  const auto sv = archive_cues("sv", segments, lines);
  // Cue numbers count the cues and are not segment ids: the blank segment 4 takes no number, so
  // segment 5 becomes cue 4. "Första" is cut from 5000 to 4000, where "Andra" starts; the end of
  // "Andra" is raised from 3000 to its own start, 4000.
  const std::vector<CaptionCue> expected_sv = {
      {{"Första"}, "sv", 0, 4000, 1},
      {{"Andra"}, "sv", 4000, 4000, 2},
      {{"Tredje"}, "sv", 9000, 12000, 3},
      {{"Femte", "rad två"}, "sv", 20000, 21000, 4},
  };
  EXPECT_EQ(sv, expected_sv);

  const auto fa = archive_cues("fa", segments, lines);
  // Asserted before the elements are read, since indexing past the end of a shorter vector would
  // be undefined.
  ASSERT_EQ(fa.size(), 4u);
  EXPECT_EQ(fa[0].lines, std::vector<std::string>{"یکم"});
  EXPECT_EQ(fa[1].lines, std::vector<std::string>{"Andra"});  // "FA" is another language
  const auto ar = archive_cues("ar", segments, lines);
  EXPECT_TRUE(ar[2].lines.empty());  // a blank translation gives a cue without lines
  // which is written with a no-break space: an empty line would run into the next cue's number
  EXPECT_EQ(write_srt({ar[2]}), "3\n00:00:09,000 --> 00:00:12,000\n\u00A0\n\n");
  const auto es = archive_cues("es", segments, lines);
  // Segment 5 is the fourth cue, so index 3. A translation is split at its line feeds just as a
  // segment's own text is.
  EXPECT_EQ(es[3].lines, (std::vector<std::string>{"Quinto", "línea dos"}));
}

TEST(SessionArchive, SameStartSortsById) {
  // The ids are given in falling order, so keeping the input order for equal starts would put "b"
  // first and fail.
  const std::vector<Segment> segments = {segment(8, 100, 200, "b"), segment(7, 100, 300, "a")};
  const auto cues = archive_cues("sv", segments, {});
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].lines[0], "a");
  EXPECT_EQ(cues[0].end, 300u);  // the next one starts at the same time: no cut
}

TEST(SessionArchive, WritesFiveFiles) {
  zx::testing::TempDataDir dir;
  // Two levels that do not exist yet, so the call has to create the parent folder too.
  const auto folder = dir.path() / "predikan" / "ny";
  // "Amen" comes last but starts at 2000, inside the first segment, which ends at 2500. The SRT
  // therefore ends cue 1 at 2000 ms and gives "Amen" number 2; the blank segment gets no cue.
  const std::vector<Segment> segments = {segment(1, 0, 2500, "Gud är god"), segment(2, 3000, 5000, " "),
                                         segment(0, 2000, 2600, "Amen")};
  const std::vector<CaptionLine> lines = {caption(1, "es", "Dios es bueno")};
  auto written = archive_session(folder, "predikan-2024-05-05-3", segments, lines, 1714896000);
  ASSERT_TRUE(written) << written.error();
  const std::vector<std::filesystem::path> expected = {
      folder / "predikan-2024-05-05-3.sv.srt", folder / "predikan-2024-05-05-3.fa.srt",
      folder / "predikan-2024-05-05-3.ar.srt", folder / "predikan-2024-05-05-3.es.srt",
      folder / "predikan-2024-05-05-3.json"};
  EXPECT_EQ(*written, expected);
  EXPECT_EQ(read_file(expected[0]),
            "1\n00:00:00,000 --> 00:00:02,000\nGud är god\n\n2\n00:00:02,000 --> 00:00:02,600\nAmen\n\n");
  // only Spanish was translated; fa and ar still get their files, with the segments' own texts
  EXPECT_EQ(read_file(expected[1]), read_file(expected[0]));
  EXPECT_EQ(read_file(expected[3]),
            "1\n00:00:00,000 --> 00:00:02,000\nDios es bueno\n\n2\n00:00:02,000 --> 00:00:02,600\nAmen\n\n");
  // The JSON keeps the segments as they were passed: in input order, with the uncut end 2500 and
  // with the blank segment 2. The date is the stem without its prefix and without the final "-3".
  EXPECT_EQ(read_file(expected[4]), R"({
  "date": "2024-05-05",
  "segments": [
    {
      "end_ms": 2500,
      "id": 1,
      "lang": "sv",
      "start_ms": 0,
      "text": "Gud är god"
    },
    {
      "end_ms": 5000,
      "id": 2,
      "lang": "sv",
      "start_ms": 3000,
      "text": " "
    },
    {
      "end_ms": 2600,
      "id": 0,
      "lang": "sv",
      "start_ms": 2000,
      "text": "Amen"
    }
  ],
  "started_unix": 1714896000,
  "translations": [
    {
      "lang": "es",
      "segment_id": 1,
      "text": "Dios es bueno",
      "unresolved_refs": [],
      "untranslated": false
    }
  ],
  "version": 1
})");

  // a second writing replaces the files as a whole
  written = archive_session(folder, "predikan-2024-05-05-3", {segment(1, 0, 1000, "Nytt")}, {}, 1714896000);
  ASSERT_TRUE(written);
  EXPECT_EQ(read_file(expected[0]), "1\n00:00:00,000 --> 00:00:01,000\nNytt\n\n");
  // No caption lines are passed this time, so the earlier Spanish line must be gone, while the
  // member itself stays as an empty array.
  EXPECT_NE(read_file(expected[4]).find("\"translations\": []"), std::string::npos);
}

// The bytes of the archive's JSON with no segments or lines, and with each member of a segment
// and a line empty and set (a line's rtl and source language are not written).
TEST(SessionArchive, JsonWrittenBytes) {
  CaptionLine empty_line;
  // 18446744073709551615 is 2^64 - 1, the largest 64-bit id. It must come out digit for digit,
  // which a detour through a double would lose. The text has quotes and a line feed to escape, and
  // the empty second reference must be kept.
  CaptionLine full_line{"ar", "\"نص\"\n", {"Joh 3:16", ""}, "sv", 18446744073709551615u, true, true};
  const struct {
    std::string_view name;
    std::vector<Segment> segments;
    std::vector<CaptionLine> lines;
    std::uint64_t started_unix;
    std::string_view text;
  } cases[] = {
      {"nothing", {}, {}, 0, R"({
  "date": "2026-12-14",
  "segments": [],
  "started_unix": 0,
  "translations": [],
  "version": 1
})"},
      {"empty members", {Segment{}}, {empty_line}, 1, R"({
  "date": "2026-12-14",
  "segments": [
    {
      "end_ms": 0,
      "id": 0,
      "lang": "",
      "start_ms": 0,
      "text": ""
    }
  ],
  "started_unix": 1,
  "translations": [
    {
      "lang": "",
      "segment_id": 0,
      "text": "",
      "unresolved_refs": [],
      "untranslated": false
    }
  ],
  "version": 1
})"},
      {"every member",
       {Segment{18446744073709551615u, 1, 2, "Gud \\ \"god\"\t", "sv", false}, segment(2, 3, 4, "b")},
       {full_line, empty_line},
       18446744073709551615u,
       R"({
  "date": "2026-12-14",
  "segments": [
    {
      "end_ms": 2,
      "id": 18446744073709551615,
      "lang": "sv",
      "start_ms": 1,
      "text": "Gud \\ \"god\"\t"
    },
    {
      "end_ms": 4,
      "id": 2,
      "lang": "sv",
      "start_ms": 3,
      "text": "b"
    }
  ],
  "started_unix": 18446744073709551615,
  "translations": [
    {
      "lang": "ar",
      "segment_id": 18446744073709551615,
      "text": "\"نص\"\n",
      "unresolved_refs": [
        "Joh 3:16",
        ""
      ],
      "untranslated": true
    },
    {
      "lang": "",
      "segment_id": 0,
      "text": "",
      "unresolved_refs": [],
      "untranslated": false
    }
  ],
  "version": 1
})"},
  };
  // The stem is the same for all cases, so the date is constant and only the segments, the lines
  // and the start time vary.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_archive_texts("predikan-2026-12-14", c.segments, c.lines, c.started_unix).json, c.text);
  }
}

// The archive's segments and lines as generic objects (keys in byte order).
nlohmann::json archived_segment_values(const std::vector<Segment>& segments) {
  // Made an array explicitly, because a default json value is null and an empty input must give
  // [].
  auto values = nlohmann::json::array();
  for (const auto& s : segments) {
    values.push_back(
        {{"end_ms", s.end_ms}, {"id", s.id}, {"lang", s.lang}, {"start_ms", s.start_ms}, {"text", s.text}});
  }
  return values;
}

nlohmann::json archived_line_values(const std::vector<CaptionLine>& lines) {
  auto values = nlohmann::json::array();
  for (const auto& l : lines) {
    values.push_back({{"lang", l.lang},
                      {"segment_id", l.segment_id},
                      {"text", l.text},
                      {"unresolved_refs", l.unresolved_refs},
                      {"untranslated", l.untranslated}});
  }
  return values;
}

TEST(SessionArchive, JsonIsTheGenericValuesInByteOrder) {
  const std::vector<Segment> segments = {segment(1, 0, 2500, "Gud \"är\" god\n"), segment(2, 5, 6, "")};
  const std::vector<CaptionLine> lines = {{"fa", "خدا", {"Joh 3:16", "Rom 1"}, std::nullopt, 1, true, true}};
  // nlohmann's default object type keeps its keys sorted, so the order in which members are listed
  // here does not matter and the tree yields the byte order the archive has to match.
  const nlohmann::json generic = {{"date", "2026-12-14"},
                                  {"segments", archived_segment_values(segments)},
                                  {"started_unix", 17},
                                  {"translations", archived_line_values(lines)},
                                  {"version", 1}};
  EXPECT_EQ(build_archive_texts("predikan-2026-12-14", segments, lines, 17).json, json::write_json_pretty(generic));
}

TEST(SessionArchive, DateOfTheStem) {
  // The prefix may occur twice or not at all, and whatever follows the date is dropped. The last
  // case shows that characters are counted, not bytes: of twelve two-byte letters the first ten
  // remain, where a cut after ten bytes would leave five.
  const struct {
    std::string_view stem;
    std::string_view date;
  } cases[] = {{"predikan-2024-05-05-3", "2024-05-05"},
               {"predikan-predikan-2024-05-05", "2024-05-05"},
               {"2024-05-05-x", "2024-05-05"},
               {"kort", "kort"},
               {"predikan-åäöåäöåäöåäö", "åäöåäöåäöå"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    const auto texts = build_archive_texts(c.stem, {}, {}, 0);
    EXPECT_EQ(nlohmann::json::parse(texts.json)["date"], c.date);
  }
}

TEST(SessionArchive, FailuresNameThePath) {
  zx::testing::TempDataDir dir;
  // the folder cannot be made: a file stands in its way
  const auto blocker = dir.path() / "fil";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // call below meets it.
  std::ofstream(blocker) << "x";
  auto written = archive_session(blocker / "predikan", "s", {segment(1, 0, 1, "a")}, {}, 0);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with((blocker / "predikan").string() + ": ")) << written.error();

  // the SRT of "fa" cannot be written: "sv" stays written, the JSON keeps its earlier version
  const auto folder = dir.path() / "arkiv";
  // A complete earlier archive, so that old and new content can be told apart after the failing
  // call.
  ASSERT_TRUE(archive_session(folder, "s", {segment(1, 0, 1, "gammal")}, {}, 0));
  std::filesystem::remove(folder / "s.fa.srt");
  // A directory with a file in it cannot be replaced by a file, so writing this one path fails
  // although the folder around it is writable.
  std::filesystem::create_directory(folder / "s.fa.srt");
  std::ofstream(folder / "s.fa.srt" / "inne") << "x";
  written = archive_session(folder, "s", {segment(1, 0, 1, "ny")}, {}, 0);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with((folder / "s.fa.srt").string() + ": ")) << written.error();
  // The order is sv, fa, ar, es, JSON and the first failure ends the work, so "sv" is already new
  // when "fa" fails and the JSON is not reached.
  EXPECT_NE(read_file(folder / "s.sv.srt").find("ny"), std::string::npos);
  EXPECT_NE(read_file(folder / "s.json").find("gammal"), std::string::npos);
}

TEST(SessionArchive, Mp3NameOfAnArchive) {
  // ".json" is exactly five bytes and still counts, with an empty base name; "json" is one byte
  // short. The ending must be the last thing in the name, so "a.json.bak" gives none.
  const struct {
    std::string_view name;
    std::optional<std::string> mp3;
  } cases[] = {{"predikan-2024-05-05.json", "predikan-2024-05-05.mp3"},
               {".json", ".mp3"},
               {"json", std::nullopt},
               {"a.JSON", std::nullopt},
               {"a.sv.srt", std::nullopt},
               {"a.json.bak", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(archive_name_as_mp3(c.name), c.mp3);
  }
}

}  // namespace
}  // namespace zx::translation
