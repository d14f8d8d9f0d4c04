/*
 * Checks the start-up and console texts against exact expected strings, from values filled in by
 * hand; no server, OBS connection or console runs. The address and OBS cases are tables whose rows
 * go through the same expectations. The address block is compared once as a whole, which fixes the
 * order of its lines, and then by single lines for the other options. The console printout is
 * followed from a plain slide to a blanked one and to parallel columns.
 */
#include "app/runner/live_status.h"

#include <gtest/gtest.h>

#include "obs/obs_state.h"
#include "presenter/snapshot.h"

namespace zx::app::runner {
namespace {

// Runs each bind text through the three address functions, since they must agree on what a
// wildcard or a bracketed address is.
TEST(LiveAddress, BindTexts) {
  const struct {
    std::string_view bind;
    bool wildcard;
    std::string_view listen;  // port 4316
    std::string_view host;
  } cases[] = {
      {"0.0.0.0", true, "0.0.0.0:4316", "127.0.0.1"},
      {"::", true, "[::]:4316", "127.0.0.1"},
      {"[::]", true, "[::]:4316", "127.0.0.1"},
      {"127.0.0.1", false, "127.0.0.1:4316", "127.0.0.1"},
      {"::1", false, "[::1]:4316", "::1"},
      {"[::1]", false, "[::1]:4316", "::1"},
      {"fe80::1%eth0", false, "fe80::1%eth0:4316", "fe80::1%eth0"},
      {"localhost", false, "localhost:4316", "localhost"},
      {" 0.0.0.0", false, " 0.0.0.0:4316", " 0.0.0.0"},
      {"[[x]]", false, "[[x]]:4316", "x"},
  };
  for (const auto& c : cases) {
    // The bind text is added to a failure's message, since the rows share these lines.
    EXPECT_EQ(is_wildcard_bind(c.bind), c.wildcard) << c.bind;
    EXPECT_EQ(format_listen_address(c.bind, 4316), c.listen) << c.bind;
    EXPECT_EQ(display_host(c.bind), c.host) << c.bind;
  }
}

TEST(LiveStatus, LabelsArePaddedToNineteenCharacters) {
  EXPECT_EQ(status_line("data:", "/d"), "data:              /d\n");
  // Labels with å, ä and ö show that characters are counted: "översättning:" is 13 characters and
  // 15 bytes, and gets six spaces.
  EXPECT_EQ(status_line("sångbibliotek:", "3 sånger"), "sångbibliotek:     3 sånger\n");
  EXPECT_EQ(status_line("översättning:", "x"), "översättning:      x\n");
  // The label has 23 characters, past the width, so neither padding nor a separating space is
  // added.
  EXPECT_EQ(status_line("a-label-longer-than-19:", "v"), "a-label-longer-than-19:v\n");
}

TEST(LiveStatus, OBSLineByMode) {
  using obs::ObsMode;
  using obs::ObsStatus;
  // Port and scene are the same for every row, so the rows differ just in mode, host, connection
  // and following.
  const auto status = [](ObsMode mode, std::optional<std::string> host, bool connected, bool follow) {
    ObsStatus s;
    s.mode = mode;
    s.host = std::move(host);
    s.port = 4456;
    s.connected = connected;
    s.follow_scenes = follow;
    s.scene = "Bibel";
    return s;
  };
  // A live status without a host shows the loopback. The demo row passes a host and a false follow
  // flag, and its line shows neither: it names the scene and that it follows. The off row shows
  // the advice whatever the other values are.
  const struct {
    ObsStatus status;
    std::string_view line;
  } cases[] = {
      {status(ObsMode::Live, "192.168.1.20", false, true), "obs:               192.168.1.20:4456 · ansluter… · följer scener\n"},
      {status(ObsMode::Live, "192.168.1.20", true, false), "obs:               192.168.1.20:4456 · kopplad\n"},
      {status(ObsMode::Live, std::nullopt, true, true), "obs:               127.0.0.1:4456 · kopplad · följer scener\n"},
      {status(ObsMode::Demo, "demo", true, false), "obs:               demo · följer scener · Bibel\n"},
      {status(ObsMode::Off, std::nullopt, false, true), "obs:               (ingen — --obs demo eller --obs 127.0.0.1)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(obs_status_line(c.status), c.line);
}

TEST(AddressBlock, ConsoleOnAWildcardWithoutToken) {
  AddressBlock block;
  block.bind = "0.0.0.0";
  block.port = 4316;
  block.token = "abc";
  block.console = true;
  const auto text = address_block_text(block);
  EXPECT_EQ(text,
            "Live-översättning:  http://127.0.0.1:4316/overlay/live?lang=fa  (fa, ar, es, eller sv,fa)\n"
            "operatörstoken:    abc\n"
            "                   inloggning: http://127.0.0.1:4316/login?token=… (tokenen visas bara här, aldrig i "
            "diagnos.txt)\n"
            "VARNING: servern lyssnar på 0.0.0.0 (hela nätverket) utan --require-token. Alla på nätet kan styra "
            "gudstjänsten. Starta med --require-token, eller --bind 127.0.0.1 om bara den här datorn ska nå den.\n"
            "Slides i webbläsare: http://127.0.0.1:4316/overlay\n"
            "Lower Thirds-vy:    http://127.0.0.1:4316/overlay/lower-third\n"
            "Projektor (HDMI 2): http://127.0.0.1:4316/projector\n"
            "Stage (lovsång):    http://127.0.0.1:4316/stage\n"
            "TV i rummen:        http://127.0.0.1:4316/tv?room=fika (lekrum, foaje)\n"
            "Mobilkamera:        http://127.0.0.1:4316/camera?slot=2 (eller 3)\n"
            "Operatör:           http://127.0.0.1:4316/control\n"
            "Predikan QR:        http://127.0.0.1:4316/install\n"
            "operatörs-UI:       inbyggd i programmet (alla flikar)\n"
            "State JSON:         http://127.0.0.1:4316/api/state\n"
            "CCLI-rapport:       http://127.0.0.1:4316/api/ccli/report.csv\n"
            "SRT:                http://127.0.0.1:4316/api/captions.srt\n"
            "tangenter: n nästa · p föregående · b blank · l live · q avsluta · siffra = slide\n");
}

// The opposite choices to the test above: token required, the program's own window as operator, an
// interface folder and no console.
TEST(AddressBlock, TokenLineAndWindowForm) {
  AddressBlock block;
  block.bind = "::";
  block.port = 80;
  block.token = "t";
  block.require_token = true;
  block.window_operator = true;
  block.ui_dir = "/srv/ui";
  const auto text = address_block_text(block);
  // The line names only the ways the server takes: a token in the query counts for the live
  // translation routes alone.
  EXPECT_NE(text.find("--require-token:   alla skrivande anrop kräver tokenen (Authorization: Bearer eller kaka; "
                      "?token= bara för /api/live/…)\n"),
            std::string::npos);
  // The bind is still a wildcard here; the required token alone takes the warning away.
  EXPECT_EQ(text.find("VARNING"), std::string::npos);
  EXPECT_NE(text.find(window_operator_line()), std::string::npos);
  EXPECT_TRUE(window_operator_line().ends_with(" (inte webbläsare)\n"));
  EXPECT_NE(text.find("operatörs-UI:       /srv/ui\n"), std::string::npos);
  // The console flag is false by default, so neither its addresses nor its keys are printed.
  EXPECT_EQ(text.find("State JSON"), std::string::npos);
  EXPECT_EQ(text.find("tangenter"), std::string::npos);

  // With a loopback bind and no required token, neither the token line nor the warning has a
  // reason to appear.
  block.require_token = false;
  block.bind = "127.0.0.1";
  EXPECT_EQ(address_block_text(block).find("VARNING"), std::string::npos);
  EXPECT_EQ(address_block_text(block).find("--require-token:"), std::string::npos);
}

TEST(ConsoleSlideText, HeaderLinesTranslationsAndColumns) {
  presenter::PresenterSnapshot s;
  s.index = 2;
  s.total = 5;
  s.title = "Psalm 23";
  s.label = "v1";
  s.obs_scene = "Sång";
  s.lines = {"Herren är min herde", "mig skall intet fattas"};
  s.translated = {"The Lord is my shepherd"};
  EXPECT_EQ(console_slide_text(s),
            "[2/5] Psalm 23 · v1  (OBS: Sång)\n"
            "  Herren är min herde\n"
            "  mig skall intet fattas\n"
            "    The Lord is my shepherd\n");
  // The same snapshot, now blanked: the header gains its mark, and the lines and the translation
  // are gone.
  s.blank = true;
  EXPECT_EQ(console_slide_text(s), "[2/5] Psalm 23 · v1  (OBS: Sång) BLANK\n");

  // Columns without lines of their own: the columns alone make up the printout.
  presenter::PresenterSnapshot p;
  p.index = 1;
  p.total = 1;
  p.title = "Joh 3:16";
  p.obs_scene = "Bibel";
  p.columns = {{"SFB", {"Ty så älskade Gud världen"}, std::nullopt},
               {"KJV", {"For God so loved", "the world"}, std::nullopt}};
  EXPECT_EQ(render_parallel_columns(p), "SFB\nTy så älskade Gud världen\n\nKJV\nFor God so loved\nthe world");
  const std::string shown =
      "[1/1] Joh 3:16  (OBS: Bibel)\n  SFB\n  Ty så älskade Gud världen\n\n  KJV\n  For God so loved\n  the world\n";
  EXPECT_EQ(console_slide_text(p), shown);
  // A parallel bible slide's lines are the columns' text: printed once, every line indented.
  p.lines = {"SFB", "Ty så älskade Gud världen", "", "KJV", "For God so loved", "the world"};
  EXPECT_EQ(console_slide_text(p), shown);
  // Lines that differ from the columns are printed too, ahead of them.
  p.lines = {"Annan text"};
  // The expected text reuses the column part of the earlier printout, everything after its first
  // line feed.
  EXPECT_EQ(console_slide_text(p), "[1/1] Joh 3:16  (OBS: Bibel)\n  Annan text\n" + shown.substr(shown.find('\n') + 1));
  // With one column left there is nothing to set side by side, so the text is empty.
  p.columns.pop_back();
  EXPECT_EQ(render_parallel_columns(p), "");
}

}  // namespace
}  // namespace zx::app::runner
