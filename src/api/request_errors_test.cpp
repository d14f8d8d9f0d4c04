/*
 * Checks that refusals reach the operator in Swedish, at two levels. The first two tests run real
 * readers on bad bodies and compare the translated text in full. The last starts a live server,
 * sends bad bodies to the JSON rows of the route table, and looks only for leftovers of the
 * reader's English. The word list in reads_as_the_reader serves both levels.
 */
#include "api/request_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/records.h"
#include "api/route_table.h"
#include "api/test_fixture.h"
#include "presenter/theme.h"
#include "video/records_stream.h"

namespace zx::api {
namespace {

// The reader's own words that must never reach an operator.
bool reads_as_the_reader(const std::string& text) {
  for (const char* word : {" at line ", "expected", "invalid", "missing field", "unknown", "duplicate", "EOF", "struct "}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

TEST(RequestErrorText, NamesTheFieldAndWhatItTakes) {
  const struct {
    const char* name;
    std::string body;
    // Returns the refusal's message directly, so a row's body must be one that its reader refuses.
    std::string (*read)(std::string_view);
    std::string text;
  } cases[] = {
      {"a u8 below zero", R"({"background":"#000","text":"#fff","accent":"#c9a227","font":"serif","text_shadow":-5})",
       [](std::string_view b) { return presenter::read_slide_theme_request(b).error().message; },
       "«text_shadow»: -5 ligger utanför det tillåtna – ange ett heltal från 0 till 255"},
      {"a u32 below zero", R"({"width":-5})",
       [](std::string_view b) { return video::read_stream_config_request(b).error().message; },
       "«width»: -5 ligger utanför det tillåtna – ange ett heltal från 0 till 4294967295"},
      {"a member of a list's object", R"({"cameras":[{"id":1,"label":"A","source":{"kind":"test"},"video_delay_ms":"x"}]})",
       [](std::string_view b) { return video::read_stream_config_request(b).error().message; },
       "«video_delay_ms»: texten «x» passar inte här – ange ett heltal från 0 till 4294967295"},
      {"a wrong type", R"({"camera":"2"})", [](std::string_view b) { return read_cut_request(b).error().message; },
       "«camera»: texten «2» passar inte här – ange ett heltal från 0 till 255"},
      {"a missing field", R"({})", [](std::string_view b) { return read_cut_request(b).error().message; },
       "«camera» saknas – fyll i fältet och försök igen"},
      {"a field twice", R"({"camera":1,"camera":2})", [](std::string_view b) { return read_cut_request(b).error().message; },
       "«camera» står två gånger – skicka fältet en gång"},
      {"broken JSON", "{\"camera\":", [](std::string_view b) { return read_cut_request(b).error().message; },
       "begäran kunde inte läsas (rad 1, kolumn 10) – ladda om sidan och försök igen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string english = c.read(c.body);
    // Shows that the word list recognizes this English message; otherwise the check on the Swedish
    // text below could pass without proving anything.
    ASSERT_TRUE(reads_as_the_reader(english)) << english;
    // Message and body are all the translation gets: the field's name has to come out of these
    // two.
    const std::string swedish = request_error_text(c.body, zx::json::ReadError{english});
    EXPECT_EQ(swedish, c.text) << english;
    EXPECT_FALSE(reads_as_the_reader(swedish)) << swedish;
  }
}

// A number no field takes is named as written, and a long text by its start.
TEST(RequestErrorText, NamesTheNumberOrTextItRefused) {
  // 241 characters, with the limit of 40 falling after `åä`. Each of these letters takes two
  // bytes, so a cut counted in bytes would end elsewhere.
  const std::string long_text = std::string(38, 'x') + "åäö" + std::string(200, 'y');
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {R"({"camera": 1e309 })", "«camera»: 1e309 är för stort – ange ett mindre tal"},
      {R"({"camera":-2.5E+400})", "«camera»: -2.5E+400 är för litet – ange ett större tal"},
      {R"({"camera":")" + long_text + "\"}",
       "«camera»: texten «" + std::string(38, 'x') + "åä…» passar inte här – ange ett heltal från 0 till 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(request_error_text(c.body, read_cut_request(c.body).error()), c.text);
  }
}

// Every JSON row of the route table answers a body its reader refuses in Swedish: broken text,
// a list where an object belongs, and negative numbers and texts for the fields of every form.
TEST(RequestErrors, EveryJsonRouteAnswersRefusalsInSwedish) {
  testing::LiveFixture fixture;
  const auto port = fixture.start();
  // In turn: text that breaks off after a key, lists nested where an object belongs, and one
  // object with wrong values for the fields of many forms, so that one body serves many routes.
  const std::vector<std::string> bodies = {
      "{\"a\":",
      "[[[[[[1]]]]]]",
      R"({"width":-5,"height":"x","fps":1e99,"audio_delay_ms":-1,"camera":-5,"text_shadow":-5,"background_dim":"x",)"
      R"("channel":-5,"db":"x","delta":"x","license":5,"church":5,"report_url":5,"text":5,"send":"x","hdr":5,"seconds":-5})",
  };
  int refused = 0;
  for (const auto& route : route_table()) {
    if (route.body != BodyKind::Json) continue;
    // A row that doesn't match its path exactly is asked through this one concrete path.
    const std::string path = route.match == Match::Exact ? std::string(route.path) : "/api/songs/12";
    // `methods` is a set of bits: POST is used whenever the row allows it, PUT otherwise.
    const char* method = static_cast<int>(route.methods) & static_cast<int>(Methods::Post) ? "POST" : "PUT";
    for (const auto& body : bodies) {
      SCOPED_TRACE(std::string(method) + " " + path + " " + body);
      const auto reply = testing::ask(port, method, path, {{"Content-Type", "application/json"}}, body);
      // A route may accept one of these bodies, for instance when it skips keys it doesn't know;
      // only refusals are checked.
      if (reply.status < 400) continue;
      ++refused;
      EXPECT_FALSE(reads_as_the_reader(reply.body)) << reply.body;
    }
  }
  // Keeps the test from passing on an empty run: at least 21 replies must have been refusals.
  EXPECT_GT(refused, 20);
}

}  // namespace
}  // namespace zx::api
