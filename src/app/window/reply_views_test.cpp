/*
 * Feeds hand-written JSON replies to the view functions and compares the Swedish text they give,
 * down to spaces and line breaks, so a change of wording or layout in a view must be made here
 * too. Tests with many cases keep them in a local table and loop over it, naming the failing case
 * by its key, its JSON or a trace. Where a view is long, its expected text is put together from
 * shared pieces and a tail that varies, and the reply is a changed copy of a base one. The tests
 * share no fixture, so they can run in any order.
 */
#include "app/window/reply_views.h"

#include "core/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zx::window {
namespace {

using nlohmann::json;

TEST(ReplyViews, FieldTextsAndNumbers) {
  // A braced list whose elements are all pairs led by a string becomes a JSON object, so this is
  // one reply with seven members. 12.0 and 1e16 are floating-point values, unlike the integer 3.
  const json reply{{"a", 3}, {"b", -2}, {"c", 2.5}, {"d", "7"}, {"e", true}, {"f", 12.0}, {"g", 1e16}};
  // Numbers keep the JSON writer's form, so 12.0 stays "12.0" and 2.5 keeps its point. A boolean
  // has no text here and gives the same empty string as a missing key.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a", "3"}, {"b", "-2"}, {"c", "2.5"}, {"d", "7"}, {"e", ""}, {"f", "12.0"}, {"g", "1e16"}, {"missing", ""}};
  for (const auto& [key, want] : cases) EXPECT_EQ(json_field_text(reply, key), want) << key;
  // An array has no members to look up: the reading must give its default, where the JSON
  // library's own operator[] with a key would throw.
  EXPECT_EQ(json_field_text(json::array(), "a"), "");

  // The range is tested at its edges: 2147483647 is taken and 2147483648, one more, is refused
  // rather than wrapped. " 42 " passes because blanks at the ends are trimmed, while the blank
  // inside "1 2" makes the whole text invalid.
  const std::pair<std::string_view, std::optional<int>> ints[] = {
      {" 42 ", 42}, {"+7", 7}, {"-2147483648", -2147483648}, {"2147483647", 2147483647}, {"4.5", std::nullopt},
      {"abc", std::nullopt}, {"", std::nullopt}, {"3000000000", std::nullopt}, {"2147483648", std::nullopt},
      {"-", std::nullopt}, {"1 2", std::nullopt}};
  for (const auto& [text, want] : ints) EXPECT_EQ(parse_int_text(text), want) << text;

  // A measured value with the decimal comma, two decimals at most, no zeros after the last.
  const std::pair<json, std::string_view> decimals[] = {
      {0.53087264, "0,53"}, {29.97, "29,97"}, {0.5, "0,5"}, {0.05, "0,05"},    {12.0, "12"},
      {-0.04, "-0,04"},     {-0.001, "0"},    {2.999, "3"}, {7, "7"},          {-2, "-2"},
      {1e16, "1e16"},       {"7.5", "7.5"},   {true, ""},   {1.005e2, "100,5"}};
  // Rounding comes before the zeros are dropped: 2.999 becomes 3,00 and then "3", and -0.001
  // becomes "0" without its minus sign. 1e16 keeps its exponent form, and the string "7.5" passes
  // unchanged, with its point.
  for (const auto& [number, want] : decimals) {
    EXPECT_EQ(decimal_field_text(json{{"x", number}}, "x"), want) << number.dump();
  }
}

TEST(ReplyViews, LibraryAndBibleTexts) {
  // Compares two calls instead of a literal: an unknown count must read just as a count of zero
  // does.
  EXPECT_EQ(format_song_count(std::nullopt), format_song_count(0));
  EXPECT_EQ(format_song_count(1), "1 sång i biblioteket");
  EXPECT_EQ(format_song_count(2), "2 sånger i biblioteket");
  EXPECT_EQ(format_library_header(1, "l.sqlite"), "1 sång i biblioteket. Databas: l.sqlite");
  // A path of blanks alone counts as no path, so the default database path is named instead, and
  // with no count the header goes on to say how to import a library.
  EXPECT_EQ(format_library_header(std::nullopt, "  "),
            "Inget sångbibliotek ännu (0 sånger). Databas: voved-data/library.sqlite. Klicka Importera Zintra och "
            "välj songs.sqlite.");
  EXPECT_EQ(format_library_header(3, " /d/l.sqlite "), "3 sånger i biblioteket. Databas: /d/l.sqlite");
  // The three entries cover the three roles: primary though not selected, selected but not
  // primary, and neither. The last one also lacks its name, language and verse count.
  const json bibles{{"bibles",
                     {{{"id", "sv"}, {"name", "Svenska"}, {"lang", "sv"}, {"verses", 31102}, {"primary", true},
                       {"selected", false}},
                      {{"id", "en"}, {"name", "KJV"}, {"lang", "en"}, {"verses", 3}, {"selected", true}},
                      {{"id", "x"}, {"primary", false}}}}};
  // The primary flag outranks the selection, so "sv" is "huvudbibel" although its "selected" is
  // false. Missing fields leave their separators standing: the two spaces on each side of the
  // empty name give the four after "x". Verse counts are not grouped, unlike the song count.
  EXPECT_EQ(format_bible_list(bibles),
            "sv  Svenska  (sv, 31102 verser, huvudbibel)\nen  KJV  (en, 3 verser, parallell)\nx    (,  verser, visas "
            "inte)\n");
  EXPECT_EQ(format_bible_list(json{{"bibles", json::array()}}), "Ingen bibel ännu. Importera en bibelfil nedan.\n");
  // A reply that is a bare string, not an object, is read as an empty list instead of failing.
  EXPECT_EQ(format_bible_list(json("x")), "Ingen bibel ännu. Importera en bibelfil nedan.\n");
}

TEST(ReplyViews, StatusViewsKeepTheirTemplatesWithDefaults) {
  const json empty = json::object();
  // The template keeps its fixed parts when fields are missing, which is where the runs of spaces
  // come from: two after "vilar", an empty number of seconds, " s", then two empty columns.
  EXPECT_EQ(format_record_view(empty), "vilar   s    \n");
  EXPECT_EQ(format_record_view(json{{"recording", true}, {"elapsed_secs", 12}, {"file", "a.mp3"}}),
            "spelar in  12 s    \na.mp3");
  // The error leads as a warning, above the state line. The hint gets its own paragraph at the end
  // here because the error does not already contain it.
  EXPECT_EQ(format_record_view(json{{"error", "inspelningen stoppades: …"}, {"hint", "starta en ny inspelning"}}),
            "⚠ inspelningen stoppad — inspelningen stoppades: …\nvilar   s    \n\nstarta en ny inspelning");
  // A recording whose device failed: how it ended once, then the device's own line; the hint is
  // in the error already.
  EXPECT_EQ(format_record_view(json{{"recording", false},
                                    {"elapsed_secs", 0},
                                    {"source", "x32-usb"},
                                    {"device", "hw:X32"},
                                    {"error",
                                     "inspelningen stoppades: ffmpeg avslutades (kod 1); inget spelades in — starta "
                                     "en ny inspelning"},
                                    {"hint", "starta en ny inspelning"},
                                    {"log", "hw:X32: Input/output error"}}),
            "⚠ inspelningen stoppad — inspelningen stoppades: ffmpeg avslutades (kod 1); inget spelades in — starta "
            "en ny inspelning\nvilar  0 s  x32-usb  hw:X32\n\nffmpeg: hw:X32: Input/output error");
  // An error of several lines: the warning leads with its last, the others follow once.
  EXPECT_EQ(format_record_view(json{{"recording", false}, {"error", "RTMP avbröts\nffmpeg dog (signal 9)"}}),
            "⚠ inspelningen stoppad — ffmpeg dog (signal 9)\nvilar   s    \n\nRTMP avbröts");
  // -3.25 is exact in binary, so it shows how ties round: away from zero, to "-3,3". Plain
  // printf-style formatting, which rounds such ties to even, would give "-3,2".
  EXPECT_EQ(format_mixer_view(json{{"name", "Tal"}, {"channel", 3}, {"db", -3.25}, {"connected", true}}),
            "Tal\nkanal 3    -3,3 dB  ()\nVU  dB   mål  dB\nGate  dB   Komp  dB\n      ansluten\n");
  // A gain on its way is not shown as the desk's.
  EXPECT_EQ(format_mixer_view(json{{"name", "Tal"}, {"channel", 3}, {"db", -3.25}, {"pending_db", 6.5}}),
            "Tal\nkanal 3    -3,3 dB  ()\nVU  dB   mål  dB\nGate  dB   Komp  dB\n      inte ansluten\n\n"
            "gain 6,5 dB skickad — mixern har inte bekräftat den än");
  // A null "pending_db" means that no gain is awaited. The text passed as `before` is then dropped
  // too, so a caller gets no lone separator.
  EXPECT_EQ(mixer_pending_text(json{{"pending_db", nullptr}}, "x"), "");
  EXPECT_EQ(format_program_view(empty), "slide-MP4 vilar  scen \nffmpeg saknas  \n\n");
  EXPECT_EQ(format_obs_view(json{{"connected", true}}), "läge   ansluten ja  scen \n\ntextremsa nej\n");
  // A scene OBS has not answered yet is said as awaited; any other hint is not.
  EXPECT_EQ(obs_pending_text(json{{"hint", "väntar på OBS — scenen «Media» är skickad, OBS har inte svarat än"}}),
            "väntar på OBS — scenen «Media» är skickad, OBS har inte svarat än");
  // The reply holds nothing but a hint, so its wording decides whether an answer is awaited.
  // Rewording the awaited hint on the sending side could make this text vanish.
  EXPECT_EQ(obs_pending_text(json{{"hint", "OBS svarar långsamt — OBS på h:4455 svarar, men det dröjer"}}), "");
  EXPECT_EQ(obs_pending_text(json::object()), "");
  EXPECT_EQ(format_hall_view(json{{"transpose", -1}, {"alert", "A"}}),
            "transponering -1 halvtoner\nmeddelande A\nprojektor \nstage ");
  // The measured values sit in a nested "monitor" object. Those left out leave their units behind,
  // as in "förlust %", and the hint ends the view on a line of its own.
  EXPECT_EQ(format_ndi_view(json{{"monitor", {{"connections", 2}, {"fps_actual", 29.97}, {"hint", "h"}}}}),
            "läge   sänd nej ()  ta emot \n\nHDR   WAN nej ()  layout \nanslutningar 2  fps 29,97  förlust %  "
            "jitter  ms\nh");
  EXPECT_THAT(format_ndi_view(json{{"monitor", {{"packet_loss_pct", 0.1234}, {"jitter_ms", 0.53087264}}}}),
              ::testing::HasSubstr("förlust 0,12%  jitter 0,53 ms\n"));
  // The doubled braces around "pairs" make an array with one object in it, while "cost" is a plain
  // object. The costs use the decimal comma, and the integral 12 is written without decimals.
  EXPECT_EQ(
      format_translate_view(json{{"api_key_set", true},
                                 {"cost", {{"sek_per_min", 0.5}, {"sermon_25_min_sek", 12}}},
                                 {"pairs", {{{"from", "sv"}, {"to", "fa"}, {"listen_url", "u"}}}}}),
      "översättnings-API \nAPI-nyckel satt  Whisper saknas\nbas \nkostnad 0,5 kr/min  25 min 12 kr\nsv → fa  u\n");
}

TEST(ReplyViews, StreamViewCamerasAndTails) {
  // A running broadcast with an error of two lines, the base that the tables below copy and
  // change. It has no cameras, sound or picture source, so each of those lines appears just where
  // a case adds its field.
  const json base{{"running", true}, {"active_camera_id", 2}, {"encoder", "libx264"}, {"width", 1920},
                  {"height", 1080},  {"fps", 30},             {"error", "E\nskäl"}};
  // The error stands right under the state it is in, never at the bottom.
  const std::string head = "IGÅNG  aktiv kamera 2  libx264 1920x1080@30\nE\nskäl\n";
  // Kept apart from the head because the camera lines come between this piece and the "HLS" line.
  const std::string body = "nyckel saknas  \nfördröjning ljud  ms\n";
  EXPECT_EQ(format_stream_view(base), head + body + "HLS \nfil \nSDI \nmulticast ");
  json with = base;
  with["cameras"] = {{{"id", 2}, {"label", "Scen"}, {"on_air", true}}, {{"id", 3}, {"label", "Mobil"}}};
  with["video"] = {{"kind", "decklink"}, {"device", "D"}};
  with["log"] = "x";
  // "PÅ" follows the camera whose own "on_air" is true. The picture source and then the log come
  // after the outputs.
  EXPECT_EQ(format_stream_view(with),
            head + body + "  kamera 2: Scen PÅ\n  kamera 3: Mobil\nHLS \nfil \nSDI \nmulticast \nvideo decklink D\nx");
  // The warning takes the first line of the error, "E", and leaves "skäl" to the view below.
  // Checking the beginning is enough, since the view itself is compared in full above.
  EXPECT_TRUE(format_stream_tab_text(base).starts_with(
      "⚠ IGÅNG — E\nBildmixer (1x SDI + 2x mobiler + X32)\nYouTube-nyckel läses bara från ZINTRA_STREAM_KEY och visas inte "
      "här.\n"));

  // The sound line names what goes out: while it runs, a device that did not open is silence.
  const struct {
    // Held as JSON so that null can stand for "field not sent", a third state beside true and
    // false.
    json audio;
    json on_air;
    std::string tail;
  } sounds[] = {
      {{{"kind", "device"}, {"device", "X-USB"}}, true, "\nljud X-USB"},
      {{{"kind", "device"}, {"device", "X-USB"}}, false, "\nljud inget (sändningen är tyst)"},
      {{{"kind", "device"}, {"device", "X-USB"}}, nullptr, "\nljud X-USB"},
      {{{"kind", "silent"}}, nullptr, "\nljud inget (sändningen är tyst)"},
      {{{"kind", "ny"}, {"device", "d"}}, nullptr, "\nljud ny d"},
      {json::object(), nullptr, ""},
  };
  for (const auto& sound : sounds) {
    json view = base;
    view["audio"] = sound.audio;
    // Null is left out instead of being stored, so the view meets a reply without the field. It
    // then names the configured device, "X-USB", where a false would have made it say that the
    // broadcast is silent.
    if (!sound.on_air.is_null()) view["audio_on_air"] = sound.on_air;
    EXPECT_EQ(format_stream_view(view), head + body + "HLS \nfil \nSDI \nmulticast " + sound.tail) << view;
  }

  // The picture line too: while it runs, only the cameras whose input gives pictures; a card that
  // is absent is never named. Stopped, or from a server that does not tell, the configured source.
  const json cameras = {{{"id", 1}, {"label", "Scen"}, {"source", {{"kind", "decklink"}, {"device", "D"}}}},
                        {{"id", 2}, {"label", "Mobil"}, {"source", {{"kind", "srt"}, {"port", 9000}}}},
                        {{"id", 3}, {"label", "Test"}, {"source", {{"kind", "test"}}}}};
  // No camera here has an "on_air" of its own, so none is marked "PÅ", not even those that
  // "video_on_air" lists: the two fields are read separately.
  const std::string listed = "  kamera 1: Scen\n  kamera 2: Mobil\n  kamera 3: Test\n";
  // An empty list and an absent one mean different things. While it runs, an empty "video_on_air"
  // gives the test picture, while null, which leaves the field out, falls back to the configured
  // "decklink D".
  const struct {
    bool running;
    json on_air;
    std::string tail;
  } pictures[] = {
      {true, json::array(), "\nvideo testbild (ingen kameraingång ger bild)"},
      {true, {2}, "\nvideo kamera 2 srt 9000"},
      {true, {1, 2}, "\nvideo kamera 1 decklink D, kamera 2 srt 9000"},
      {true, nullptr, "\nvideo decklink D"},
      {false, nullptr, "\nvideo decklink D"},
  };
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.tail);
    json view = base;
    view["running"] = p.running;
    view["cameras"] = cameras;
    // The configured source is set in every case, so a tail without it, such as "kamera 2 srt
    // 9000", shows that the list of cameras on the air took precedence.
    view["video"] = {{"kind", "decklink"}, {"device", "D"}};
    if (!p.on_air.is_null()) view["video_on_air"] = p.on_air;
    // Swaps the state word alone: the text from "  aktiv" on, error lines included, is the same
    // for a stopped broadcast.
    const std::string state = p.running ? head : "stoppad" + head.substr(head.find("  aktiv"));
    EXPECT_EQ(format_stream_view(view), state + body + listed + "HLS \nfil \nSDI \nmulticast " + p.tail);
  }

  // A source's other members follow its kind in byte order of their keys: a text as it is, any
  // other value as JSON.
  json odd = base;
  odd["cameras"] = {{{"id", 4},
                     {"label", "Ny"},
                     {"source",
                      {{"kind", "ndi"},
                       {"low", true},
                       {"name", "KAMERA (1) ö"},
                       {"opts", {{"b", {1, "å\n\x01"}}, {"a", nullptr}}},
                       {"rate", 0.5},
                       {"scale", 2.0},
                       {"tags", json::array()},
                       {"z", -7}}}}};
  // Puts camera 4 on the air, which is what brings its source into the picture line.
  odd["video_on_air"] = {4};
  const std::string odd_view = format_stream_view(odd);
  // Values are written without their keys. Inside "opts" the JSON rules hold: "a" comes before "b"
  // although it was given after it, the line break and the control character are escaped, and "å"
  // stays as it is. Numbers keep their point here: 0.5 and 2.0.
  const std::string odd_line =
      "\nvideo kamera 4 ndi true KAMERA (1) ö {\"a\":null,\"b\":[1,\"å\\n\\u0001\"]} 0.5 2.0 [] -7";
  EXPECT_TRUE(odd_view.ends_with(odd_line)) << odd_view;

  // The most serious first: the error with its state, then the degradation, which a stop ends.
  const std::string why = " ljudkällan «X-USB» går inte att öppna: sändningen går utan ljud ";
  // The hint has a blank at each end, which the warning must trim. A running broadcast leads with
  // the first line of its error, a stopped one with its last line that has text: the final line
  // break in the last case must not give an empty warning.
  const struct {
    bool running;
    std::string error;
    std::string hint;
    std::string warning;
  } warnings[] = {
      {true, "", "", ""},
      {true, "", why, "⚠ ljudkällan «X-USB» går inte att öppna: sändningen går utan ljud"},
      {true, "RTMP-strömmen avbröts; MP4 och HLS spelas in vidare\nConnection refused", why,
       "⚠ IGÅNG — RTMP-strömmen avbröts; MP4 och HLS spelas in vidare\n"
       "⚠ ljudkällan «X-USB» går inte att öppna: sändningen går utan ljud"},
      {false, "", why, ""},
      {false, "ffmpeg avslutades inte i tid och dödades", why, "⚠ stoppad — ffmpeg avslutades inte i tid och dödades"},
      // Ended: how it ended leads, not what was true while it ran.
      {false, "RTMP-strömmen avbröts; MP4 och HLS spelas in vidare\nffmpeg avslutades inte i tid och dödades\n", why,
       "⚠ stoppad — ffmpeg avslutades inte i tid och dödades"},
  };
  for (const auto& w : warnings) {
    SCOPED_TRACE(w.warning);
    json view = with;
    view["running"] = w.running;
    view["error"] = w.error;
    view["hint"] = w.hint;
    EXPECT_EQ(stream_warning(view), w.warning);
    // The tab puts the warning on a line of its own above the fixed hint. Without a warning it
    // must start with "Bildmixer" directly, not with an empty line.
    EXPECT_EQ(format_stream_tab_text(view).starts_with(w.warning + (w.warning.empty() ? "" : "\n") + "Bildmixer"), true);
  }
}

// The program output's and the recording's errors lead their views as warnings, and an ended run
// leads with how it ended; levels in dB have one decimal after a comma.
TEST(ReplyViews, DeviceWarningsAndLevels) {
  // Both views read the same "recording" and "error" fields, so one reply serves both columns and
  // the texts differ in how they name the output.
  const struct {
    json reply;
    std::string program;
    std::string record;
  } cases[] = {
      {json{{"recording", true}, {"error", ""}}, "", ""},
      {json{{"recording", true}, {"error", "disken är full\nmer"}}, "⚠ slide-MP4 spelar in — disken är full",
       "⚠ inspelningen pågår — disken är full"},
      {json{{"recording", false}, {"error", "RTMP avbröts; MP4 spelas in vidare\nffmpeg dog (signal 9)"}},
       "⚠ slide-MP4 stoppad — ffmpeg dog (signal 9)", "⚠ inspelningen stoppad — ffmpeg dog (signal 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    EXPECT_EQ(program_warning(c.reply), c.program);
    EXPECT_EQ(record_warning(c.reply), c.record);
    // Without an error the view starts with its state. "spelar in" fits because the one case with
    // an empty warning has "recording" true.
    EXPECT_TRUE(format_record_view(c.reply).starts_with(c.record.empty() ? std::string("spelar in") : c.record + "\n"));
    EXPECT_TRUE(format_program_view(c.reply).starts_with(c.program.empty() ? std::string("slide-MP4") : c.program + "\n"));
  }
  // One decimal is always written for a number, so 0 gives "0,0" and 3 gives "3,0". -0.04 rounds
  // to zero and loses its minus sign. A string is passed through as it is.
  const struct {
    json value;
    std::string text;
  } levels[] = {{7.75, "7,8"}, {-12.5, "-12,5"}, {0, "0,0"}, {-0.04, "0,0"}, {3, "3,0"}, {"x", "x"}};
  for (const auto& level : levels) EXPECT_EQ(decibel_field_text(json{{"db", level.value}}, "db"), level.text);
  // Without `before` the sentence stands alone, with no line break ahead of it.
  EXPECT_EQ(mixer_pending_text(json{{"pending_db", 7.75}}), "gain 7,8 dB skickad — mixern har inte bekräftat den än");
}

TEST(ReplyViews, CcliAndTranslationResults) {
  json events = json::array();
  // Twenty events are eight more than the view lists, enough to bring out the note about the cut.
  for (int i = 0; i < 20; ++i) events.push_back({{"title", "s" + std::to_string(i)}, {"ccli", "1"}});
  const auto ccli = format_ccli_view(json{{"license", "L"}, {"songs", 4}, {"events", events}});
  EXPECT_TRUE(ccli.starts_with("licens L  \nsånger 4  saknar CCLI-nummer \n\ns0  1\n"));
  // The view lists the first twelve and says that it is cut.
  EXPECT_TRUE(ccli.ends_with("\ns11  1\nvisar 12 av 20 — Spara CSV ger hela listan")) << ccli;
  EXPECT_EQ(ccli.find("s12"), std::string::npos);
  // Leaves exactly twelve, the largest list that is shown whole, so the note must be gone.
  events.erase(events.begin() + 12, events.end());
  EXPECT_TRUE(format_ccli_view(json{{"events", events}}).ends_with("\ns11  1"));
  // Languages follow the byte order of their codes, not the order given: "ar", "en", "fa". A
  // translation that is not a string keeps its line, with an empty text.
  EXPECT_EQ(format_listen_result(json{{"source_lang", "sv"},
                                      {"source", "Hej"},
                                      {"translations", {{"fa", "F"}, {"en", "E"}, {"ar", 3}}}}),
            "sv: Hej\nar: \nen: E\nfa: F\nProjektorn visar raden under sången.");
  // While "fa" is pending, its translation holds the source text "Hej". The "pending" list must
  // win over that value, or the original would be shown as if it were the Persian text.
  EXPECT_EQ(format_listen_result(json{{"source_lang", "sv"},
                                      {"source", "Hej"},
                                      {"translations", {{"fa", "Hej"}, {"es", "E"}}},
                                      {"pending", {"fa"}}}),
            "sv: Hej\nes: E\nfa: (på väg)\nProjektorn visar raden under sången.");
  // A language passed over for a later line is no failure, and is not shown as a translation.
  EXPECT_EQ(format_listen_result(json{{"source_lang", "sv"},
                                      {"source", "Hej"},
                                      {"translations", {{"ar", "Hej"}, {"fa", "F"}}},
                                      {"superseded", {"ar"}}}),
            "sv: Hej\nar: (nästa rad kom före översättningen)\nfa: F\nProjektorn visar raden under sången.");
  EXPECT_EQ(caption_sent_status(json{{"source", "Hej"}, {"superseded", {"ar", "es"}}}),
            "raden visades på projektorn; nästa rad kom före översättningen till ar, es");
  // A pending language does not change the status: the line is still the one shown, so the
  // sentence stays in the present tense.
  EXPECT_EQ(caption_sent_status(json{{"source", "Hej"}, {"pending", {"fa"}}}), "raden visas på projektorn");
  EXPECT_EQ(format_slides_result(json{{"slides", 5}, {"source", "sv"}, {"target", "fa"}}),
            "Översatte 5 slides sv → fa.\nTexten ligger under originalet på projektorn.");
}

TEST(ReplyViews, ListLines) {
  // The second id is one above the largest signed 64-bit value and the third is not an integer.
  // Both lines keep their text but get the value 0, while -4 is kept. An empty "authors" must not
  // leave a dash after the title.
  const json hits{{"hits",
                   {{{"id", 7}, {"title", "A"}, {"authors", "B"}},
                    {{"id", 9223372036854775808ull}, {"title", "C"}},
                    {{"id", -1.5}, {"title", "D"}},
                    {{"id", -4}, {"title", "E"}, {"authors", ""}}}}};
  const std::vector<ListLine> want{{"A — B", 7}, {"C", 0}, {"D", 0}, {"E", -4}};
  EXPECT_EQ(song_hit_lines(hits), want);
  EXPECT_TRUE(song_hit_lines(json::object()).empty());
  // A list cut to its first hits says so in a last line of its own, numbers grouped by threes.
  const struct {
    std::uint64_t shown;
    std::uint64_t total;
    std::string note;
  } cuts[] = {{5000, 20000, "visar 5 000 av 20 000 — sök för att hitta fler"},
              {999, 1000, "visar 999 av 1 000 — sök för att hitta fler"},
              {80, 1234567, "visar 80 av 1 234 567 — sök för att hitta fler"},
              {3, 3, ""},
              {0, 0, ""}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.total);
    json reply{{"hits", json::array()}, {"total", cut.total}};
    for (std::uint64_t i = 0; i < cut.shown; ++i) reply["hits"].push_back({{"id", i + 1}, {"title", "s"}});
    EXPECT_EQ(cut_hits_note(reply), cut.note);
    const auto lines = song_hit_lines(reply);
    // The note adds one line to the hits, so a caller cannot take the number of lines for the
    // number of songs: 5000 hits of 20000 give 5001 lines.
    ASSERT_EQ(lines.size(), cut.shown + (cut.note.empty() ? 0 : 1));
    if (!cut.note.empty()) {
      EXPECT_EQ(lines.back(), (ListLine{cut.note, 0, true}));
    }
  }
  EXPECT_EQ(cut_hits_note(json{{"hits", json::array({json::object()})}}), "");  // no total: nothing said
  EXPECT_EQ(format_song_count(12345), "12 345 sånger i biblioteket");
  const auto media = media_hit_lines(json{{"hits", {{{"id", "m1"}, {"title", "Film"}, {"kind", "video"}}}}});
  // An assertion that ends the test on failure, since the next check reads the first element.
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0], (std::pair<std::string, std::string>{"m1", "Film (video)"}));
  // Each block is its label, a line break and its text. The text 3 is not a string and counts as
  // empty, which leaves "C" and its line break.
  EXPECT_EQ(song_editor_text(json{{"verses", {{{"label", "V1"}, {"text", "a\nb"}}, {{"label", "C"}, {"text", 3}}}}}),
            "V1\na\nb\n\nC\n");
  EXPECT_EQ(song_editor_text(json{{"verses", json::array()}}), "");
}

// A part of a long running order: rows at its ends lead to the parts before and after it (their
// value the first slide of that page, negated), none past the running order's ends.
TEST(ReplyViews, RunningOrderPartsLeadToTheRest) {
  const auto entries = [](int from, int count) {
    json list = json::array();
    for (int n = from; n < from + count; ++n) list.push_back({{"index", n}, {"title", "S"}});
    return list;
  };
  // Pages hold 500 slides. A part that starts at 600 has its earlier page at 600 − 500 = 100, so
  // the row says 100–599 and carries -100. From 30 the page would start below 1 and is held at 1,
  // and the later page 31–530 is cut at the total, 40. An empty part gives no rows, even with a
  // total of 5000.
  const struct {
    const char* name;
    json entries;
    std::int64_t total;
    std::vector<ListLine> lines;
  } cases[] = {
      {"whole", entries(1, 2), 2, {{"1. S", 1}, {"▶ 2. S", 2}}},
      {"start", entries(1, 2), 5000, {{"1. S", 1}, {"▶ 2. S", 2}, {"▼ senare slides (3–502 av 5000)", -3}}},
      {"middle",
       entries(600, 2),
       5000,
       {{"▲ tidigare slides (100–599)", -100},
        {"600. S", 600},
        {"601. S", 601},
        {"▼ senare slides (602–1101 av 5000)", -602}}},
      {"near the start",
       entries(30, 1),
       40,
       {{"▲ tidigare slides (1–29)", -1}, {"30. S", 30}, {"▼ senare slides (31–40 av 40)", -31}}},
      {"end", entries(4999, 2), 5000, {{"▲ tidigare slides (4499–4998)", -4499}, {"4999. S", 4999}, {"5000. S", 5000}}},
      {"empty", json::array(), 5000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Slide 2 is live in every case but is marked just in the parts that contain it, "whole" and
    // "start".
    EXPECT_EQ(running_order_lines(c.entries, c.total, 2), c.lines);
  }
}

TEST(ReplyViews, ServiceTab) {
  // The 3 among the lines is not a string and is skipped. The second playlist entry has no
  // "index", so its row begins with an empty number and has the value 0.
  const json snapshot{{"service_title", "Högmässa"}, {"index", 2},  {"total", 5},
                      {"title", "Psalm"},            {"lines", {"A", 3, "B"}}, {"ccli", "123"},
                      {"preview_label", "V2"},       {"preview_lines", {"x"}},
                      {"playlist", {{{"index", 1}, {"title", "Psalm"}}, {{"title", "Utan"}}}}};
  const auto view = format_state_view(snapshot);
  EXPECT_EQ(view.header, "Högmässa  2/5  LIVE  Psalm");
  EXPECT_EQ(view.live_text, "A\nB\n\nCCLI 123");
  EXPECT_EQ(view.preview_text, "V2\nx");
  const std::vector<ListLine> playlist{{"1. Psalm", 1}, {". Utan", 0}};
  EXPECT_EQ(view.playlist, playlist);

  const auto bare = format_state_view(json{{"blank", true}, {"copyright", "C"}, {"ccli", "123"}});
  // "blank" replaces LIVE with BLANK, while the missing title and numbers leave their separators
  // in place.
  EXPECT_EQ(bare.header, "  /  BLANK  ");
  EXPECT_EQ(bare.live_text, "C\nCCLI 123");
  EXPECT_EQ(bare.preview_text, "Slut på ordningen");
  EXPECT_EQ(format_state_view(json{{"preview_title", "T"}, {"preview_label", "L"}}).preview_text, "T · L");

  // The head and the lines apart: the window cuts the head to its width, never the view.
  std::string title;
  for (int i = 0; i < 30; ++i) title += "Långtitel ";  // 300 characters
  const auto preview = format_state_view(json{{"preview_title", title}, {"preview_label", "V1"},
                                              {"preview_lines", {"Härlig är jorden"}}});
  // The head is neither shortened nor trimmed here: the title ends with a blank, which stays in
  // front of " · V1".
  EXPECT_EQ(preview.preview_head, title + " · V1");
  EXPECT_EQ(preview.preview_lines, "Härlig är jorden");
  EXPECT_EQ(preview.preview_text, title + " · V1\nHärlig är jorden");
  EXPECT_EQ(bare.preview_head, "Slut på ordningen");
  EXPECT_EQ(bare.preview_lines, "");

  // Missing playback fields mean playing at normal speed, and a rate sent as the string "2" is
  // ignored, giving "1×". Subtitles are mentioned for video alone: a missing "subtitle_url" gives
  // "ingen undertext", and one with a path reads as "på" unless they are turned off. "Video" with
  // a capital letter does not match, and a blanked output gives no line.
  const std::pair<json, std::string> media[] = {
      {json{{"media_kind", "video"}, {"playback", {{"playing", false}, {"subtitles", false}}}, {"subtitle_url", ""}},
       "Film: pausad · 1× · undertext av"},
      {json{{"media_kind", "audio"}, {"playback", {{"rate", 2}, {"looping", true}}}}, "Film: spelar · 2× · loop"},
      {json{{"media_kind", "video"}, {"playback", {{"rate", 0.75}}}}, "Film: spelar · 0,75× · ingen undertext"},
      {json{{"media_kind", "video"}, {"playback", {{"rate", "2"}}}, {"subtitle_url", "/s.vtt"}},
       "Film: spelar · 1× · undertext på"},
      {json{{"media_kind", "Video"}}, ""},
      {json{{"media_kind", "video"}, {"blank", true}}, ""},
      {json::object(), ""},
  };
  for (const auto& [reply, want] : media) EXPECT_EQ(format_media_line(reply), want) << reply.dump();
}

}  // namespace
}  // namespace zx::window
