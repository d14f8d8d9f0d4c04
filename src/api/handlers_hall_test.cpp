/*
 * Calls the hall handlers and next_transposition directly, with no server in between. A test
 * builds its own context, puts values into its shared alert, transposition and theme with replace,
 * calls a handler, then checks both the reply and what the context holds afterwards. Replies are
 * parsed when single values matter and compared as raw text when key order matters. Calls within
 * one test build on each other, since the context keeps what earlier calls stored. The tests that
 * need a theme on disk use a temporary folder.
 */
#include "api/handlers_hall.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "bibles/module.h"
#include "core/testing/temp_data_dir.h"
#include "presenter/theme.h"
#include "songs/ccli.h"
#include "songs/library.h"

namespace zx::api {
namespace {

using nlohmann::json;

// With nullopt there is no data folder: handle_theme then skips saving and the sermon line stays
// empty.
BroadcastContext context_in(std::optional<std::filesystem::path> data_dir) {
  StoragePaths paths;
  paths.data_dir = std::move(data_dir);
  return build_http_state(std::nullopt, {}, paths, std::nullopt);
}

// Parsing throws on malformed JSON, which fails the test. The parsed object sorts its keys, so the
// order of a reply can only be checked on reply.body.
json body_of(const http::ApiResponse& reply) { return json::parse(reply.body); }

TEST(NextTransposition, SemitonesWinAndEveryResultStaysWithinAnOctave) {
  // The large rows need the 64-bit sum: 5 + 2147483647 is 2147483652, beyond 32 bits, and must
  // clamp to 12 instead of wrapping to a negative number. The lowest 32-bit value is spelled
  // -2147483647 - 1 because 2147483648 alone does not fit an int. With neither field given, the
  // stored 4 stays 4.
  const struct {
    std::int32_t stored;
    std::optional<std::int32_t> delta, semitones;
    std::int32_t want;
  } cases[] = {
      {12, 1, {}, 12},
      {-12, -1, {}, -12},
      {0, {}, -30, -12},
      {0, 5, 3, 3},
      {5, 2147483647, {}, 12},
      {-5, -2147483647 - 1, {}, -12},
      {4, {}, {}, 4},
      {-3, 2, {}, -1},
      {0, {}, 2147483647, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // TransposeIn is filled by position, delta first and semitones second.
    EXPECT_EQ(next_transposition(c.stored, TransposeIn{c.delta, c.semitones}), c.want);
  }
}

TEST(Hall, TheViewHoldsEveryPartWithTheThemeInItsOwnOrder) {
  auto context = context_in(std::nullopt);
  context.alert.replace("Välkommen");
  context.transpose.replace(-3);
  const auto reply = handle_hall(context);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, http::kJsonContentType);
  // Written by the theme's own writer, so the comparison below checks where the theme sits in the
  // view, not how its fields are written.
  const std::string theme = presenter::write_slide_theme(context.theme.copy());
  EXPECT_EQ(reply.body, R"({"alert":"Välkommen","projector":"/projector","sermon":{"lines":[],"source":"","source_lang":""},)"
                        R"("stage":"/stage","theme":)" + theme + R"(,"transpose":-3})");
  // Sorted keys would put "accent" first; starting with "background" and then "text" shows that
  // the theme keeps its own order inside the sorted view.
  EXPECT_TRUE(theme.starts_with(R"({"background":"#000000","text":)")) << theme;
}

// The hall view's bytes over its members: the alert empty, Swedish and escaped, the transposition
// at both ends, the default theme and one with every member set.
TEST(HallJson, WrittenBytes) {
  // These values go in through replace, past the normalizing in handle_theme, so they must come
  // out exactly as set here.
  presenter::SlideTheme custom;
  custom.background = "#112233";
  custom.text = "#fff";
  custom.accent = "#c9a227";
  custom.font = "sans \"å\"";
  custom.background_image_url = "/media/kors.png";
  custom.background_dim = 255;
  custom.margin_x = 0;
  custom.margin_y = 30;
  custom.text_shadow = 1;
  custom.lines_per_slide = 12;
  custom.wrap_chars = 200;
  // Spelled out by hand, so the writer is held to fixed text and not to its own output.
  const std::string custom_text =
      R"({"background":"#112233","text":"#fff","accent":"#c9a227","font":"sans \"å\"",)"
      R"("background_image_url":"/media/kors.png","background_dim":255,"margin_x":0,"margin_y":30,)"
      R"("text_shadow":1,"lines_per_slide":12,"wrap_chars":200})";
  const std::string default_text = presenter::write_slide_theme(presenter::make_default_theme());
  const struct {
    std::string alert;
    std::int32_t transpose;
    bool custom_theme;
    std::string expected;
  } cases[] = {
      {"", 0, false,
       R"({"alert":"","projector":"/projector","sermon":{"lines":[],"source":"","source_lang":""},)"
       R"("stage":"/stage","theme":)" +
           default_text + R"(,"transpose":0})"},
      {"Välkommen till \"fikat\"\n\\ i församlingshemmet", -12, true,
       R"({"alert":"Välkommen till \"fikat\"\n\\ i församlingshemmet","projector":"/projector",)"
       R"("sermon":{"lines":[],"source":"","source_lang":""},"stage":"/stage","theme":)" +
           custom_text + R"(,"transpose":-12})"},
      {"Bil ABC 123 blockerar utfarten", 12, false,
       R"({"alert":"Bil ABC 123 blockerar utfarten","projector":"/projector",)"
       R"("sermon":{"lines":[],"source":"","source_lang":""},"stage":"/stage","theme":)" +
           default_text + R"(,"transpose":12})"},
  };
  auto context = context_in(std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert);
    context.alert.replace(c.alert);
    context.transpose.replace(c.transpose);
    // Each row sets the theme again, since the context would otherwise carry the custom one from
    // the second row into the third.
    context.theme.replace(c.custom_theme ? custom : presenter::make_default_theme());
    EXPECT_EQ(handle_hall(context).body, c.expected);
  }
  EXPECT_EQ(write_slide_theme(custom), custom_text);
}

// The stored value runs through the whole test: 5 stays 5 for the two empty bodies, 5 + 2147483647
// clamps to 12, and -1 gives 11.
TEST(Hall, TransposeReadsItsBodyAndAnswersTheHall) {
  auto context = context_in(std::nullopt);
  context.transpose.replace(5);
  EXPECT_EQ(body_of(handle_transpose(context, ""))["transpose"], 5);
  EXPECT_EQ(body_of(handle_transpose(context, "{}"))["transpose"], 5);
  EXPECT_EQ(body_of(handle_transpose(context, R"({"delta": 2147483647})"))["transpose"], 12);
  EXPECT_EQ(body_of(handle_transpose(context, R"({"delta": -1})"))["transpose"], 11);
  // The first number is one above the largest 32-bit value. All of these are refused before the
  // stored value is locked, so 11 must still be there at the end.
  for (const std::string_view bad : {R"({"delta": 2147483648})", R"({"delta": 1.5})", R"({"delta": "1"})", "[1,2,3]", "{"}) {
    SCOPED_TRACE(bad);
    const auto reply = handle_transpose(context, bad);
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(body_of(reply)["error"].get<std::string>().empty());
  }
  EXPECT_EQ(context.transpose.copy(), 11);
}

// A step beyond the octave is not taken, and the answer says so.
TEST(Hall, TransposeNamesAStepItDidNotTake) {
  auto context = context_in(std::nullopt);
  context.transpose.replace(12);
  auto body = body_of(handle_transpose(context, R"({"delta": 1})"));
  EXPECT_EQ(body["transpose"], 12);
  EXPECT_EQ(body["adjusted"], json::array({"transponering 13 sparades som 12 (-12 till 12)"}));
  // The note gives the value asked for, -40, and the stored value becomes -12, from which the next
  // step starts.
  body = body_of(handle_transpose(context, R"({"semitones": -40})"));
  EXPECT_EQ(body["adjusted"], json::array({"transponering -40 sparades som -12 (-12 till 12)"}));
  // -12 + 1 is -11, inside the range, so wanted and stored agree and no note is made.
  body = body_of(handle_transpose(context, R"({"delta": 1})"));
  EXPECT_EQ(body["transpose"], -11);
  EXPECT_FALSE(body.contains("adjusted"));
}

TEST(Hall, AlertsAreCleanedAndClearedByAnEmptyText) {
  auto context = context_in(std::nullopt);
  // Outer spaces, the "<" and the line feed are dropped, while ">" stays.
  EXPECT_EQ(body_of(handle_alert(context, R"({"text":"  Bil <ABC 123>\nflytta  "})"))["alert"], "Bil ABC 123>flytta");
  std::string long_text(200, 'a');
  long_text[3] = '<';
  long_text[10] = '\n';
  // Of 200 characters two are dropped, leaving 198, which are then cut to 180.
  EXPECT_EQ(body_of(handle_alert(context, json{{"text", long_text}}.dump()))["alert"].get<std::string>().size(), 180u);
  // 180 times "å" is 360 bytes in UTF-8 and must survive whole: the limit counts characters, not
  // bytes.
  std::string wide;
  for (int i = 0; i < 180; ++i) wide += "å";
  EXPECT_EQ(body_of(handle_alert(context, R"({"text":")" + wide + "\"}"))["alert"], wide);
  for (const std::string_view clear : {"", "{}", R"({"text":null})"}) {
    // Set anew for each body, so that each one has something to clear.
    context.alert.replace("x");
    EXPECT_EQ(body_of(handle_alert(context, clear))["alert"], "") << clear;
  }
  context.alert.replace("kvar");
  EXPECT_EQ(handle_alert(context, R"({"text":5})").status, 400);
  EXPECT_EQ(context.alert.copy(), "kvar");
}

TEST(Hall, AThemeIsCleanedSavedAndThenShared) {
  zx::testing::TempDataDir dir;
  auto context = context_in(dir.path() / "data");
  const auto reply = handle_theme(context, R"({"background":"red","text":"#102030","accent":"#fff","font":"sans",)"
                                           R"("background_image_url":"/media/a'b.png","wrap_chars":5})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto theme = context.theme.copy();
  // "red" is not kept as a colour and becomes black; the picture name with an apostrophe becomes
  // no picture, and 5 wrap characters are raised to 16.
  EXPECT_EQ(theme.background, "#000000");
  EXPECT_EQ(theme.text, "#102030");
  EXPECT_EQ(theme.font, "sans");
  EXPECT_EQ(theme.background_image_url, "");
  EXPECT_EQ(theme.wrap_chars, 16);
  // The file on disk and the shared theme must be the same after a successful post.
  EXPECT_EQ(presenter::load_theme(dir.path() / "data"), theme);
  EXPECT_EQ(body_of(reply)["theme"]["text"], "#102030");

  // The third body lacks the text, accent and font. A refusal returns before saving and sharing,
  // so the earlier theme remains.
  for (const std::string_view bad : {"", "{}", R"({"background":"#000"})", "nej"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(handle_theme(context, bad).status, 400);
  }
  EXPECT_EQ(context.theme.copy(), theme);
}

TEST(Hall, AThemeThatCannotBeSavedLeavesEverythingAsItWas) {
  zx::testing::TempDataDir dir;
  // A plain file stands where a folder is needed, so nothing can be written below it. The handler
  // saves before it replaces the shared theme, which is why the failure leaves that theme
  // untouched.
  const auto blocker = dir.write("fil", "inte en mapp");
  auto context = context_in(blocker / "data");
  const auto before = context.theme.copy();
  const auto reply = handle_theme(context, R"({"background":"#112233","text":"#fff","accent":"#fff","font":"serif"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_FALSE(body_of(reply)["error"].get<std::string>().empty());
  EXPECT_EQ(context.theme.copy(), before);
}

TEST(Hall, WithoutADataFolderTheThemeChangesForTheRunningProgramOnly) {
  auto context = context_in(std::nullopt);
  const auto reply = handle_theme(context, R"({"background":"#112233","text":"#fff","accent":"#fff","font":"serif"})");
  EXPECT_EQ(reply.status, 200);
  // Asks the hall again instead of reading the post's own reply, to show that the shared theme
  // changed.
  EXPECT_EQ(body_of(handle_hall(context))["theme"]["background"], "#112233");
}

}  // namespace
}  // namespace zx::api

namespace zx::api {
namespace {

// Numbers are clamped, never refused, and every value kept otherwise than asked is named in the
// answer; a theme kept as asked answers without "adjusted".
TEST(Hall, AThemeNamesEveryValueItKeptOtherwiseThanAsked) {
  zx::testing::TempDataDir dir;
  auto context = context_in(dir.path() / "data");
  // Left without its closing brace; each row's tail adds the last fields and closes the object.
  const std::string base = R"({"background":"#aa0000","text":"#ffffff","accent":"#c9a227","font":"serif",)";
  // Notes follow the theme's field order, not the posted one: "dämpning" comes before "skugga"
  // although text_shadow is posted first. They quote the number as posted, so 1e9 appears as
  // 1000000000 even though it is clamped to 255 before the theme is read and ends as 12.
  const struct {
    std::string_view name;
    std::string tail;
    std::vector<std::string> adjusted;
  } cases[] = {
      {"as asked", R"("text_shadow":12})", {}},
      {"below its type", R"("text_shadow":-5,"background_dim":-300})",
       {"dämpning -300 sparades som 0", "skugga -5 sparades som 0"}},
      {"beyond its type and range", R"("lines_per_slide":1e9,"margin_x":31,"wrap_chars":5})",
       {"marginal sida 31 sparades som 30", "rader per slide 1000000000 sparades som 12", "radbrytning 5 sparades som 16"}},
      {"a fraction", R"("margin_y":7.6})", {"marginal topp 7.6 sparades som 8"}},
      {"a picture outside the media folder", R"("background_image_url":"kors.png"})",
       {"bakgrundsbild kors.png sparades som ingen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = handle_theme(context, base + c.tail);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto body = body_of(reply);
    if (c.adjusted.empty()) {
      EXPECT_FALSE(body.contains("adjusted")) << reply.body;
    } else {
      EXPECT_EQ(body["adjusted"], json(c.adjusted));
    }
    // Both prefixes are 11 characters long. "adjusted" sorts before "alert", so it must open the
    // reply whenever there are notes.
    EXPECT_EQ(reply.body.substr(0, 1 + 10), c.adjusted.empty() ? R"({"alert":"")" : R"({"adjusted")");
  }
  EXPECT_EQ(context.theme.copy().background, "#aa0000");
}

}  // namespace
}  // namespace zx::api
