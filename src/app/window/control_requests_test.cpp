/*
 * Pins the exact text of the paths and bodies, since key order, escapes and left-out keys are all
 * part of what is sent. Most tests are tables that pair a call with its expected result and
 * compare them in a loop. The gain test instead parses the body again and compares numbers, and
 * the clamping test checks a plain value. The tests share no state, so a new case is usually one
 * more row.
 */
#include "app/window/control_requests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"

namespace zx::window {
namespace {

// The rows cover what encoding has to get right: a space is %20 and not "+", a slash inside an id
// is %2F and so does not split the path, and "å" becomes its two UTF-8 bytes, %C3%A5. Signs and
// decimal points, as in -10 and 0.5, pass unchanged.
TEST(ControlRequests, PathsEncodeTheOperatorsTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {library_search_path("a b&c"), "/api/library/search?q=a%20b%26c&limit=5000"},
      {library_search_path(""), "/api/library/search?q=&limit=5000"},
      {library_song_path(-4, "add"), "/api/library/song?id=-4&mode=add"},
      {library_song_path(7, "live"), "/api/library/song?id=7&mode=live"},
      {song_path(42), "/api/songs/42"},
      {media_search_path("video", "påsk 2"), "/api/library/media?kind=video&q=p%C3%A5sk%202"},
      {media_item_path("a/b"), "/api/library/media?id=a%2Fb"},
      {bible_passage_path(" Joh 3:16", "live"), "/api/bible?ref=%20Joh%203%3A16&mode=live"},
      {bible_import_path("", " sv ", ""), "/api/bible/import?lang=sv"},
      {bible_import_path("Min bibel", "", "PD"), "/api/bible/import?name=Min%20bibel&copyright=PD"},
      {bible_import_path(" ", "", ""), "/api/bible/import"},
      {title_path("Söndag"), "/api/title?name=S%C3%B6ndag"},
      {clip_path("1:00", ""), "/api/clip?start=1%3A00&end="},
      {media_control_path("toggle"), "/api/media/control?action=toggle"},
      {media_control_path("seek", "-10"), "/api/media/control?action=seek&value=-10"},
      {media_control_path("rate", "0.5"), "/api/media/control?action=rate&value=0.5"},
  };
  // EXPECT and not ASSERT, so one wrong row does not hide the rows after it.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(ControlRequests, BodiesAreCompactWithKeysInByteOrder) {
  // The five texts follow the declaration order: background, text, accent, font, image url. The
  // numbers are left to their defaults, so the expected theme body also pins 45, 8, 6, 18, 0 and
  // 0; changing a default in the header breaks that row.
  ThemeFields theme{"#000000", "#ffffff", "#c9a227", "serif", "bg.jpg"};
  // The expected bodies are mostly raw strings, in which \n is a backslash and an n, the escaped
  // form JSON needs; in the ordinary string passed to song_body it is a real line break. Several
  // rows differ just in blank input, to show which bodies drop a key, which send "" and which send
  // null.
  const std::pair<std::string, std::string> cases[] = {
      {song_body("", "", "", ""), R"({"author":"","ccli":"","lyrics":"","title":""})"},
      {song_body("T", "A", "1", "a\nb"), R"({"author":"A","ccli":"1","lyrics":"a\nb","title":"T"})"},
      {mixer_gain_body({.host = "off"}), R"({"host":"off"})"},
      {mixer_gain_body({.voice = true}), R"({"action":"voice"})"},
      {mixer_gain_body({.voice = true, .mixbus = 3}), R"({"action":"voice","mixbus":3})"},
      {mixer_gain_body({}), "{}"},
      {mixer_gain_body({.channel = 7}), R"({"channel":7})"},
      {mixer_gain_body({.db = -3.3f}), R"({"db":-3.3})"},
      {mixer_gain_body({.db = 0.7f}), R"({"db":0.7})"},
      {mixer_gain_body({.db = -12.5f}), R"({"db":-12.5})"},
      {camera_cut_body(2), R"({"camera":2})"},
      {hardware_body(" A ", "", "X-USB"), R"({"decklink_input":"A","sdi_output":"","x32_audio":"X-USB"})"},
      {room_notice_body("  FoAJE ", " hej ", "   "), R"({"room":"foaje","text":" hej "})"},
      {room_notice_body("Ö", "t", " 12 "), R"({"child":"12","room":"Ö","text":"t"})"},
      {theme_body(theme),
       R"({"accent":"#c9a227","background":"#000000","background_dim":45,"background_image_url":"bg.jpg","font":"serif","lines_per_slide":0,"margin_x":8,"margin_y":6,"text":"#ffffff","text_shadow":18,"wrap_chars":0})"},
      {text_body("\"x\""), R"({"text":"\"x\""})"},
      {transpose_body(-1), R"({"delta":-1})"},
      {bible_select_body(" sv , ,en,, "), R"({"ids":["sv","en"]})"},
      {bible_select_body(""), R"({"ids":[]})"},
      {ndi_send_body(true, "   "), R"({"send":true})"},
      {ndi_send_body(true, " kyrkan "), R"({"send":true,"send_name":"kyrkan"})"},
      {ndi_send_body(false, ""), R"({"send":false})"},
      {ndi_receive_body("  "), R"({"receive":""})"},
      {single_field_body("hdr", " hdr10 "), R"({"hdr":" hdr10 "})"},
      {translate_settings_body(" http://x ", "", " k ", ""), R"({"endpoint":"http://x","whisper_key":"k"})"},
      {ccli_settings_body(" ", "Kyrkan", " "), R"({"church":"Kyrkan","license":null,"report_url":null})"},
      {ccli_settings_body("", "", ""), R"({"church":null,"license":null,"report_url":null})"},
      {obs_configure_body(""), "{}"},
      {obs_configure_body("http://x/ö?a=1&b"), R"({"url":"http://x/ö?a=1&b"})"},
      {obs_scene_body(""), R"({"scene":""})"},
      {obs_scene_body("Predikan \"två\""), R"({"scene":"Predikan \"två\""})"},
      {channel_name_body(3, "Sång"), R"({"channel":3,"name":"Sång"})"},
      {channel_name_body(32, ""), R"({"channel":32,"name":""})"},
      {caption_translation_body("sv", "Han är uppstånden\n"), R"({"source_lang":"sv","text":"Han är uppstånden\n"})"},
      {caption_translation_body("", ""), R"({"source_lang":"","text":""})"},
      {slides_translation_body("sv", "fa"), R"({"source":"sv","target":"fa"})"},
      {slides_translation_body("", "zh-Hant"), R"({"source":"","target":"zh-Hant"})"},
      {listen_body(6, "sv"), R"({"seconds":6,"source_lang":"sv"})"},
      {listen_body(0, ""), R"({"seconds":0,"source_lang":""})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// What the operator types arrives as typed: non-ASCII as it is, control characters escaped, a
// broken byte sequence as U+FFFD; a number the float cannot hold is sent as null.
TEST(ControlRequests, BodiesCarryEveryTextAndNumberExactly) {
  // After the five texts the numbers run background_dim 255, margin_x 0, margin_y 255, text_shadow
  // 0, lines_per_slide 1, wrap_chars 255. Neighbours differ, so two swapped members would show up
  // in the body. "\xff" can never occur in valid UTF-8.
  ThemeFields theme{"", "", "", "Å\x01", "\xff", 255, 0, 255, 0, 1, 255};
  // Some rows need care when edited. The lowest 32-bit number is written as -2147483647 - 1
  // because 2147483648 does not fit an int. The receive row uses the raw-string delimiter x, since
  // its text contains a parenthesis followed by a quote, which would end a plain R"( string early.
  // Whole gains keep their fraction, 10.0 and not 10, and negative zero keeps its sign. Byte 0x7f
  // goes out unescaped, unlike 0x1f.
  const std::pair<std::string, std::string> cases[] = {
      {song_body("Härlig är jorden", "\t", "\x7f", "a\r\n\"b\\"),
       "{\"author\":\"\\t\",\"ccli\":\"\x7f\",\"lyrics\":\"a\\r\\n\\\"b\\\\\",\"title\":\"Härlig är jorden\"}"},
      {text_body("\xc3"), "{\"text\":\"\xef\xbf\xbd\"}"},
      {text_body(""), R"({"text":""})"},
      {text_body("/ \x1f"), R"({"text":"/ \u001f"})"},
      {theme_body(theme),
       "{\"accent\":\"\",\"background\":\"\",\"background_dim\":255,\"background_image_url\":\"\xef\xbf\xbd\","
       "\"font\":\"Å\\u0001\",\"lines_per_slide\":1,\"margin_x\":0,\"margin_y\":255,\"text\":\"\",\"text_shadow\":0,"
       "\"wrap_chars\":255}"},
      {transpose_body(0), R"({"delta":0})"},
      {transpose_body(11), R"({"delta":11})"},
      {transpose_body(-2147483647 - 1), R"({"delta":-2147483648})"},
      {camera_cut_body(0), R"({"camera":0})"},
      {camera_cut_body(255), R"({"camera":255})"},
      {mixer_gain_body({.channel = 0, .db = 0.0f, .host = "", .voice = true, .mixbus = 0}),
       R"({"action":"voice","channel":0,"db":0.0,"host":"","mixbus":0})"},
      {mixer_gain_body({.db = -0.0f}), R"({"db":-0.0})"},
      {mixer_gain_body({.db = 10.0f}), R"({"db":10.0})"},
      {mixer_gain_body({.db = -90.0f}), R"({"db":-90.0})"},
      {mixer_gain_body({.db = 0.1f}), R"({"db":0.1})"},
      {mixer_gain_body({.db = std::numeric_limits<float>::quiet_NaN()}), R"({"db":null})"},
      {mixer_gain_body({.db = std::numeric_limits<float>::infinity()}), R"({"db":null})"},
      {mixer_gain_body({.channel = 255, .host = "mixer.lan", .mixbus = 16}),
       R"({"channel":255,"host":"mixer.lan","mixbus":16})"},
      {hardware_body("", "", ""), R"({"decklink_input":"","sdi_output":"","x32_audio":""})"},
      {hardware_body(" DeckLink Mini Recorder 4K\t", " \n", "hw:1"),
       R"({"decklink_input":"DeckLink Mini Recorder 4K","sdi_output":"","x32_audio":"hw:1"})"},
      {room_notice_body("", "", ""), R"({"room":"","text":""})"},
      {room_notice_body(" KYRKSAL ", "Förälder till 12 kom", "12"),
       R"({"child":"12","room":"kyrksal","text":"Förälder till 12 kom"})"},
      {bible_select_body("a"), R"({"ids":["a"]})"},
      {bible_select_body(" , "), R"({"ids":[]})"},
      {bible_select_body("sv-1917,en-kjv,ö"), R"({"ids":["sv-1917","en-kjv","ö"]})"},
      {ndi_send_body(true, "Kyrka Å"), R"({"send":true,"send_name":"Kyrka Å"})"},
      {ndi_receive_body(" KAMERA (NDI 1) "), R"x({"receive":"KAMERA (NDI 1)"})x"},
      {single_field_body("extra_ips", ""), R"({"extra_ips":""})"},
      {single_field_body("layout", "full"), R"({"layout":"full"})"},
      {translate_settings_body("", "", "", ""), "{}"},
      {translate_settings_body(" e ", " a ", " w ", " p "),
       R"({"api_key":"a","endpoint":"e","public_base":"p","whisper_key":"w"})"},
      {ccli_settings_body(" 123 ", " Sankt Ö ", " http://r "),
       R"({"church":"Sankt Ö","license":"123","report_url":"http://r"})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(ControlRequests, ThemeNumbersAreClampedWithTheirFallbacks) {
  // Each row is the text, the fallback and the expected value. "3000000000" does not fit 32 bits
  // and so gives the fallback 45, while "300" parses and is clamped to 255. "4.5" has fallback 0,
  // so the row would fail if the text were cut to 4.
  const std::tuple<std::string_view, std::uint8_t, std::uint8_t> cases[] = {
      {"300", 45, 255}, {"-4", 45, 0}, {"-5", 8, 0}, {"abc", 45, 45}, {"", 6, 6},
      {" 12 ", 18, 12}, {"4.5", 0, 0}, {"3000000000", 45, 45}, {"+7", 0, 7},
  };
  for (const auto& [text, fallback, want] : cases) EXPECT_EQ(byte_field_value(text, fallback), want) << text;
}

// A gain goes out in its shortest form, and what the server reads from it is the very float the
// operator chose.
TEST(ControlRequests, AGainReadsBackAsTheSameFloat) {
  // Besides ordinary gains, the list holds a very small number and the largest and smallest
  // positive floats, where a form with too few digits would read back as a neighbouring value.
  for (const float db : {0.1f, -3.3f, 0.7f, -12.5f, 17.9f, -0.05f, 1e-7f, std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::denorm_min()}) {
    const auto value = json::parse_value(mixer_gain_body({.db = db}));
    // This one has to be an ASSERT, because the next line dereferences the parsed value.
    ASSERT_TRUE(value);
    // The number is read as a double and then narrowed. The text 0.1 read as a double is not equal
    // to 0.1f widened to one, so the cast back to float is what makes an exact comparison right,
    // with no tolerance.
    EXPECT_EQ(static_cast<float>((*value)["db"].get<double>()), db) << mixer_gain_body({.db = db});
  }
}

}  // namespace
}  // namespace zx::window
