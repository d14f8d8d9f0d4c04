#include "app/window/control_frame.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTreeView>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/window/background_requests.h"
#include "app/window/commands.h"
#include "app/window/control_ids.h"
#include "app/window/control_window.h"
#include "app/window/device_commands.h"
#include "app/window/module/window_module.h"
#include "app/window/offscreen_application.h"
#include "app/window/qt_text.h"
#include "app/window/reply_views.h"
#include "app/window/settings_forms.h"
#include "app/window/tab_refresh.h"
#include "app/window/theme.h"
#include "core/child_process.h"
#include "core/platform.h"
#include "core/result.h"
#include "core/testing/deadline.h"
#include "core/testing/http_client_peer.h"
#include "core/testing/live_process.h"
#include "core/testing/run_program.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"
#include "video/test_support.h"

namespace zx::window {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::EndsWith;
using ::testing::StartsWith;
using zx::testing::TempDataDir;

// Lets the event loop run until every request in line (commands, slide keys, reads) has been shown.
void pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  zx::testing::Deadline deadline(std::chrono::seconds(60));
  while (requests_in_line_on_way() > 0 && !deadline.passed()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

constexpr const char* kToken = "fonster-test-token-0123456789";

// The real live side on loopback, with a service of three slides and its own data folder.
class LiveWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_live({}); }
  // The live side, with `extra_env` added to its environment.
  static void start_live(const std::vector<std::pair<std::string, std::string>>& extra_env) {
    offscreen_application();
    home_ = new TempDataDir();
    const auto service = home_->path() / "gudstjanst.json";
    std::ofstream(service) << R"({"format":"zintrax.service.v1","title":"Söndag","items":[
      {"id":"c1","plugin":"custom","title":"Välkommen","notes":null,"slides":[
        {"kind":"custom","title":"Välkommen","body":["rad ett"]},
        {"kind":"custom","title":"Välkommen","body":["rad två"]},
        {"kind":"custom","title":"Välkommen","body":["rad tre"]}]}]})";
    zx::testing::LiveProcessOptions options;
    options.env = {{"HOME", home_->path().string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"LANG", "C.UTF-8"},
                   {"ZINTRA_OPERATOR_TOKEN", kToken}};
    for (const auto& [name, value] : extra_env) options.env[name] = value;
    options.cwd = home_->path();
    live_ = zx::testing::start_zintrax_live(
                {"live", "--port", "0", "--bind", "127.0.0.1", "--data", (home_->path() / "data").string(),
                 service.string()},
                options)
                .release();
    ASSERT_TRUE(live_->wait_until_serving()) << live_->err();
    port_ = *live_->port();
  }
  static void TearDownTestSuite() {
    // A live side that never started (no ZX_BUILD_DIR, say) leaves nothing to stop.
    if (live_ != nullptr) live_->stop();
    delete live_;
    delete home_;
    live_ = nullptr;
    home_ = nullptr;
  }

  void SetUp() override {
    ControlEndpoint api;
    api.port = port_;
    // The window carries the operator token as window mode hands it over.
    api.token = kToken;
    window_ = std::make_unique<ControlWindow>(api);
    window_->state().download_folder = files_.path();
    window_->state().file_dialog = [this](const std::string& title, const std::string&) {
      dialogs_.push_back(title);
      return std::optional<std::string>();
    };
    window_->state().confirm_dialog = [this](const std::string&, const std::string& text) {
      confirmations_.push_back(text);
      return confirm_answer_;
    };
    window_->state().open_target = [this](const std::string& target) {
      opened_.push_back(target);
      return std::optional<std::string>();
    };
    window_->show();
    QApplication::setActiveWindow(window_.get());
    pump();
    // Every test starts on the first slide.
    ASSERT_TRUE(control_json(window_->state().api, "POST", "/api/goto?n=1", "{}"));
    on_command(window_->state(), kRefreshButton);
    pump();
  }
  void TearDown() override { window_.reset(); }

  ControlWindowState& state() { return window_->state(); }
  // What a control shows once every request in line has been shown.
  std::string text(std::int32_t id) {
    pump();
    return get_control_text(state(), id);
  }
  void set(std::int32_t id, std::string_view value) { set_control_text(state(), id, value); }
  // A press, and the wait for a background request it started.
  void click(std::int32_t id) {
    press(id);
    wait_for_background();
  }
  void press(std::int32_t id) { QTest::mouseClick(window_->control(id), Qt::LeftButton); }
  void key(std::int32_t focus_id, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = window_->control(focus_id);
    target->setFocus();
    QTest::keyClick(target, key, modifiers);
    pump();
  }
  void show_tab(int tab) {
    select_row(state(), kTabList, tab);
    pump();
  }
  // Tab from the tab list until `id` has the focus, as an operator without a mouse reaches it.
  void tab_to(std::int32_t id) {
    QWidget* target = window_->control(id);
    window_->control(kTabList)->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 300 && QApplication::focusWidget() != target; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), target) << "control " << id << " is never reached";
  }
  // A key to whatever has the focus, and the wait for what it started.
  void press_key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    wait_for_background();
    pump();
  }
  // Text typed into the focused edit over what it held.
  void type_over(std::string_view typed) {
    QWidget* edit = QApplication::focusWidget();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    for (const QChar typed_char : QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size()))) {
      // A letter outside ASCII ("ä") as a keyboard layout that has it sends it.
      if (typed_char.unicode() < 0x80) {
        QTest::keyClick(edit, typed_char.toLatin1());
      } else {
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(typed_char), Qt::NoModifier);
      }
    }
  }
  // Ctrl+Page Down until the tab is shown.
  void key_to_tab(unsigned tab) {
    for (int i = 0; i < kTabCount && state().current_tab != tab; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
      pump();
    }
    ASSERT_EQ(state().current_tab, tab);
  }
  int tab_row() { return qobject_cast<QListWidget*>(window_->control(kTabList))->currentRow(); }
  QSlider* fader() { return qobject_cast<QSlider*>(window_->control(kGainFader)); }
  // Lets the event loop run until a background request has shown its result.
  void wait_for_background() {
    zx::testing::Deadline deadline(std::chrono::seconds(60));
    while ((state().request_running() || requests_in_line_on_way() > 0) && !deadline.passed()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_FALSE(state().request_running());
  }
  // A press, and the wait until only `left` background requests run.
  void click_and_wait_for(std::int32_t id, std::size_t left) {
    press(id);
    zx::testing::Deadline deadline(std::chrono::seconds(60));
    while (state().running.size() > left && !deadline.passed()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(state().running.size(), left);
  }
  nlohmann::json api_get(std::string_view path) {
    auto reply = control_json(state().api, "GET", path);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : nlohmann::json();
  }
  // The slide number in the service header ("Söndag  2/3  LIVE  Välkommen").
  int slide() {
    std::smatch match;
    const std::string header = text(kServiceHeaderLabel);
    if (!std::regex_search(header, match, std::regex("  ([0-9]+)/3  "))) return -1;
    return std::stoi(match[1]);
  }

  static TempDataDir* home_;
  static zx::testing::LiveProcess* live_;
  static std::uint16_t port_;
  TempDataDir files_;
  std::unique_ptr<ControlWindow> window_;
  std::vector<std::string> dialogs_;
  std::vector<std::string> confirmations_;
  bool confirm_answer_ = true;
  std::vector<std::string> opened_;
};
TempDataDir* LiveWindow::home_ = nullptr;
zx::testing::LiveProcess* LiveWindow::live_ = nullptr;
std::uint16_t LiveWindow::port_ = 0;

TEST_F(LiveWindow, TheFrameHoldsEveryControlInItsPlace) {
  ASSERT_EQ(state().controls.size(), 186u);
  EXPECT_EQ(window_->size(), QSize(1480, 980));
  EXPECT_EQ(window_->font().pixelSize(), 16);
  for (const auto& control : state().controls) {
    EXPECT_EQ(control.widget->isVisible(), control.tab == 0 || control.tab == kEveryTab) << control.id;
  }
  // Lookups find the first control with an id.
  EXPECT_TRUE(qobject_cast<QLineEdit*>(window_->control(kDeckLinkInputEdit)));
  EXPECT_EQ(text(kDeckLinkInputEdit), "DeckLink Mini Recorder");
  EXPECT_EQ(text(kMixerDemoButton), "Demo");
  EXPECT_EQ(qobject_cast<QLineEdit*>(window_->control(kApiKeyEdit))->echoMode(), QLineEdit::Password);
  set(kDeckLinkInputEdit, "SDI in");
  EXPECT_EQ(text(kDeckLinkInputEdit), "SDI in");
  auto* tabs = qobject_cast<QListWidget*>(window_->control(kTabList));
  ASSERT_EQ(tabs->count(), 12);
  EXPECT_EQ(tabs->item(11)->text(), "Backup");
  EXPECT_EQ(tabs->currentRow(), 0);

  // The status label, the refresh button and the tab list follow the window's size; the tabs'
  // controls keep their table places unless the window is too small for them.
  const auto geometry = [&](std::int32_t id) { return window_->control(id)->geometry(); };
  window_->layout_controls(1480, 980);
  const QRect status = geometry(kStatusLabel);
  window_->layout_controls(399, 500);
  window_->layout_controls(500, 199);
  EXPECT_EQ(geometry(kStatusLabel), status);
  window_->layout_controls(540, 700);
  EXPECT_EQ(geometry(kStatusLabel), QRect(190, 650, 200, 46));
  window_->layout_controls(541, 700);
  EXPECT_EQ(geometry(kStatusLabel), QRect(190, 650, 201, 46));
  EXPECT_EQ(geometry(kRefreshButton), QRect(409, 656, 120, 28));
  EXPECT_EQ(geometry(kTabList), QRect(8, 8, 170, 640));
  // 541 wide: 343 of the 1110 pixels the widest tab needs right of the tab list.
  EXPECT_EQ(geometry(kRunningOrderList), QRect(190, 72, 130, 360));
  window_->layout_controls(1480, 980);
  EXPECT_EQ(geometry(kRunningOrderList), QRect(190, 72, 420, 360));
}

TEST_F(LiveWindow, TheServiceTabShowsTheRunningOrder) {
  EXPECT_EQ(slide(), 1);
  EXPECT_THAT(text(kServiceHeaderLabel), StartsWith("Söndag  1/3  LIVE  Välkommen"));
  EXPECT_EQ(text(kLiveText), "rad ett");
  EXPECT_THAT(text(kPreviewText), HasSubstr("rad två"));
  auto* order = qobject_cast<QListWidget*>(window_->control(kRunningOrderList));
  ASSERT_EQ(order->count(), 3);
  // The live slide's row is marked.
  EXPECT_EQ(order->item(0)->text(), "▶ 1. Välkommen");
  EXPECT_EQ(order->item(1)->text(), "2. Välkommen");
  EXPECT_EQ(order->currentRow(), -1);
}

TEST_F(LiveWindow, TheServiceTabKeysStepThroughTheService) {
  key(kTabList, Qt::Key_Space);
  EXPECT_EQ(slide(), 2);
  EXPECT_EQ(text(kStatusLabel), "klart");
  key(kRefreshButton, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(slide(), 3);
  key(kRunningOrderList, Qt::Key_Up);  // the running order's own row does not move, and nothing is chosen
  EXPECT_EQ(slide(), 2);
  EXPECT_EQ(qobject_cast<QListWidget*>(window_->control(kRunningOrderList))->currentRow(), 2);
  EXPECT_TRUE(qobject_cast<QListWidget*>(window_->control(kRunningOrderList))->selectedItems().isEmpty());
  key(kTabList, Qt::Key_P);
  EXPECT_EQ(slide(), 1);
  // Auto-repeat runs the command again.
  QWidget* tabs = window_->control(kTabList);
  QTest::sendKeyEvent(QTest::Press, tabs, Qt::Key_Right, QString(), Qt::NoModifier);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(tabs, &repeat);
  EXPECT_EQ(slide(), 3);
  EXPECT_EQ(api_get("/api/state").value("index", 0), 3);

  // In an edit the keys type.
  key(kTitleEdit, Qt::Key_N);
  EXPECT_EQ(text(kTitleEdit), "n");
  EXPECT_EQ(slide(), 3);
  key(kLiveText, Qt::Key_Left);
  EXPECT_EQ(slide(), 3);

  key(kTabList, Qt::Key_B);
  EXPECT_THAT(text(kServiceHeaderLabel), HasSubstr("BLANK"));
  key(kTabList, Qt::Key_L);
  EXPECT_THAT(text(kServiceHeaderLabel), HasSubstr("LIVE"));

  // On another tab the keys do what the control does.
  show_tab(kLibraryTab);
  key(kTabList, Qt::Key_Space);
  EXPECT_EQ(api_get("/api/state").value("index", 0), 3);
}

TEST_F(LiveWindow, GoingToARowNeedsASelection) {
  click(kGotoButton);
  EXPECT_EQ(text(kStatusLabel), "välj en rad");
  select_row(state(), kRunningOrderList, 2);
  click(kGotoButton);
  EXPECT_EQ(slide(), 3);
  auto* order = qobject_cast<QListWidget*>(window_->control(kRunningOrderList));
  select_row(state(), kRunningOrderList, 1);
  Q_EMIT order->itemDoubleClicked(order->item(1));
  EXPECT_EQ(slide(), 2);
  // A double click on the song or media hits does nothing.
  Q_EMIT qobject_cast<QListWidget*>(window_->control(kSongList))->itemDoubleClicked(nullptr);
  EXPECT_EQ(slide(), 2);
  // A label, an edit or a list id does nothing.
  for (const int id : {15, 22, 309, 1, 2, 999, -5}) on_command(state(), id);
  EXPECT_EQ(slide(), 2);
}

TEST_F(LiveWindow, EveryTabRefreshesFromTheApi) {
  show_tab(kLibraryTab);
  EXPECT_FALSE(window_->control(kNextButton)->isVisible());
  EXPECT_TRUE(window_->control(kSongSearchEdit)->isVisible());
  EXPECT_THAT(text(kLibraryText), StartsWith("Inget sångbibliotek ännu (0 sånger). Databas: "));
  EXPECT_EQ(text(kStatusLabel), "Inget sångbibliotek. Öppna Bibliotek och klicka Importera Zintra.");
  show_tab(kBibleTab);
  EXPECT_EQ(text(kBibleListText), "Ingen bibel ännu. Importera en bibelfil nedan.\n");
  show_tab(kMixerTab);
  EXPECT_TRUE(state().mixer_ready);
  EXPECT_THAT(text(kMixerText), HasSubstr("\nkanal "));
  auto* fader = qobject_cast<QSlider*>(window_->control(kGainFader));
  EXPECT_LE(fader->minimum(), fader->value());
  EXPECT_GE(fader->maximum(), fader->value());
  show_tab(kStreamTab);
  EXPECT_THAT(text(kStreamText), StartsWith("Bildmixer (1x SDI + 2x mobiler + X32)\nYouTube-nyckel"));
  EXPECT_EQ(text(kDeckLinkInputEdit), api_get("/api/hardware").value("decklink_input", ""));
  show_tab(kCcliTab);
  EXPECT_THAT(text(kCcliText), StartsWith("licens "));
  show_tab(kHallTab);
  EXPECT_THAT(text(kHallText), StartsWith("transponering 0 halvtoner"));
  EXPECT_TRUE(state().opened_forms.contains(kSaveThemeButton));
  show_tab(kBackupTab);
  EXPECT_EQ(text(kBackupFileEdit), (files_.path() / "voved-backup.zinxbak").string());
  set(kBackupFileEdit, "  egen.zinxbak ");
  on_command(state(), kRefreshButton);
  EXPECT_EQ(text(kBackupFileEdit), "  egen.zinxbak ");
  EXPECT_EQ(state().current_tab, 11u);
}

TEST_F(LiveWindow, ServiceTabCommandsReachTheServer) {
  set(kTitleEdit, "Högmässa & dop");
  click(kSetTitleButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_THAT(text(kServiceHeaderLabel), StartsWith("Högmässa & dop  "));
  click(kLiveButton);
  EXPECT_EQ(text(kStatusLabel), "klart");

  // Files: a folder or a missing file opens the dialog; a cancelled dialog sends nothing.
  set(kPackageFileEdit, files_.path().string());
  click(kOpenPackageButton);
  EXPECT_EQ(text(kStatusLabel), "ingen fil vald");
  set(kSubtitleFileEdit, (files_.path() / "saknas.srt").string());
  click(kAddSubtitleButton);
  EXPECT_EQ(text(kStatusLabel), "ingen fil vald");
  EXPECT_EQ(dialogs_, (std::vector<std::string>{"Öppna gudstjänstpaket", "Välj undertext"}));

  click(kOpenProjectorButton);
  click(kOpenCameraButton);
  EXPECT_EQ(opened_, (std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port_) + "/projector",
                                                "http://127.0.0.1:" + std::to_string(port_) + "/camera"}));

  // The service package is saved and opened again.
  click(kSavePackageButton);
  EXPECT_THAT(text(kStatusLabel), StartsWith("sparade " + files_.path().string() + "/"));
  const std::string saved = text(kStatusLabel).substr(8);
  ASSERT_TRUE(fs::is_regular_file(saved)) << saved;
  set(kPackageFileEdit, "  " + saved + " ");
  click(kOpenPackageButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_EQ(qobject_cast<QListWidget*>(window_->control(kRunningOrderList))->count(), 3);
}

TEST_F(LiveWindow, LibraryCommandsWriteAndFindSongs) {
  show_tab(kLibraryTab);
  click(kOpenSongButton);
  EXPECT_EQ(text(kStatusLabel), "välj en sång");
  set(kSongTitleEdit, "Härlig är jorden");
  set(kSongAuthorEdit, "B. S. Ingemann");
  set(kSongCcliEdit, "");
  std::string lyrics = "Vers 1\n";
  for (int i = 0; i < 1000; ++i) lyrics += "rad nummer " + std::to_string(i) + "\n";
  // An edit is read whole, never cut at a fixed buffer.
  set(kSongLyricsEdit, lyrics);
  EXPECT_EQ(text(kSongLyricsEdit), lyrics);
  EXPECT_GT(lyrics.size(), 8191u);
  set(kSongLyricsEdit, "Vers 1\nHärlig är jorden");
  click(kSaveSongButton);
  EXPECT_EQ(text(kStatusLabel), "sången sparad");
  // The header counts the new song at once, without the tab being entered again.
  const auto library = api_get("/api/library");
  EXPECT_EQ(text(kLibraryText),
            format_library_header(json_u64(library, "song_count"), json_string_field(library, "library_path")));
  EXPECT_THAT(text(kLibraryText), Not(HasSubstr("0 sånger")));
  const auto created = state().editing_song_id;
  EXPECT_GE(created, 1);
  set(kSongTitleEdit, "Härlig är jorden (ny)");
  click(kSaveSongButton);
  EXPECT_EQ(text(kStatusLabel), "sången sparad");
  EXPECT_EQ(state().editing_song_id, created);

  set(kSongSearchEdit, "härlig");
  click(kSearchSongsButton);
  EXPECT_EQ(text(kStatusLabel), "1 sång");
  select_row(state(), kSongList, 0);
  click(kNewSongButton);
  EXPECT_EQ(text(kSongTitleEdit), "");
  EXPECT_EQ(state().editing_song_id, 0);
  click(kOpenSongButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_EQ(text(kSongTitleEdit), "Härlig är jorden (ny)");
  EXPECT_EQ(state().editing_song_id, created);
  EXPECT_THAT(text(kSongLyricsEdit), HasSubstr("Härlig är jorden"));

  click(kAddSongButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_THAT(text(kServiceHeaderLabel), Not(HasSubstr("/3  ")));

  click(kAddMediaButton);
  EXPECT_EQ(text(kStatusLabel), "välj media");
  set(kLibraryFileEdit, "   ");
  click(kAddLibraryFileButton);
  EXPECT_EQ(text(kStatusLabel), "ingen fil vald");
}

TEST_F(LiveWindow, MixerAndHallInputIsCheckedAndSent) {
  show_tab(kMixerTab);
  for (const char* bad : {"256", "-1", "3.5", "", "abc", "3000000000"}) {
    set(kChannelEdit, bad);
    click(kChooseChannelButton);
    EXPECT_EQ(text(kStatusLabel), "kanal ska vara ett tal") << bad;
  }
  set(kMixerHostEdit, "  ");
  click(kConnectMixerButton);
  EXPECT_EQ(text(kStatusLabel), "skriv mixerns IP eller demo");
  click(kMixerDemoButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_EQ(text(kMixerHostEdit), "demo");
  set(kChannelEdit, " 7 ");
  click(kChooseChannelButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_THAT(text(kMixerText), HasSubstr("kanal 7"));

  show_tab(kHallTab);
  set(kBackgroundDimEdit, "300");
  set(kMarginXEdit, "-5");
  set(kMarginYEdit, "abc");
  click(kSaveThemeButton);
  // Saved, and what the server stored otherwise than typed is named.
  EXPECT_EQ(text(kStatusLabel),
            "klart, men servern ändrade bakgrundsdämpning 80 (du skrev «300»), marginal i sidled 0 (du skrev "
            "«-5»), marginal i höjdled 6 (du skrev «abc»)");
  const auto hall = api_get("/api/hall");
  // 300 is sent as 255 (the server keeps its own upper bound), -5 as 0, "abc" as the fallback 6.
  EXPECT_GT(hall["theme"]["background_dim"].get<int>(), 45);
  EXPECT_EQ(hall["theme"]["margin_x"], 0);
  EXPECT_EQ(hall["theme"]["margin_y"], 6);
  EXPECT_EQ(text(kBackgroundDimEdit), json_field_text(hall["theme"], "background_dim"));
  click(kChordsUpButton);
  EXPECT_THAT(text(kHallText), StartsWith("transponering 1 halvtoner"));
  click(kChordsDownButton);
  EXPECT_THAT(text(kHallText), StartsWith("transponering 0 halvtoner"));
  set(kAlertEdit, "  Bil XYZ 123 blockerar  ");
  click(kSetAlertButton);
  EXPECT_THAT(text(kHallText), HasSubstr("\nmeddelande Bil XYZ 123 blockerar\n"));
}

TEST_F(LiveWindow, CcliAndBackupCommands) {
  show_tab(kCcliTab);
  for (const std::int32_t id : {kCcliLicenseEdit, kChurchNameEdit, kReportUrlEdit}) set(id, "  ");
  click(kSaveCcliButton);
  EXPECT_EQ(text(kStatusLabel), "fyll i licens, kyrka eller rapport-URL");
  set(kChurchNameEdit, "Kyrkan");
  click(kSaveCcliButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_THAT(text(kCcliText), HasSubstr("  Kyrkan\n"));
  click(kOpenCcliSiteButton);
  EXPECT_EQ(opened_, std::vector<std::string>{std::string(kCcliReportingUrl)});

  show_tab(kBackupTab);
  const auto target = files_.path() / "min.zinxbak";
  set(kBackupFileEdit, target.string());
  click(kSaveBackupButton);
  // The backup always needs the operator token, which the window carries.
  EXPECT_EQ(text(kStatusLabel), "sparade " + target.string());
  EXPECT_TRUE(fs::is_regular_file(target));
  // Without it the server's refusal is shown and nothing is written.
  const auto refused = files_.path() / "utan.zinxbak";
  state().api.token.reset();
  set(kBackupFileEdit, refused.string());
  click(kSaveBackupButton);
  EXPECT_NE(text(kStatusLabel), "sparade " + refused.string());
  EXPECT_FALSE(text(kStatusLabel).empty());
  EXPECT_FALSE(fs::exists(refused));
}

// The second control with an id (ids 180 to 184 occur twice; the buttons come second).
QPushButton* second_button(ControlWindow& window, std::int32_t id) {
  for (const auto& control : window.state().controls) {
    if (control.id == id && control.kind == ControlKind::Button && control.tab == 8) {
      return qobject_cast<QPushButton*>(control.widget);
    }
  }
  return nullptr;
}

// While set, the peer holds its slow answers (translations, the package) back, at most 30 s; the
// count of those it has given since.
std::atomic<bool> hold_slow_answers{false};
std::atomic<int> slow_answers_given{0};
void wait_while_held() {
  (void)zx::testing::wait_until([] { return !hold_slow_answers.load(); }, std::chrono::seconds(30),
                                std::chrono::milliseconds(10));
  ++slow_answers_given;
}

// Routes the live side does not serve yet (program encoder, NDI, OBS, recording, translation)
// come from this peer, which answers as those routes are described and records what it got.
std::optional<std::string> device_peer_reply(const zx::testing::RecordedRequest& request) {
  using zx::testing::http_reply;
  const std::string& t = request.target;
  if (t == "/api/program") return http_reply(200, "OK", R"({"recording":false,"ffmpeg":true,"encoder":"libx264","scene":"slides","hint":"h","error":""})");
  if (t == "/api/ndi") return http_reply(200, "OK", R"({"mode":"demo","send":true,"send_name":"zintrax","hdr":"sdr","wan":false,"layout":"full","monitor":{"connections":1,"fps_actual":30,"packet_loss_pct":0,"jitter_ms":2,"hint":"ok"}})");
  if (t.starts_with("/api/obs")) return http_reply(200, "OK", R"({"mode":"demo","connected":true,"scene":"Predikan","hint":"","lower_third":false,"lower_third_url":"u"})");
  if (t == "/api/record" || t.starts_with("/api/record/")) return http_reply(200, "OK", R"({"recording":true,"elapsed_secs":12,"source":"x32","device":"hw:1","file":"predikan.mp3","error":""})");
  if (t == "/api/stream/status" || t == "/api/stream/start") {
    // A broadcast that runs on without the sound card it was given.
    return http_reply(200, "OK", R"({"running":true,"encoder":"libx264","video":{"kind":"decklink","device":"DeckLink Mini Recorder"},"audio":{"kind":"silent"},"hint":"ljudkällan «X-USB» går inte att öppna: sändningen går utan ljud · kodaren hinner inte med: 53 % av bilderna har hoppats över"})");
  }
  if (t == "/api/library") return http_reply(200, "OK", R"({"song_count":1,"library_path":"bibliotek.sqlite"})");
  if (t.starts_with("/api/library/search")) return http_reply(200, "OK", R"({"hits":[]})");
  if (t == "/api/translate/caption") {
    wait_while_held();
    return http_reply(502, "Bad Gateway", R"({"error":"översättningen misslyckades: tjänsten svarar inte"})");
  }
  if (t == "/api/translate/listen") {
    wait_while_held();
    return http_reply(502, "Bad Gateway", R"({"error":"tjänsten svarar inte"})");
  }
  if (t == "/api/translate") return http_reply(200, "OK", R"({"endpoint":"http://t","api_key_set":true,"whisper_key_set":false,"public_base":"http://192.168.1.2:4316"})");
  if (t == "/api/translate/slides") {
    wait_while_held();
    return http_reply(200, "OK", R"({"slides":3,"source":"sv","target":"fa"})");
  }
  if (t == "/api/translate/settings") return http_reply(200, "OK", R"({"endpoint":"http://t","api_key_set":true})");
  if (t == "/api/package") {
    wait_while_held();
    return http_reply(400, "Bad Request", R"({"error":"inget paket"})");
  }
  return http_reply(502, "Bad Gateway", R"({"error":"tjänsten svarar inte"})");
}

// The window talking to that peer instead of the live side.
class PeerWindow : public LiveWindow {
 protected:
  void SetUp() override {
    LiveWindow::SetUp();
    state().api.port = peer_.port();
  }
  // The last command the peer got (the window's polls read meanwhile, and come after it).
  zx::testing::RecordedRequest last_post() {
    const auto requests = peer_.requests();
    for (auto request = requests.rbegin(); request != requests.rend(); ++request) {
      if (request->method == "POST") return *request;
    }
    return {};
  }

  // Each request on a thread of its own: an answer held back holds up no other.
  zx::testing::LoopbackHttpPeer peer_{device_peer_reply, true};
};

TEST_F(PeerWindow, TabsOfRoutesServedByAPeer) {
  show_tab(kStreamTab);
  EXPECT_EQ(text(kProgramText), "slide-MP4 vilar  scen slides\nffmpeg finns  libx264\nh\n");
  show_tab(kNdiTab);
  EXPECT_THAT(text(kNdiText), StartsWith("läge demo  sänd ja (zintrax)"));
  set(kNdiNameEdit, "   ");
  click(kStartNdiButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_EQ(last_post().body, R"({"send":true})");
  show_tab(kObsTab);
  EXPECT_EQ(
      text(kObsText),
      "OBS-lösenord läses bara från ZINTRA_OBS_PASSWORD.\nläge demo  ansluten ja  scen Predikan\n\ntextremsa nej\nu");
  // The lower third's address is a stored setting: the form opens with it and sends it back;
  // emptied, the standard address is asked for.
  EXPECT_EQ(text(kObsUrlEdit), "u");
  click(kConfigureObsButton);
  EXPECT_EQ(last_post().target, "/api/obs/configure");
  EXPECT_EQ(last_post().body, R"({"url":"u"})");
  EXPECT_EQ(text(kStatusLabel), "klart");
  set(kObsUrlEdit, "");
  click(kConfigureObsButton);
  EXPECT_EQ(last_post().body, "{}");
  EXPECT_EQ(text(kStatusLabel), "klart, men servern ändrade adress till textremsan u (du skrev inget)");
  show_tab(kRecordTab);
  EXPECT_EQ(text(kRecordText), "spelar in  12 s  x32  hw:1\npredikan.mp3");
  show_tab(kTranslateTab);
  EXPECT_THAT(text(kTranslateText), StartsWith("översättnings-API http://t\nAPI-nyckel satt  Whisper saknas\n"));
  set(kApiKeyEdit, "hemlig");
  click(kSaveTranslateButton);
  // The form opened with the stored address and QR base and sends them with the key.
  EXPECT_EQ(last_post().body, R"({"api_key":"hemlig","endpoint":"http://t","public_base":"http://192.168.1.2:4316"})");
  EXPECT_EQ(text(kApiKeyEdit), "");
}

// A broadcast that runs degraded says why, in the view and for the command that started it,
// and the view is drawn as a warning.
TEST_F(PeerWindow, TheStreamViewShowsWhyTheBroadcastIsDegraded) {
  const std::string why =
      "⚠ ljudkällan «X-USB» går inte att öppna: sändningen går utan ljud · kodaren hinner inte med: 53 % av "
      "bilderna har hoppats över";
  show_tab(kStreamTab);
  EXPECT_THAT(text(kStreamText), StartsWith(why + "\nBildmixer"));
  EXPECT_THAT(text(kStreamText), HasSubstr("video decklink DeckLink Mini Recorder\nljud inget (sändningen är tyst)"));
  EXPECT_TRUE(window_->control(kStreamText)->property("zx_warning").toBool());
  click(kStartStreamButton);
  EXPECT_EQ(last_post().target, "/api/stream/start");
  EXPECT_EQ(text(kStatusLabel), why);
  set(kStreamText, "");
  window_->poll();
  pump();
  EXPECT_THAT(text(kStreamText), StartsWith(why));
}

TEST_F(PeerWindow, BackgroundRequestsKeepTheWindowFree) {
  // The translations answer when the test has looked at the window while they wait.
  hold_slow_answers = true;
  const struct Release {
    ~Release() { hold_slow_answers = false; }
  } release;
  show_tab(kTranslateTab);
  set(kSourceLanguageEdit, " sv ");
  // Typing into the "Sändning" edit with the same id runs nothing; the button sends command 180.
  QTest::mouseClick(second_button(*window_, kTranslateSlidesButton), Qt::LeftButton);
  EXPECT_EQ(text(kStatusLabel), "översätter slides …");
  EXPECT_TRUE(state().request_running());
  press(kRefreshButton);  // refused at once while the request runs, never kept for later
  EXPECT_EQ(text(kStatusLabel), "vänta: översätter slides …");
  // Another tab can be chosen meanwhile; the tab list always marks the tab shown.
  show_tab(kBibleTab);
  EXPECT_EQ(state().current_tab, 2u);
  EXPECT_TRUE(window_->control(kPassageEdit)->isVisible());
  EXPECT_EQ(tab_row(), 2);
  show_tab(kTranslateTab);
  hold_slow_answers = false;
  wait_for_background();
  EXPECT_EQ(text(kTranslateText), "Översatte 3 slides sv → fa.\nTexten ligger under originalet på projektorn.");
  EXPECT_EQ(text(kStatusLabel), "slides visas på projektorn");
  EXPECT_EQ(last_post().body, R"({"source":"sv","target":"fa"})");

  hold_slow_answers = true;
  QTest::mouseClick(second_button(*window_, kListenButton), Qt::LeftButton);
  EXPECT_EQ(text(kStatusLabel), "lyssnar 6 sekunder …");
  hold_slow_answers = false;
  wait_for_background();
  EXPECT_EQ(text(kTranslateText), "tjänsten svarar inte");
  EXPECT_EQ(text(kStatusLabel), "tjänsten svarar inte");
  EXPECT_EQ(last_post().body, R"({"seconds":6,"source_lang":"sv"})");
  // A second result event with an empty slot changes nothing.
  set(kStatusLabel, "x");
  show_background_result(state());
  EXPECT_EQ(text(kStatusLabel), "x");
}

// Two background requests at once, each with its own record: the second neither takes over the
// first's text nor frees its command, and results that finish together are both shown.
TEST_F(PeerWindow, TwoOverlappingBackgroundRequestsKeepTheirOwnRecords) {
  // The peer answers one request at a time: both answer when the test lets them, and nothing
  // else is asked of it meanwhile (the service tab stays shown).
  hold_slow_answers = true;
  const struct Release {
    ~Release() { hold_slow_answers = false; }
  } release;
  set(kSourceLanguageEdit, "sv");
  on_command(state(), kTranslateSlidesButton);  // as its button on the translation tab runs it
  ASSERT_EQ(state().running.size(), 1u);
  const auto package = files_.path() / "söndag.zinxz";
  std::ofstream(package) << "PK";
  set(kPackageFileEdit, package.string());
  press(kOpenPackageButton);  // a service-tab command, starts beside it
  ASSERT_EQ(state().running.size(), 2u);
  EXPECT_EQ(text(kStatusLabel), "skickar paket.zinxz …  ·  översätter slides …");
  // Neither command is taken again while its own request runs.
  press(kOpenPackageButton);
  EXPECT_EQ(text(kStatusLabel), "vänta: skickar paket.zinxz …");
  on_command(state(), kTranslateSlidesButton);
  EXPECT_EQ(text(kStatusLabel), "vänta: översätter slides …");
  EXPECT_EQ(state().running.size(), 2u);
  // Both finish before the window looks: both results are shown, neither replaces the other.
  const int given = slow_answers_given;
  hold_slow_answers = false;
  ASSERT_TRUE(zx::testing::wait_until([&] { return slow_answers_given >= given + 2; }, std::chrono::seconds(30)));
  wait_for_background();
  EXPECT_THAT(text(kStatusLabel), HasSubstr("slides visas på projektorn"));
  EXPECT_THAT(text(kStatusLabel), HasSubstr("inget paket"));
  EXPECT_EQ(text(kTranslateText), "Översatte 3 slides sv → fa.\nTexten ligger under originalet på projektorn.");
  int slides = 0;
  int packages = 0;
  for (const auto& request : peer_.requests()) {
    slides += request.target == "/api/translate/slides";
    packages += request.target.starts_with("/api/package");
  }
  EXPECT_EQ(slides, 1);
  EXPECT_EQ(packages, 1);
  // Each finished: both commands run again. The peer answers at once, so the click may already have
  // shown the answer: the press is run, never refused with "vänta: …", and its request goes out.
  press(kOpenPackageButton);
  EXPECT_THAT(text(kStatusLabel), ::testing::Not(::testing::StartsWith("vänta")));
  wait_for_background();
  packages = 0;
  for (const auto& request : peer_.requests()) packages += request.target.starts_with("/api/package");
  EXPECT_EQ(packages, 2);
}

// A background result is its tab's message: one that comes while another tab is shown waits for
// its tab (the tab shown says what it read), and stays there through its reads until the
// operator acts.
TEST_F(PeerWindow, AResultOfAnotherTabWaitsForItsTab) {
  show_tab(kTranslateTab);
  set(kCaptionLineEdit, "Välkomna");
  hold_slow_answers = true;  // the service answers once the other tab is shown
  const struct Release {
    ~Release() { hold_slow_answers = false; }
  } release;
  press(kSendLineButton);  // to a service that fails after a while
  show_tab(kLibraryTab);   // read once the line has gone
  EXPECT_TRUE(state().refresh_after_request);
  hold_slow_answers = false;
  wait_for_background();
  pump();
  EXPECT_FALSE(state().refresh_after_request);
  EXPECT_THAT(text(kLibraryText), StartsWith("1 sång i biblioteket. Databas: bibliotek.sqlite"));  // the refresh ran
  EXPECT_EQ(text(kStatusLabel), "1 sång i biblioteket");
  EXPECT_EQ(text(kCaptionLineEdit), "Välkomna");
  show_tab(kTranslateTab);
  EXPECT_EQ(text(kStatusLabel), "översättningen misslyckades: tjänsten svarar inte");
  window_->poll();
  pump();
  QEvent refresh(kRefreshEvent);
  QCoreApplication::sendEvent(window_.get(), &refresh);
  EXPECT_EQ(text(kStatusLabel), "översättningen misslyckades: tjänsten svarar inte");
  show_tab(kLibraryTab);
  EXPECT_EQ(text(kStatusLabel), "1 sång i biblioteket");
  click(kRefreshButton);  // the operator acts
  EXPECT_EQ(text(kStatusLabel), "1 sång i biblioteket");
}

// A request that changes the running order (a package, subtitles, a restore) holds the service
// tab too: a key pressed meanwhile is refused, never run then or later.
TEST_F(PeerWindow, ARequestThatChangesTheRunningOrderHoldsTheServiceTab) {
  hold_slow_answers = true;  // the package is answered once the key has been refused
  const struct Release {
    ~Release() { hold_slow_answers = false; }
  } release;
  const auto package = files_.path() / "söndag.zinxz";
  std::ofstream(package) << "PK";
  set(kPackageFileEdit, package.string());
  press(kOpenPackageButton);
  EXPECT_EQ(text(kStatusLabel), "skickar paket.zinxz …");
  key(kTabList, Qt::Key_Space);
  EXPECT_EQ(text(kStatusLabel), "vänta: skickar paket.zinxz …");
  hold_slow_answers = false;
  wait_for_background();
  EXPECT_EQ(text(kStatusLabel), file_refused_text(kOpenPackageButton, "inget paket"));
  pump();
  ASSERT_FALSE(peer_.requests().empty());
  EXPECT_EQ(last_post().target, "/api/package");
  for (const auto& request : peer_.requests()) EXPECT_NE(request.target, "/api/next");
}

// A failed poll changes no view; the status says why until a poll succeeds, and then no longer.
TEST_F(PeerWindow, AFailedPollChangesNoViewAndIsToldUntilAPollSucceeds) {
  show_tab(kRecordTab);
  set(kRecordText, "senast");
  set(kStatusLabel, "status");
  state().api.port = 1;  // nothing listens there
  window_->poll();
  pump();
  EXPECT_EQ(text(kRecordText), "senast");
  EXPECT_EQ(text(kStatusLabel), "kontrollservern på 127.0.0.1:1 svarar inte (anslutningen nekades)");
  state().api.port = peer_.port();
  window_->poll();
  pump();
  EXPECT_THAT(text(kRecordText), StartsWith("spelar in  12 s"));
  EXPECT_EQ(text(kStatusLabel), "");
  // A command that could not reach the server: told until a read reaches it again.
  state().api.port = 1;
  click(kRefreshButton);
  EXPECT_EQ(text(kStatusLabel), "kontrollservern på 127.0.0.1:1 svarar inte (anslutningen nekades)");
  state().api.port = peer_.port();
  window_->poll();
  pump();
  EXPECT_EQ(text(kStatusLabel), "");
}

// Bytes no text file holds: NUL, CR LF, invalid UTF-8 and every byte value, long enough to need
// several writes on the socket.
std::string binary_bytes(std::size_t size) {
  std::string bytes;
  bytes.reserve(size);
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes += static_cast<char>(x & 0xFF);
  }
  return std::string("\0\r\n\xFF\xFE", 5) + bytes;
}

// Every command that sends a file, as the peer sees it: the chosen file's bytes whole, the name,
// and the window's text for the answer.
struct UploadCase {
  std::int32_t command;
  std::int32_t edit;
  int tab;
  std::string dialog_title;
  std::string target;  // the request target's path, without the query
  std::string file_name;
  std::string sent_name;  // X-Filename as sent (percent-encoded)
  std::string success;
  std::string name_missing = {};  // the text when the path names no file, for commands that check it
};

const std::vector<UploadCase>& upload_cases() {
  static const std::vector<UploadCase> cases = {
      {kOpenPackageButton, kPackageFileEdit, kServiceTab, "Öppna gudstjänstpaket", "/api/package", "söndag.zinxz",
       "paket.zinxz", "klart"},
      {kRestoreBackupButton, kBackupFileEdit, kBackupTab, "Återställ backup", "/api/backup", "min backup.zinxbak",
       "backup.zinxbak", "backupen återställd"},
      {kAddSubtitleButton, kSubtitleFileEdit, kServiceTab, "Välj undertext", "/api/media/subtitle",
       "predikan på svenska.srt", "predikan%20p%C3%A5%20svenska.srt", "klart"},
      {kAddLibraryFileButton, kLibraryFileEdit, kLibraryTab, "Lägg in fil", "/api/library/file", "film (1).mp4",
       "film%20%281%29.mp4", "filen ligger i biblioteket", "ange en filsökväg"},
      {kImportZintraButton, kZintraFileEdit, kLibraryTab, "Importera Zintra", "/api/library/zintra", "songs.sqlite",
       "songs.sqlite", "2 sånger i biblioteket", "ange sökväg till Zintra-backup eller songs.sqlite"},
      {kImportBibleButton, kBibleFileEdit, kBibleTab, "Importera bibel", "/api/bible/import", "folkbibeln.xml",
       "folkbibeln.xml", "Folkbibeln är importerad", "ange sökväg till bibel-filen"},
  };
  return cases;
}

// Answers uploads as the live side does; a refusal answers every upload with its Swedish text. A
// bible once imported is listed from then on, as the live side lists it to the bible tab's polls.
std::optional<std::string> upload_peer_reply(const zx::testing::RecordedRequest& request, bool refuse,
                                             std::atomic<bool>& bible_imported) {
  using zx::testing::http_reply;
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (request.method == "POST" && refuse) return http_reply(400, "Bad Request", R"({"error":"filen går inte att läsa här"})");
  if (path == "/api/package" || path == "/api/media/subtitle" || path == "/api/state") {
    return http_reply(200, "OK", R"({"service_title":"Paket","index":1,"total":4,"title":"Psalm","lines":["Härlig"]})");
  }
  if (path == "/api/backup") return http_reply(200, "OK", R"({"ok":true,"files":3,"saved_previous":true})");
  if (path == "/api/library/file") return http_reply(200, "OK", R"({"id":"film (1).mp4","kind":"video"})");
  if (path == "/api/library/zintra") return http_reply(200, "OK", R"({"songs":2,"bibles":[]})");
  if (path == "/api/library" && bible_imported) {
    return http_reply(200, "OK",
                      R"({"song_count":2,"library_path":"bibliotek.sqlite","bibles":[{"id":"folkbibeln",)"
                      R"("name":"Folkbibeln","lang":"sv","verses":3,"primary":true}]})");
  }
  if (path == "/api/library") return http_reply(200, "OK", R"({"song_count":2,"library_path":"bibliotek.sqlite"})");
  if (path == "/api/library/search") return http_reply(200, "OK", R"({"hits":[]})");
  if (path == "/api/bible/import") {
    bible_imported = true;
    return http_reply(200, "OK", R"({"imported":{"name":"Folkbibeln"},"bibles":[{"id":"folkbibeln","name":"Folkbibeln","lang":"sv","verses":3,"primary":true}]})");
  }
  return http_reply(200, "OK", "{}");
}

// The window against that peer; `chosen_` is what the file dialog answers.
class UploadWindow : public LiveWindow {
 protected:
  void SetUp() override {
    LiveWindow::SetUp();
    state().api.port = peer_.port();
    state().file_dialog = [this](const std::string& title, const std::string&) {
      dialogs_.push_back(title);
      return chosen_;
    };
  }
  std::vector<zx::testing::RecordedRequest> uploads() {
    std::vector<zx::testing::RecordedRequest> sent;
    for (auto& request : peer_.requests()) {
      if (request.method == "POST") sent.push_back(std::move(request));
    }
    return sent;
  }
  void run(const UploadCase& c) {
    show_tab(c.tab);
    set(c.edit, "");
    set(kStatusLabel, "");
    click(c.command);
  }

  std::atomic<bool> refuse_{false};
  std::atomic<bool> bible_imported_{false};
  zx::testing::LoopbackHttpPeer peer_{[this](const zx::testing::RecordedRequest& request) {
    return upload_peer_reply(request, refuse_, bible_imported_);
  }};
  std::optional<std::string> chosen_;
};

TEST_F(UploadWindow, EachUploadSendsTheChosenFileWhole) {
  const std::string bytes = binary_bytes(300'000);
  for (const auto& c : upload_cases()) {
    SCOPED_TRACE(c.dialog_title + " " + c.file_name);
    const auto file = files_.write(c.file_name, bytes);
    chosen_ = file.string();
    dialogs_.clear();
    const auto before = uploads().size();
    run(c);
    EXPECT_EQ(dialogs_, std::vector<std::string>{c.dialog_title});
    EXPECT_EQ(text(c.edit), file.string());
    EXPECT_EQ(text(kStatusLabel), c.success);
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), before + 1);
    const auto& request = sent.back();
    EXPECT_EQ(request.target.substr(0, request.target.find('?')), c.target);
    EXPECT_EQ(request.header("X-Filename"), c.sent_name);
    EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_TRUE(request.body == bytes) << request.body.size() << " bytes arrived";
    fs::remove(file);
  }
  // What the answers carry is shown.
  EXPECT_EQ(text(kBibleListText), "folkbibeln  Folkbibeln  (sv, 3 verser, huvudbibel)\n");
  // A path typed into the edit is sent without asking.
  const auto typed = files_.write("egen.zinxbak", "backup");
  dialogs_.clear();
  show_tab(kBackupTab);
  set(kBackupFileEdit, " " + typed.string() + " ");
  click(kRestoreBackupButton);
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(text(kStatusLabel), "backupen återställd");
  EXPECT_EQ(uploads().back().body, "backup");
}

TEST_F(UploadWindow, AFileThatCannotBeSentIsNeverSentInPart) {
  const auto folder = files_.path() / "mapp";
  fs::create_directories(folder);
  const auto missing = files_.path() / "saknas.bin";
  // A file over the window's own cap: sparse, so it costs no disk and is never read.
  const auto huge = files_.path() / "stor.bin";
  {
    std::ofstream(huge).put('x');
    fs::resize_file(huge, (1ull << 30) + 1);
  }
  const struct {
    std::string what;
    std::optional<std::string> chosen;
    std::string status;  // the beginning of the status text
    bool names_no_file = false;
  } failures[] = {
      {"cancelled", std::nullopt, "ingen fil vald"},
      {"blank", "  ", "ingen fil vald"},
      {"missing", missing.string(), "Filen «" + missing.string() + "» gick inte att läsa. Välj en fil som finns och som du får läsa. ("},
      {"folder", folder.string(), "Filen «" + folder.string() + "» gick inte att läsa. Välj en fil som finns och som du får läsa. ("},
      {"folder ending in a slash", folder.string() + "/", "Filen «" + folder.string() + "/» gick inte att läsa. ", true},
      {"over 1 GiB", huge.string(), "Filen «" + huge.string() + "» är större än 1 GiB. Välj en mindre fil."},
  };
  for (const auto& c : upload_cases()) {
    for (const auto& f : failures) {
      SCOPED_TRACE(c.dialog_title + ": " + f.what);
      chosen_ = f.chosen;
      const auto before = uploads().size();
      run(c);
      if (f.names_no_file && !c.name_missing.empty()) {
        EXPECT_EQ(text(kStatusLabel), c.name_missing);
      } else {
        EXPECT_THAT(text(kStatusLabel), StartsWith(f.status));
      }
      EXPECT_EQ(uploads().size(), before);
    }
  }
}

TEST_F(UploadWindow, AServerRefusalIsShownInItsOwnWordsAndChangesNothing) {
  const auto file = files_.write("fil.bin", "innehåll");
  chosen_ = file.string();
  refuse_ = true;
  // Every command of the program's that sends a chosen file is in the table of cases.
  std::set<std::int32_t> cased;
  for (const auto& c : upload_cases()) cased.insert(c.command);
  for (const auto command : file_commands()) EXPECT_TRUE(cased.contains(command)) << command;
  for (const auto& c : upload_cases()) {
    SCOPED_TRACE(c.dialog_title + " " + c.file_name);
    show_tab(c.tab);
    set(kBibleListText, "bibellistan");
    set(kServiceHeaderLabel, "rubriken");
    set(c.edit, "");
    const auto before = uploads().size();
    click(c.command);
    EXPECT_EQ(uploads().size(), before + 1);
    // The command's own sentence first, what to do, then the server's words.
    EXPECT_EQ(text(kStatusLabel), file_refused_text(c.command, "filen går inte att läsa här"));
    EXPECT_THAT(text(kStatusLabel), EndsWith(". (filen går inte att läsa här)"));
    EXPECT_EQ(text(kBibleListText), "bibellistan");
    EXPECT_EQ(text(kServiceHeaderLabel), "rubriken");
  }
}

// The uploads against the real live side, on a live side of their own (they change its service
// and its data).
class LiveUploads : public LiveWindow {
 protected:
  // The dialog answers with `file` once.
  void choose(const fs::path& file) {
    state().file_dialog = [this, file](const std::string& title, const std::string&) {
      dialogs_.push_back(title);
      return std::optional<std::string>(file.string());
    };
  }
  fs::path data() const { return home_->path() / "data"; }
};

TEST_F(LiveUploads, AFilmAndItsSubtitlesGoThroughTheLibrary) {
  // The film's bytes land in the media folder as they are.
  const std::string film = binary_bytes(400'000);
  const auto film_file = files_.write("påsk film.mp4", film);
  show_tab(kLibraryTab);
  choose(film_file);
  click(kAddLibraryFileButton);
  EXPECT_EQ(text(kStatusLabel), "filen ligger i biblioteket");
  EXPECT_EQ(text(kLibraryFileEdit), film_file.string());
  ASSERT_TRUE(fs::is_regular_file(data() / "media" / "påsk film.mp4"));
  EXPECT_TRUE(TempDataDir::read(data() / "media" / "påsk film.mp4") == film);

  // Into the service, then the subtitles.
  set(kMediaTypeEdit, "video");
  set(kMediaSearchEdit, "påsk");
  click(kSearchMediaButton);
  auto* hits = qobject_cast<QListWidget*>(window_->control(kMediaList));
  ASSERT_EQ(hits->count(), 1);
  select_row(state(), kMediaList, 0);
  click(kAddMediaButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  const int film_slide = api_get("/api/state").value("index", 0);
  ASSERT_EQ(api_get("/api/state").value("media_kind", ""), "video");
  show_tab(kServiceTab);
  EXPECT_THAT(text(kMediaLineLabel), StartsWith("Film: "));
  // A subtitle needs a film on screen: the server's own words otherwise.
  click(kPreviousButton);
  ASSERT_NE(api_get("/api/state").value("index", 0), film_slide);
  const auto srt = files_.write("påsk.srt", "1\r\n00:00:01,000 --> 00:00:04,500\r\nHan är uppstånden\r\n");
  choose(srt);
  click(kAddSubtitleButton);
  EXPECT_EQ(text(kStatusLabel), file_refused_text(kAddSubtitleButton, "undertext går bara att lägga till på en film"));
  click(kNextButton);
  ASSERT_EQ(api_get("/api/state").value("index", 0), film_slide);

  set(kSubtitleFileEdit, "");
  choose(srt);
  click(kAddSubtitleButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  const auto shown = api_get("/api/state");
  ASSERT_TRUE(shown.contains("subtitle_url")) << shown.dump();
  auto vtt = control_request(state().api, "GET", shown["subtitle_url"].get<std::string>(), "");
  ASSERT_TRUE(vtt) << vtt.error();
  EXPECT_EQ(vtt->body, "WEBVTT\n\n1\n00:00:01.000 --> 00:00:04.500\nHan är uppstånden\n");

  // Over the server's cap for subtitles, and far beyond what it reads of a refused body: its
  // refusal, and the subtitles shown stay.
  const auto big = files_.write("stor.srt", std::string(40 * 1024 * 1024, 'x'));
  set(kSubtitleFileEdit, big.string());
  click(kAddSubtitleButton);
  EXPECT_EQ(text(kStatusLabel), file_refused_text(kAddSubtitleButton, "undertextfilen är för stor (max 2 MB)"));
  EXPECT_EQ(api_get("/api/state").value("subtitle_url", ""), shown["subtitle_url"]);
  // An empty file.
  set(kSubtitleFileEdit, files_.write("tom.srt", "").string());
  click(kAddSubtitleButton);
  EXPECT_EQ(text(kStatusLabel), file_refused_text(kAddSubtitleButton, "tom fil"));
  EXPECT_EQ(api_get("/api/state").value("subtitle_url", ""), shown["subtitle_url"]);
}

TEST_F(LiveUploads, ABackupIsRestoredFromTheChosenFile) {
  // A picture in the media folder, whether or not another test of this live side left a film.
  fs::create_directories(data() / "media");
  std::ofstream(data() / "media" / "affisch.png", std::ios::binary) << binary_bytes(2'000);
  show_tab(kBackupTab);
  const auto saved = files_.path() / "före.zinxbak";
  set(kBackupFileEdit, saved.string());
  click(kSaveBackupButton);
  ASSERT_EQ(text(kStatusLabel), "sparade " + saved.string());
  ASSERT_TRUE(fs::is_regular_file(saved));

  // A song written after the backup is gone once it is restored.
  show_tab(kLibraryTab);
  set(kSongTitleEdit, "Efter backupen");
  set(kSongAuthorEdit, "");
  set(kSongCcliEdit, "");
  set(kSongLyricsEdit, "Vers 1\nNy sång");
  click(kSaveSongButton);
  ASSERT_EQ(text(kStatusLabel), "sången sparad");
  const auto search = [&] { return api_get("/api/library/search?q=backupen")["hits"].size(); };
  ASSERT_EQ(search(), 1u);

  // Not a backup: the server's words, and nothing is restored.
  show_tab(kBackupTab);
  set(kBackupFileEdit, "");
  choose(files_.write("trasig.zinxbak", binary_bytes(1000)));
  click(kRestoreBackupButton);
  EXPECT_EQ(text(kStatusLabel),
            file_refused_text(kRestoreBackupButton, "filen är inte en zintrax-säkerhetskopia (.zinxbak)"));
  EXPECT_EQ(search(), 1u);

  // Asked first, with everything a restore replaces; a no restores nothing.
  set(kBackupFileEdit, "");
  choose(saved);
  confirm_answer_ = false;
  click(kRestoreBackupButton);
  EXPECT_EQ(text(kStatusLabel), "ingen backup återställdes");
  ASSERT_FALSE(confirmations_.empty());
  for (const auto* part : {"sångdatabasen", "biblarna och vilka biblar som visas", "media", "CCLI-licensen",
                           "CCLI-användningen", "översättningsinställningarna", "mixerns kanalnamn"}) {
    EXPECT_THAT(confirmations_.back(), HasSubstr(part));
  }
  EXPECT_EQ(search(), 1u);
  confirm_answer_ = true;

  set(kBackupFileEdit, "");
  choose(saved);
  click(kRestoreBackupButton);
  // The status names what the restore replaced, as the server lists it.
  EXPECT_EQ(text(kStatusLabel),
            "backupen återställd: sångdatabasen, media, CCLI-licensen, översättningsinställningarna");
  EXPECT_EQ(text(kBackupFileEdit), saved.string());
  EXPECT_EQ(search(), 0u);
}

TEST_F(LiveUploads, APackageAndABibleFromTheChosenFiles) {
  // A package saved by the window opens again from the dialog; a broken one changes nothing.
  click(kSavePackageButton);
  ASSERT_THAT(text(kStatusLabel), StartsWith("sparade "));
  const fs::path package = text(kStatusLabel).substr(8);
  const int total = api_get("/api/state").value("total", 0);
  set(kTitleEdit, "Annan titel");
  click(kSetTitleButton);
  const std::string header = text(kServiceHeaderLabel);
  set(kPackageFileEdit, "");
  choose(files_.write("trasigt.zinxz", binary_bytes(1000)));
  click(kOpenPackageButton);
  EXPECT_THAT(text(kStatusLabel),
              StartsWith("Paketet öppnades inte. Välj ett gudstjänstpaket (.zinxz) som zintrax har sparat. ("));
  EXPECT_EQ(text(kServiceHeaderLabel), header);
  EXPECT_EQ(api_get("/api/state").value("service_title", ""), "Annan titel");
  set(kPackageFileEdit, "");
  choose(package);
  click(kOpenPackageButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_EQ(api_get("/api/state").value("total", 0), total);
  EXPECT_THAT(text(kServiceHeaderLabel), StartsWith("Söndag  1/" + std::to_string(total) + "  "));

  // A bible file.
  show_tab(kBibleTab);
  std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><XMLBIBLE biblename="Folkbibeln"><BIBLEBOOK bnumber="43"><CHAPTER cnumber="3">)";
  for (int v = 1; v <= 3; ++v) xml += "<VERS vnumber=\"" + std::to_string(v) + "\">Gud älskade världen</VERS>";
  xml += "</CHAPTER></BIBLEBOOK></XMLBIBLE>";
  choose(files_.write("tom.xml", "<XMLBIBLE/>"));
  click(kImportBibleButton);
  EXPECT_EQ(text(kStatusLabel), file_refused_text(kImportBibleButton, "hittade inga verser i filen"));
  EXPECT_EQ(text(kBibleListText), "Ingen bibel ännu. Importera en bibelfil nedan.\n");
  set(kBibleFileEdit, "");
  choose(files_.write("folkbibeln.xml", xml));
  click(kImportBibleButton);
  EXPECT_EQ(text(kStatusLabel), "Folkbibeln är importerad");
  EXPECT_THAT(text(kBibleListText), HasSubstr("  Folkbibeln  ("));
}

TEST_F(LiveUploads, AZintraSongDatabaseFromTheChosenFile) {
  // A songs.sqlite as the desktop program leaves it, with one song.
  const auto db = files_.path() / "zintra" / "songs.sqlite";
  zx::testing::run_sql_file(
      db,
      "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, alternate_title TEXT, lyrics TEXT, "
      "verse_order TEXT, copyright TEXT, comments TEXT, ccli_number TEXT, temporary BOOLEAN);"
      "CREATE TABLE authors (id INTEGER PRIMARY KEY, first_name TEXT, last_name TEXT, display_name TEXT);"
      "CREATE TABLE authors_songs (author_id INTEGER, song_id INTEGER, author_type TEXT);"
      "CREATE TABLE song_books (id INTEGER PRIMARY KEY, name TEXT, publisher TEXT);"
      "CREATE TABLE songs_songbooks (songbook_id INTEGER, song_id INTEGER, entry TEXT);"
      "CREATE TABLE topics (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE songs_topics (song_id INTEGER, topic_id INTEGER);"
      "INSERT INTO songs VALUES (7, 'Morgonljus', '', '<?xml version=\"1.0\" encoding=\"UTF-8\"?><song "
      "version=\"1.0\"><lyrics><verse label=\"1\" type=\"v\"><![CDATA[Rad ett\nRad två]]></verse></lyrics></song>', "
      "'v1', '', '', '', 0);");
  show_tab(kLibraryTab);
  set(kZintraFileEdit, "");
  choose(files_.write("trasig.sqlite", "SQLite format 3" + std::string(1, '\0') + binary_bytes(500)));
  click(kImportZintraButton);
  EXPECT_THAT(text(kStatusLabel),
              StartsWith("Zintra-importen gjordes inte. Välj en Zintra-backup (.zip) eller filen songs.sqlite "
                         "från Zintra. ("));
  // A zip that is none: the reader's reason comes after the sentence.
  set(kZintraFileEdit, "");
  choose(files_.write("trasig.zip", "PK" + binary_bytes(200)));
  click(kImportZintraButton);
  EXPECT_THAT(text(kStatusLabel), StartsWith("Zintra-importen gjordes inte. "));
  EXPECT_EQ(api_get("/api/library/search?q=Morgonljus")["hits"].size(), 0u);

  set(kZintraFileEdit, "");
  choose(db);
  click(kImportZintraButton);
  EXPECT_EQ(text(kStatusLabel), "1 sång i biblioteket");
  EXPECT_EQ(api_get("/api/library/search?q=Morgonljus")["hits"].size(), 1u);
}

// The tab list and the page are one choice, also when a switch cannot happen (a file dialog's own
// loop holds the window): the list then goes back to the tab shown.
TEST_F(LiveWindow, TheTabListAlwaysMarksTheTabShown) {
  show_tab(kCcliTab);
  EXPECT_EQ(state().current_tab, 9u);
  EXPECT_EQ(tab_row(), 9);
  {
    const UiBusy dialog_open;
    select_row(state(), kTabList, kMixerTab);
  }
  pump();
  EXPECT_EQ(state().current_tab, 9u);
  EXPECT_EQ(tab_row(), 9);
  EXPECT_TRUE(window_->control(kCcliText)->isVisible());
  show_tab(kServiceTab);
  EXPECT_EQ(tab_row(), 0);
  const int before = api_get("/api/state").value("index", -1);
  key(kTabList, Qt::Key_Space);
  EXPECT_EQ(api_get("/api/state").value("index", -1), before + 1);
}

// The fader, the channel and its name follow the console; "Sätt gain" sends only what the operator
// chose, and "Spara namn" names the channel shown.
TEST_F(LiveWindow, TheFaderAndTheChannelNameFollowTheConsole) {
  show_tab(kMixerTab);
  click(kDisconnectMixerButton);  // no mixer: nothing to follow, nothing to send
  const auto gain_before = api_get("/api/mixer/gain");
  EXPECT_FALSE(fader()->isEnabled());
  click(kSetGainButton);
  EXPECT_EQ(text(kStatusLabel), "mixern har inte svarat: gain kan inte sättas");
  EXPECT_EQ(api_get("/api/mixer/gain"), gain_before);

  click(kMixerDemoButton);  // the demo console
  ASSERT_EQ(text(kStatusLabel), "klart");
  ASSERT_TRUE(control_json(state().api, "POST", "/api/mixer/settings",
                           R"({"count":16,"names":{"3":"Pastor","7":"Kör"}})"));
  // Someone turns channel 3 up at the console, then picks channel 7 there.
  ASSERT_TRUE(control_json(state().api, "POST", "/api/mixer/gain", R"({"channel":3,"db":12.5})"));
  window_->poll();
  pump();
  EXPECT_EQ(fader()->value(), 125);
  EXPECT_TRUE(fader()->isEnabled());
  EXPECT_EQ(text(kChannelNameEdit), "Pastor");
  ASSERT_TRUE(control_json(state().api, "POST", "/api/mixer/gain", R"({"channel":7,"db":-4})"));
  window_->poll();
  pump();
  EXPECT_EQ(fader()->value(), -40);
  EXPECT_EQ(text(kChannelEdit), "7");
  EXPECT_EQ(text(kChannelNameEdit), "Kör");

  // "Sätt gain" without touching the fader sends nothing.
  click(kSetGainButton);
  EXPECT_EQ(text(kStatusLabel), "dra i gain-reglaget först");
  EXPECT_EQ(api_get("/api/mixer/gain")["db"], -4.0);

  // The operator's choice stays over the polls until it is sent, then the fader follows again.
  fader()->setValue(35);  // as a drag does: the signal is the operator's
  window_->poll();
  pump();
  EXPECT_EQ(fader()->value(), 35);
  click(kSetGainButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_EQ(api_get("/api/mixer/gain")["db"], 3.5);
  ASSERT_TRUE(control_json(state().api, "POST", "/api/mixer/gain", R"({"db":6})"));
  window_->poll();
  pump();
  EXPECT_EQ(fader()->value(), 60);

  // A name being typed is kept over the polls and saved for the channel shown.
  auto* name = qobject_cast<QLineEdit*>(window_->control(kChannelNameEdit));
  name->clear();
  QTest::keyClicks(name, "Solo 2");
  window_->poll();
  pump();
  EXPECT_EQ(text(kChannelNameEdit), "Solo 2");
  click(kSaveChannelNameButton);
  EXPECT_EQ(text(kStatusLabel), "kanalnamnet sparat");
  window_->control(kRefreshButton)->setFocus();
  ASSERT_TRUE(control_json(state().api, "POST", "/api/mixer/gain", R"({"channel":3})"));
  window_->poll();
  pump();
  EXPECT_EQ(text(kChannelNameEdit), "Pastor");
  const auto names = api_get("/api/mixer");
  EXPECT_THAT(names.dump(), HasSubstr("\"Solo 2\""));
  EXPECT_THAT(names.dump(), HasSubstr("\"Pastor\""));
}

// A gain chosen on one channel goes to that channel, also when the console (another operator,
// the browser) has selected another channel before "Sätt gain" is pressed.
TEST_F(LiveWindow, AChosenGainGoesToTheChannelItWasChosenOn) {
  show_tab(kMixerTab);
  click(kMixerDemoButton);  // the demo console
  ASSERT_EQ(text(kStatusLabel), "klart");
  ASSERT_TRUE(control_json(state().api, "POST", "/api/mixer/gain", R"({"channel":3,"db":24})"));
  window_->poll();
  pump();
  ASSERT_EQ(fader()->value(), 240);
  fader()->setValue(65);  // as a drag does
  EXPECT_EQ(text(kStatusLabel), "vald gain 6,5 dB för kanal 3: tryck Sätt gain för att skicka");
  fader()->setValue(-85);
  EXPECT_EQ(text(kStatusLabel), "vald gain -8,5 dB för kanal 3: tryck Sätt gain för att skicka");
  fader()->setValue(65);
  ASSERT_TRUE(control_json(state().api, "POST", "/api/mixer/gain", R"({"channel":7,"db":24})"));
  window_->poll();
  pump();
  EXPECT_EQ(text(kChannelEdit), "7");
  EXPECT_EQ(fader()->value(), 65);
  click(kSetGainButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_EQ(text(kChannelEdit), "3");
  // The console set channel 3, not the channel 7 it had selected.
  const auto console = api_get("/api/mixer/gain");
  EXPECT_EQ(console["channel"], 3);
  EXPECT_EQ(console["db"], 6.5);
  // Sent: the fader follows the console again.
  window_->poll();
  pump();
  EXPECT_FALSE(state().chosen_gain);
}

// The fader of a console that has not answered looks unusable, and "Sätt gain" says why; a
// press on the fader of one that has answered chooses a gain, shown as a number.
TEST_F(LiveWindow, TheFaderShowsWhetherItCanBeUsed) {
  show_tab(kMixerTab);
  click(kMixerDemoButton);
  ASSERT_TRUE(fader()->isEnabled());
  const QImage usable = fader()->grab().toImage();
  click(kDisconnectMixerButton);
  ASSERT_FALSE(fader()->isEnabled());
  EXPECT_NE(fader()->grab().toImage(), usable);
  EXPECT_EQ(fader()->toolTip().toStdString(), "mixern har inte svarat: gain kan inte ändras");
  click(kSetGainButton);
  EXPECT_EQ(text(kStatusLabel), "mixern har inte svarat: gain kan inte sättas");

  click(kMixerDemoButton);
  window_->poll();
  pump();
  ASSERT_TRUE(fader()->isEnabled());
  const int before = fader()->value();
  // A drag of the handle, as the operator makes it.
  QStyleOptionSlider option;
  option.initFrom(fader());
  option.orientation = Qt::Horizontal;
  option.minimum = fader()->minimum();
  option.maximum = fader()->maximum();
  option.sliderPosition = option.sliderValue = fader()->value();
  option.tickPosition = fader()->tickPosition();
  const QPoint handle =
      fader()->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, fader()).center();
  QTest::mousePress(fader(), Qt::LeftButton, Qt::NoModifier, handle);
  for (int step = 1; step <= 4; ++step) {
    const QPointF to = handle + QPoint(15 * step, 0);
    QMouseEvent move(QEvent::MouseMove, to, fader()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(fader(), &move);
  }
  QTest::mouseRelease(fader(), Qt::LeftButton, Qt::NoModifier, handle + QPoint(60, 0));
  ASSERT_NE(fader()->value(), before);
  EXPECT_THAT(text(kStatusLabel), StartsWith("vald gain " + gain_text(fader()->value()) + " dB för kanal "));
  click(kSetGainButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_NEAR(api_get("/api/mixer/gain")["db"].get<double>(), fader()->value() / 10.0, 0.01);
}

// "Anslut" to a console that never answers does not say "klart".
TEST_F(LiveWindow, AConsoleThatNeverAnswersIsNotReportedConnected) {
  show_tab(kMixerTab);
  set(kMixerHostEdit, "127.0.0.1:9");  // nothing answers there
  click(kConnectMixerButton);
  EXPECT_THAT(text(kStatusLabel), StartsWith("mixern"));
  EXPECT_THAT(text(kStatusLabel), HasSubstr("svarar inte"));
  EXPECT_FALSE(fader()->isEnabled());
  click(kMixerDemoButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
  click(kDisconnectMixerButton);
  EXPECT_EQ(text(kStatusLabel), "klart");
}

// Qt's own texts are Swedish: the edits' right-click menus and the file dialog.
TEST_F(LiveWindow, TheEditMenusAndTheFileDialogAreSwedish) {
  const auto texts = [](const QList<QAction*>& actions) {
    std::vector<std::string> shown;
    for (const auto* action : actions) {
      if (action->isSeparator() || action->text().isEmpty()) continue;
      QString text = action->text();
      text = text.left(text.indexOf('\t') < 0 ? text.size() : text.indexOf('\t')).remove('&');
      shown.push_back(text.toStdString());
    }
    return shown;
  };
  const std::vector<std::string> english = {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All"};
  std::unique_ptr<QMenu> line_menu(qobject_cast<QLineEdit*>(window_->control(kTitleEdit))->createStandardContextMenu());
  std::unique_ptr<QMenu> text_menu(
      qobject_cast<QPlainTextEdit*>(window_->control(kSongLyricsEdit))->createStandardContextMenu());
  for (const auto& menu : {texts(line_menu->actions()), texts(text_menu->actions())}) {
    EXPECT_GE(menu.size(), 5u);
    for (const auto& shown : menu) {
      EXPECT_EQ(std::find(english.begin(), english.end(), shown), english.end()) << shown;
    }
    EXPECT_NE(std::find(menu.begin(), menu.end(), "Kopiera"), menu.end());
    EXPECT_NE(std::find(menu.begin(), menu.end(), "Klistra in"), menu.end());
  }
  QFileDialog dialog(window_.get(), "Välj fil");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  std::vector<std::string> buttons;
  for (const auto* button : dialog.findChildren<QPushButton*>()) buttons.push_back(button->text().remove('&').toStdString());
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "Öppna"), buttons.end());
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "Avbryt"), buttons.end());
  for (const auto* label : dialog.findChildren<QLabel*>()) EXPECT_NE(label->text().toStdString(), "Look in:");
  // The file list's columns and the places are Swedish too.
  const std::vector<std::string> english_heads = {"Name", "Size", "Type", "Kind", "Date Modified", "Computer", "Folder"};
  for (const auto* view : dialog.findChildren<QAbstractItemView*>()) {
    if (view->model() == nullptr) continue;
    for (int column = 0; column < view->model()->columnCount(); ++column) {
      const std::string head = view->model()->headerData(column, Qt::Horizontal).toString().toStdString();
      EXPECT_EQ(std::find(english_heads.begin(), english_heads.end(), head), english_heads.end()) << head;
    }
  }
  EXPECT_EQ(QCoreApplication::translate("QFileSystemModel", "Computer").toStdString(), "Dator");
  EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder").toStdString(), "Mapp");
}

// The open-file dialog's list writes dates and sizes as in Sweden, whatever the system's locale.
TEST(OpenFileDialog, DatesAndSizesAreWrittenAsInSweden) {
  offscreen_application();
  install_swedish_texts();
  TempDataDir dir;
  const auto file = dir.path() / "predikan.mp3";
  std::ofstream(file) << std::string(1500, 'x');
  const QDateTime modified(QDate(2026, 12, 16), QTime(9, 30));
  {
    QFile touched(QString::fromStdString(file.string()));
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(modified, QFileDevice::FileModificationTime));
  }
  const auto dialog = open_file_dialog(nullptr, "Välj fil", "Alla filer (*)");
  dialog->setDirectory(QString::fromStdString(dir.path().string()));
  auto* list = dialog->findChild<QTreeView*>();
  ASSERT_NE(list, nullptr);
  const QAbstractItemModel* model = list->model();
  std::optional<int> row;
  ASSERT_TRUE(zx::testing::wait_until(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (int r = 0; r < model->rowCount(list->rootIndex()); ++r) {
          if (model->index(r, 0, list->rootIndex()).data().toString() == "predikan.mp3") row = r;
        }
        return row.has_value();
      },
      std::chrono::seconds(20)));
  const QLocale swedish(QLocale::Swedish, QLocale::Sweden);
  EXPECT_EQ(model->index(*row, 3, list->rootIndex()).data().toString().toStdString(),
            swedish.toString(modified, QLocale::ShortFormat).toStdString());
  EXPECT_THAT(model->index(*row, 3, list->rootIndex()).data().toString().toStdString(), StartsWith("2026-12-16"));
  EXPECT_EQ(model->index(*row, 1, list->rootIndex()).data().toString().toStdString(),
            swedish.formattedDataSize(1500).toStdString());
  EXPECT_NE(model->headerData(3, Qt::Horizontal).toString().toStdString(), "Date Modified");
}

// The question before a restore names its buttons in Swedish, by what they do; Return and Escape
// press "Avbryt".
TEST(ConfirmBox, ItsButtonsAreNamedByWhatTheyDo) {
  offscreen_application();
  const auto box = confirm_box(nullptr, QStringLiteral("Återställ backup"), QStringLiteral("Återställ från kopian?"));
  QStringList names;
  for (auto* button : box->buttons()) names << button->text();
  names.sort();
  EXPECT_EQ(names, QStringList({QStringLiteral("Avbryt"), QStringLiteral("Återställ backup")}));
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Avbryt"));
  EXPECT_EQ(box->escapeButton(), box->defaultButton());
}

TEST(FatalErrorBox, APortInUseSaysThatZintraxRunsAlreadyAndOffersItsPage) {
  EXPECT_EQ(fatal_error_box_text("0.0.0.0:4316: adressen används redan av ett annat program"),
            "zintrax verkar redan vara igång: porten 4316 används redan av ett annat program. Öppna dess sida "
            "(http://127.0.0.1:4316/) i stället för att starta zintrax en gång till, eller stäng det andra "
            "zintrax-fönstret först.");
  EXPECT_EQ(fatal_error_box_text("kunde inte läsa x"), "kunde inte läsa x");
}

// The page the box offers instead of a second program on the same data folder.
TEST(FatalErrorBox, OffersThePageOfTheProgramThatHoldsTheFolderOrThePort) {
  const struct {
    std::string text;
    std::optional<std::string> page;
  } cases[] = {
      {"datamappen «/d» används redan av zintrax på http://127.0.0.1:4316/ — öppna den sidan i stället",
       "http://127.0.0.1:4316/"},
      {"datamappen «/d» används av en annan zintrax som håller på att starta (process 12) — vänta en stund och "
       "försök igen, så visar den sin sida",
       std::nullopt},
      {"0.0.0.0:4316: adressen används redan av ett annat program", "http://127.0.0.1:4316/"},
      {"192.168.1.20:4400: adressen används redan av ett annat program", "http://192.168.1.20:4400/"},
      {"kunde inte läsa x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fatal_error_page(c.text), c.page) << c.text;
}

// The edits that hold a value (the mixer channel, the NDI names, the hall's numbers) are named by
// a caption above them, on their own tab, clear of every other control at every window size.
TEST_F(LiveWindow, FilledFieldsAreNamedByVisibleCaptions) {
  std::set<std::int32_t> named;
  for (const auto& caption : state().captions) named.insert(caption.id);
  for (const std::int32_t id :
       {kMixerHostEdit, kChannelEdit,  kChannelNameEdit,      kDeckLinkInputEdit, kSdiOutputEdit,
        kX32AudioEdit,  kRoomEdit,     kNdiNameEdit,          kNdiSourceEdit,     kNdiHdrEdit,
        kNdiLayoutEdit, kExtraIpsEdit, kBackgroundColourEdit, kFontEdit,          kBackgroundDimEdit,
        kMarginXEdit,   kMarginYEdit,  kTextShadowEdit,       kLinesPerSlideEdit, kCharsPerLineEdit,
        kBackupFileEdit}) {
    EXPECT_TRUE(named.contains(id)) << id;
  }
  // Every edit of a form of stored settings (the window's own table of forms), by its caption or
  // by a label of its tab right above it.
  const auto labelled = [](std::int32_t id) {
    const auto* edit = find_control_record(id);
    if (edit == nullptr) return false;
    for (const auto& record : control_table()) {
      if (record.kind != ControlKind::Label || record.tab != edit->tab || record.x != edit->x) continue;
      const int gap = edit->y - (record.y + record.height);
      if (gap >= 0 && gap <= 4) return true;
    }
    return false;
  };
  for (const auto& form : settings_forms()) {
    for (const auto& field : form.fields) {
      EXPECT_TRUE(named.contains(field.edit) || labelled(field.edit)) << "form field " << field.edit;
    }
  }
  for (const QSize size : {QSize(1480, 980), QSize(1280, 720), QSize(1024, 600)}) {
    window_->resize(size);
    pump();
    for (int tab = 0; tab < kTabCount; ++tab) {
      show_tab(tab);
      for (const auto& caption : state().captions) {
        const auto* label = qobject_cast<QLabel*>(caption.widget);
        ASSERT_NE(label, nullptr);
        SCOPED_TRACE(label->text().toStdString() + " at " + std::to_string(size.width()));
        EXPECT_EQ(label->isVisible(), caption.tab == tab);
        if (caption.tab != tab) continue;
        const QRect place = label->geometry();
        EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(place));
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), place.width());
        EXPECT_LE(metrics.height(), place.height() + 1);
        // Readable on a small projector laptop too (a caption wider than its narrow edit there
        // in a smaller font).
        EXPECT_GE(label->font().pixelSize(), size.height() >= 720 ? 9 : 8);
        // Right above the edit it names.
        const QRect edit = window_->control(caption.id)->geometry();
        EXPECT_EQ(place.bottom() + 1, edit.top());
        EXPECT_EQ(place.left(), edit.left());
        for (const auto& other : state().controls) {
          if (other.tab != tab && other.tab != kEveryTab) continue;
          EXPECT_FALSE(place.intersects(other.widget->geometry())) << other.id;
        }
        for (const auto& other : state().captions) {
          if (other.tab == tab && other.widget != caption.widget) {
            EXPECT_FALSE(place.intersects(other.widget->geometry())) << "caption " << other.id;
          }
        }
      }
    }
  }
  window_->resize(1480, 980);
  pump();
}

// Every edit says what it holds while it is empty, without changing what it holds.
TEST_F(LiveWindow, EveryEditNamesWhatItHolds) {
  for (const auto& control : state().controls) {
    if (auto* line = qobject_cast<QLineEdit*>(control.widget)) {
      // Named when empty: by a placeholder, or (where no name fits inside it) by its caption.
      const bool captioned = std::any_of(caption_table().begin(), caption_table().end(),
                                         [&](const ControlSpec& caption) { return caption.id == control.id; });
      EXPECT_TRUE(!line->placeholderText().isEmpty() || captioned) << control.id;
      EXPECT_FALSE(line->toolTip().isEmpty()) << control.id;
      const auto* record = find_control_record(control.id);
      if (record && record->tab == control.tab) {
        EXPECT_EQ(line->text().toStdString(), record->label) << control.id;
      }
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(control.widget); edit && !edit->isReadOnly()) {
      EXPECT_FALSE(edit->placeholderText().isEmpty()) << control.id;
    }
  }
}

// At 1280 × 720 every control lies inside the window and shows its whole text.
TEST_F(LiveWindow, NothingIsCutAt1280x720) {
  window_->resize(1280, 720);
  pump();
  ASSERT_EQ(window_->size(), QSize(1280, 720));
  const QRect inside(0, 0, 1280, 720);
  for (const auto& control : state().controls) {
    const QWidget* widget = control.widget;
    SCOPED_TRACE(control.id);
    EXPECT_TRUE(inside.contains(widget->geometry())) << widget->geometry().x() << "," << widget->geometry().y() << " "
                                                    << widget->geometry().width() << "x"
                                                    << widget->geometry().height();
    EXPECT_GE(widget->font().pixelSize(), 11);
    const QFontMetrics metrics(widget->font());
    if (const auto* label = qobject_cast<const QLabel*>(widget); label && control.id != 2) {
      const QRect needed =
          metrics.boundingRect(QRect(0, 0, widget->width(), 100000), Qt::TextWordWrap, label->text());
      EXPECT_LE(needed.height(), widget->height()) << label->text().toStdString();
      EXPECT_LE(needed.width(), widget->width()) << label->text().toStdString();
    } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
      EXPECT_LE(metrics.horizontalAdvance(button->text()), widget->width()) << button->text().toStdString();
      EXPECT_LE(metrics.height(), widget->height()) << button->text().toStdString();
    } else if (qobject_cast<const QLineEdit*>(widget)) {
      EXPECT_LE(metrics.height(), widget->height());
    }
  }
  // Back at the full size every control has its place of the table again.
  window_->resize(1480, 980);
  pump();
  EXPECT_EQ(window_->control(kLiveText)->geometry(), QRect(620, 92, 680, 130));
}

// At 800 × 600 every text of every tab is shown whole and can be read: each control's and each
// caption's text fits its place in its own font, which is no smaller than 9 pixels (a caption's 8).
TEST_F(LiveWindow, EveryTextIsWholeAt800x600) {
  window_->resize(800, 600);
  pump();
  ASSERT_EQ(window_->size(), QSize(800, 600));
  const QRect inside(0, 0, 800, 600);
  const auto whole = [&](const QWidget& widget, const QString& label_text) {
    const QFontMetrics metrics(widget.font());
    if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
      // On one line, or its words on two where the button is high enough; no word is cut.
      const QRect needed =
          metrics.boundingRect(QRect(0, 0, widget.width() - 4, 100000), Qt::TextWordWrap, button->text());
      EXPECT_LE(needed.width(), widget.width() - 4) << button->text().toStdString();
      EXPECT_LE(needed.height(), widget.height()) << button->text().toStdString();
    } else if (qobject_cast<const QLabel*>(&widget)) {
      const QRect needed = metrics.boundingRect(QRect(0, 0, widget.width(), 100000), Qt::TextWordWrap, label_text);
      EXPECT_LE(needed.width(), widget.width()) << label_text.toStdString();
      EXPECT_LE(needed.height(), widget.height()) << label_text.toStdString();
    } else if (qobject_cast<const QLineEdit*>(&widget)) {
      EXPECT_LE(metrics.height(), widget.height());
    }
  };
  for (const auto& control : state().controls) {
    if (control.id == kStatusLabel) continue;  // fitted to what it says (AResultThatNeedsTwoLinesIsShownWhole)
    SCOPED_TRACE(control.id);
    const QWidget* widget = control.widget;
    EXPECT_TRUE(inside.contains(widget->geometry()));
    EXPECT_GE(widget->font().pixelSize(), 9);
    const auto* label = qobject_cast<const QLabel*>(widget);
    whole(*widget, label ? label->text() : QString());
  }
  for (const auto& caption : state().captions) {
    SCOPED_TRACE("caption " + std::to_string(caption.id));
    const auto* label = qobject_cast<const QLabel*>(caption.widget);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(inside.contains(label->geometry()));
    EXPECT_GE(label->font().pixelSize(), 8);
    whole(*label, label->text());
  }
  window_->resize(1480, 980);
  pump();
}

// A status text that is polled keeps the place the operator has scrolled to while it stays the
// same, grows (the tail of a log) or changes (the recording's state leads with its last line).
std::optional<std::string> growing_record_reply(const zx::testing::RecordedRequest& request) {
  static std::atomic<int> polls{0};
  if (request.target != "/api/record") return zx::testing::http_reply(502, "Bad Gateway", R"({"error":"nej"})");
  std::string log;
  const int lines = 80 + 10 * (polls++ / 2);  // every second reply is the same as the one before
  for (int i = 0; i < lines; ++i) log += "ffmpeg rad " + std::to_string(i) + "\n";
  return zx::testing::http_reply(200, "OK", nlohmann::json{{"recording", false}, {"error", log}}.dump());
}

class GrowingStatusWindow : public LiveWindow {
 protected:
  void SetUp() override {
    LiveWindow::SetUp();
    state().api.port = peer_.port();
  }
  zx::testing::LoopbackHttpPeer peer_{growing_record_reply};
};

TEST_F(GrowingStatusWindow, PollsKeepTheScrollPositionOfAGrowingText) {
  show_tab(kRecordTab);
  auto* view = qobject_cast<QPlainTextEdit*>(window_->control(kRecordText));
  pump();
  QScrollBar* bar = view->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 30);
  bar->setValue(30);
  for (int i = 0; i < 4; ++i) {
    window_->poll();  // the same text, then a longer one
    pump();
    EXPECT_EQ(bar->value(), 30) << i;
  }
  EXPECT_THAT(text(kRecordText), HasSubstr("ffmpeg rad 99\n"));
  // A text too short to scroll is at the top.
  set(kRecordText, "annat");
  EXPECT_EQ(bar->value(), 0);
}

// A request that waits on a silent OBS holds neither the window nor the service tab, and a press
// made meanwhile is run or refused at once, never replayed afterwards.
class SilentObsWindow : public LiveWindow {
 protected:
  static void SetUpTestSuite() {
    obs_ = new zx::testing::LoopbackHttpPeer(std::optional<std::string>());
    start_live({{"ZINTRA_OBS", "127.0.0.1:" + std::to_string(obs_->port())}});
  }
  static void TearDownTestSuite() {
    LiveWindow::TearDownTestSuite();
    delete obs_;
  }
  static zx::testing::LoopbackHttpPeer* obs_;
};
zx::testing::LoopbackHttpPeer* SilentObsWindow::obs_ = nullptr;

TEST_F(SilentObsWindow, AWaitingRequestNeitherFreezesNorReplaysPresses) {
  show_tab(kObsTab);
  press(kConfigureObsButton);
  ASSERT_TRUE(state().request_running());
  EXPECT_EQ(text(kStatusLabel), "väntar på OBS …");
  // A second press, and a press of another tab's command, are refused now.
  press(kConfigureObsButton);
  EXPECT_EQ(text(kStatusLabel), "vänta: väntar på OBS …");
  show_tab(kRecordTab);
  EXPECT_EQ(state().current_tab, 7u);
  press(kStartRecordingButton);
  EXPECT_EQ(text(kStatusLabel), "vänta: väntar på OBS …");
  // The service tab steps at once, one slide per press, while OBS still has not answered.
  show_tab(kServiceTab);
  EXPECT_EQ(tab_row(), 0);
  key(kTabList, Qt::Key_Space);
  key(kTabList, Qt::Key_Space);
  EXPECT_EQ(slide(), 3);
  EXPECT_THAT(text(kStatusLabel), StartsWith("klart  ·  väntar på OBS …"));
  EXPECT_TRUE(state().request_running());
  key(kTabList, Qt::Key_Left);
  EXPECT_EQ(slide(), 2);
  // A service-tab request that starts and ends meanwhile frees nothing of OBS's: "Konfigurera OBS"
  // is still refused while OBS has not answered.
  click_and_wait_for(kSavePackageButton, 1);
  EXPECT_THAT(text(kStatusLabel), StartsWith("sparade "));
  show_tab(kObsTab);
  press(kConfigureObsButton);
  EXPECT_EQ(text(kStatusLabel), "vänta: väntar på OBS …");
  show_tab(kServiceTab);
  // Once OBS has been given up, nothing of what was pressed runs again.
  wait_for_background();
  pump();
  EXPECT_EQ(slide(), 2);
  EXPECT_FALSE(api_get("/api/record").value("recording", false));
  EXPECT_EQ(state().current_tab, 0u);
}

// scripts/window-screenshot runs this under xvfb-run: the window with a service loaded, grabbed
// by itself into the PNG named by ZX_WINDOW_SCREENSHOT.
TEST_F(LiveWindow, Screenshot) {
  const auto target = qEnvironmentVariable("ZX_WINDOW_SCREENSHOT");
  if (target.isEmpty()) GTEST_SKIP() << "ZX_WINDOW_SCREENSHOT is not set";
  // As the program opens it: no larger than the screen.
  window_->fit_to_screen();
  pump();
  key(kTabList, Qt::Key_Space);
  select_row(state(), kRunningOrderList, 1);
  // ZX_WINDOW_TAB shows another tab than "Gudstjänst".
  if (const int tab = qEnvironmentVariableIntValue("ZX_WINDOW_TAB"); tab > 0 && tab < kTabCount) show_tab(tab);
  pump();
  ASSERT_TRUE(window_->grab().save(target, "PNG"));
}

// Run by the test below in a program of its own, on a virtual display with a window manager:
// the window opens as window mode opens it, and with its frame lies inside the screen's free
// area. The screen is saved as a PNG where ZX_WINDOW_FIT_CHECK says.
TEST(WindowManager, TheWindowOpensInsideTheScreen) {
  const auto shot = qEnvironmentVariable("ZX_WINDOW_FIT_CHECK");
  if (shot.isEmpty()) GTEST_SKIP() << "run by TheFrameFitsA1280x720Screen";
  offscreen_application();
  ControlEndpoint api;
  api.port = 1;  // nothing answers: the tabs show their errors
  ControlWindow window(api);
  window.open_on_screen();
  // The window manager frames the window and says so within a few seconds.
  zx::testing::Deadline deadline(std::chrono::seconds(20));
  while (window.windowHandle()->frameMargins().isNull() && !deadline.passed()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // The window is fitted again once its frame is known: the frame comes to lie inside the screen.
  zx::testing::Deadline fitted(std::chrono::seconds(10));
  while (!window.screen()->availableGeometry().contains(window.frameGeometry()) && !fitted.passed()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  const QRect room = window.screen()->availableGeometry();
  const QMargins frame = window.windowHandle()->frameMargins();
  EXPECT_GT(frame.top(), 0) << "no frame: no window manager";
  EXPECT_TRUE(room.contains(window.frameGeometry()))
      << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
      << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " in " << room.width() << "x"
      << room.height();
  // The status label and "Uppdatera", where every result appears, are on the screen.
  for (const std::int32_t id : {kStatusLabel, kRefreshButton}) {
    const QRect on_screen(window.control(id)->mapToGlobal(QPoint(0, 0)), window.control(id)->size());
    EXPECT_TRUE(room.contains(on_screen)) << id;
  }
  ASSERT_TRUE(window.screen()->grabWindow(0).save(shot, "PNG"));
}

// Reads a line from the child's standard output (Xvfb's display number).
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    char c = 0;
    const auto got = ::read(fd, &c, 1);
    if (got <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// A virtual display with openbox managing it. Ends both when it goes.
struct ManagedDisplay {
  std::optional<ChildProcess> xvfb;
  std::optional<ChildProcess> openbox;
  std::string number;    // the display's number
  std::string variable;  // "DISPLAY=:n"

  ManagedDisplay() = default;
  ManagedDisplay(ManagedDisplay&&) = default;
  ManagedDisplay& operator=(ManagedDisplay&&) = default;
  ~ManagedDisplay() {
    for (auto* child : {&openbox, &xvfb}) {
      if (*child) {
        (*child)->kill();
        (*child)->wait();
      }
    }
  }
};

// One try at a display of `screen` under openbox, whose messages go to `log`; the display or what
// this try saw. Xvfb runs without resets, so a probe that leaves before openbox connects cannot
// take the server down under it; a probe is bounded, so a stuck server cannot hold the test.
Result<ManagedDisplay, std::string> try_managed_display(const std::string& screen, const fs::path& log) {
  ManagedDisplay display;
  auto xvfb = ChildProcess::spawn(
      "/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp", "-noreset"},
      {.pipe_stdout = true});
  if (!xvfb) return fail("Xvfb did not start: " + display_text(xvfb.error()));
  display.xvfb = std::move(*xvfb);
  display.number = read_line(display.xvfb->stdout_fd(), zx::testing::scaled(std::chrono::seconds(30)));
  if (display.number.empty()) return fail(std::string("Xvfb gave no display"));
  display.variable = "DISPLAY=:" + display.number;
  auto openbox = ChildProcess::spawn(
      "/bin/sh", {"-c", "exec env " + display.variable + " /usr/bin/openbox --sm-disable 2>>'" + log.string() + "'"});
  if (!openbox) return fail("openbox did not start: " + display_text(openbox.error()));
  display.openbox = std::move(*openbox);
  // Openbox has taken the screen when the root window names it.
  std::string seen = "(no answer yet)";
  zx::testing::Deadline deadline(std::chrono::seconds(30));
  while (!deadline.passed()) {
    const auto probe = zx::testing::run_program("/usr/bin/timeout", {"5", "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                                                {.env = {{"DISPLAY", ":" + display.number}, {"PATH", "/usr/bin:/bin"}}});
    seen = probe.out;
    if (probe.exit_code == 0 && seen.find("window id") != std::string::npos) return display;
    if (probe.exit_code != 0) seen += " (xprop ended with " + std::to_string(probe.exit_code) + ")";
    if (const auto ended = display.openbox->try_wait()) {
      return fail("openbox on " + display.variable + " ended with " + std::to_string(*ended) +
                             "; it wrote: " + TempDataDir::read(log));
    }
    if (const auto ended = display.xvfb->try_wait()) {
      return fail("Xvfb on " + display.variable + " ended with " + std::to_string(*ended));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return fail("openbox did not take " + display.variable + " within " +
                         std::to_string(deadline.waited().count()) + " ms; the root window said: " + seen +
                         "; openbox wrote: " + TempDataDir::read(log));
}

// Under a window manager (openbox) at 1280 × 720, the window and its title bar fit the screen.
TEST(WindowManager, TheFrameFitsA1280x720Screen) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/openbox")) {
    GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/install-deps installs them)";
  }
  // scripts/window-screenshot may ask for another screen size.
  const std::string screen =
      qEnvironmentVariableIsEmpty("ZX_SCREEN") ? std::string("1280x720") : qEnvironmentVariable("ZX_SCREEN").toStdString();
  TempDataDir dir;
  // The display and its window manager are this test's tools, not what it checks: a start that
  // fails is tried again on a new display, and every try's account is kept for the failure.
  std::optional<ManagedDisplay> display;
  std::string tries;
  for (int attempt = 1; attempt <= 3 && !display; ++attempt) {
    auto started = try_managed_display(screen, dir.path() / ("openbox-" + std::to_string(attempt) + ".log"));
    if (started) {
      display = std::move(*started);
    } else {
      tries += "\n  try " + std::to_string(attempt) + ": " + started.error();
    }
  }
  ASSERT_TRUE(display) << "no display under openbox:" << tries;
  if (!tries.empty()) std::cerr << "the display started after failed tries:" << tries << "\n";
  const std::string shot = qEnvironmentVariableIsEmpty("ZX_WINDOW_FIT_SHOT")
                               ? (dir.path() / "ram.png").string()
                               : qEnvironmentVariable("ZX_WINDOW_FIT_SHOT").toStdString();
  auto run = ChildProcess::spawn(
      "/usr/bin/env", {display->variable, "QT_QPA_PLATFORM=xcb", "ZX_WINDOW_SCREENSHOT=1", "ZX_WINDOW_FIT_CHECK=" + shot,
                       platform::executable_path()->string(), "--gtest_filter=WindowManager.TheWindowOpensInsideTheScreen"});
  ASSERT_TRUE(run) << display_text(run.error());
  EXPECT_EQ(run->wait(), 0);
  EXPECT_TRUE(fs::is_regular_file(shot));
}

// The children of `parent` now, each with its command line (its arguments, each ended by a NUL).
std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char process_state = 0;
    pid_t its_parent = 0;
    fields >> process_state >> its_parent;
    if (its_parent != parent) continue;
    std::ifstream cmdline_file(entry.path() / "cmdline");
    children.emplace_back(std::stoi(name), std::string((std::istreambuf_iterator<char>(cmdline_file)), {}));
  }
  return children;
}

// The real live side broadcasting to a stream server that refuses it, with a sound device that
// does not open: its own ffmpeg fails as it would in a church.
class FailingBroadcastWindow : public LiveWindow {
 protected:
  static void SetUpTestSuite() {
    // A loopback port that nothing listens on: the RTMP target refuses.
    start_live({{"ZINTRA_STREAM_URL", "rtmp://127.0.0.1:" + std::to_string(video::testing::free_port()) + "/live"},
                {"ZINTRA_STREAM_KEY", "provnyckel"}});
  }
  // The live side's broadcast encoder: its ffmpeg child that writes through the tee muxer.
  static pid_t broadcast_encoder() {
    for (const auto& [pid, cmdline] : children_of(live_->pid())) {
      if (cmdline.find(std::string("tee\0", 4)) != std::string::npos) return pid;
    }
    return -1;
  }
};

// The most serious state leads the stream tab: an error while it runs stands with the state
// above the degradation, in the view and in the status label; after a stop whose encoder had to
// be killed, the failure leads and the degradation is gone; the sound line says what goes out.
TEST_F(FailingBroadcastWindow, TheMostSeriousStateLeadsTheStreamTab) {
  auto configured = control_json(
      state().api, "POST", "/api/stream/config",
      R"({"width":640,"height":360,"backup":true,"hls":true,"audio":{"kind":"device","device":"X-USB"},"cameras":[)"
      R"({"id":1,"label":"A","source":{"kind":"decklink","device":"DeckLink Mini Recorder"},)"
      R"("video_delay_ms":0,"on_air":true},)"
      R"({"id":2,"label":"B","source":{"kind":"test"},"video_delay_ms":0,"on_air":false},)"
      R"({"id":3,"label":"C","source":{"kind":"test"},"video_delay_ms":0,"on_air":false}]})");
  ASSERT_TRUE(configured) << configured.error();
  show_tab(kStreamTab);
  click(kStartStreamButton);
  ASSERT_TRUE(zx::testing::wait_until(
      [&] { return !json_string_field(api_get("/api/stream/status"), "error").empty(); }, std::chrono::seconds(60)))
      << text(kStreamText);
  click(kStartStreamButton);  // once more: the running broadcast's status
  // The stream server refuses: the relay's cause stands in the line (the port is the test's own).
  const std::string running = "⚠ IGÅNG — ";
  ASSERT_THAT(text(kStatusLabel), StartsWith(running));
  const std::string failed = text(kStatusLabel).substr(running.size());
  EXPECT_TRUE(std::regex_match(failed, std::regex("RTMP-strömmen avbröts: servern 127\\.0\\.0\\.1:[0-9]+ kunde inte "
                                                  "nås: anslutningen nekades; MP4 och HLS spelas in vidare")))
      << failed;
  const std::string degraded = "⚠ ljudkällan «X-USB» går inte att öppna: sändningen går utan ljud";
  EXPECT_THAT(text(kStreamText),
              StartsWith("⚠ IGÅNG — " + failed + "\n" + degraded));  // a busy machine adds dropped pictures
  EXPECT_TRUE(std::regex_search(text(kStreamText), std::regex("\nIGÅNG  aktiv kamera [^\n]*\n" + failed + "\n")))
      << text(kStreamText);
  EXPECT_THAT(text(kStreamText), HasSubstr("\nljud inget (sändningen är tyst)"));
  EXPECT_THAT(text(kStreamText), Not(HasSubstr("ljud X-USB")));
  // This ffmpeg has no DeckLink: camera 1's card gives nothing and is not named as going out.
  EXPECT_THAT(text(kStreamText), HasSubstr("\nvideo testbild (ingen kameraingång ger bild)\nljud"));
  EXPECT_THAT(text(kStreamText), Not(HasSubstr("DeckLink Mini Recorder")));
  EXPECT_TRUE(window_->control(kStreamText)->property("zx_warning").toBool());

  // The encoder will not finish its files: the stop has to kill it.
  const pid_t encoder = broadcast_encoder();
  ASSERT_GT(encoder, 0);
  ASSERT_EQ(::kill(encoder, SIGSTOP), 0);
  click(kStopStreamButton);
  // Nothing records any more: the tab and the status lead with how the run ended (the last line
  // of the API's error), never with what was true while it ran.
  const auto stopped = api_get("/api/stream/status");
  std::string error = json_string_field(stopped, "error");
  while (!error.empty() && error.back() == '\n') error.pop_back();
  const std::string ended = "⚠ stoppad — " + error.substr(error.rfind('\n') == std::string::npos ? 0 : error.rfind('\n') + 1);
  EXPECT_EQ(text(kStatusLabel), ended);
  EXPECT_THAT(text(kStatusLabel), Not(HasSubstr("spelas in vidare")));
  EXPECT_THAT(text(kStreamText), StartsWith(ended + "\nBildmixer"));
  // Under the run's line, how it ended, not what was true while it ran.
  const std::string view = text(kStreamText);
  const auto run_line = view.find("\nstoppad  aktiv kamera ");
  ASSERT_NE(run_line, std::string::npos) << view;
  const auto next_line = view.find('\n', run_line + 1) + 1;
  EXPECT_EQ(view.substr(next_line, view.find('\n', next_line) - next_line), ended.substr(ended.find("— ") + 4)) << view;
  EXPECT_THAT(view, Not(HasSubstr(failed)));
  EXPECT_THAT(text(kStreamText), HasSubstr("ffmpeg avslutades inte i tid och dödades"));
  EXPECT_THAT(text(kStreamText), Not(HasSubstr("går utan ljud")));
  // The API says the same: the failed stop's error stays, the ended run's degradation does not.
  EXPECT_FALSE(stopped.contains("hint")) << stopped.dump();
  EXPECT_FALSE(stopped.contains("audio_on_air")) << stopped.dump();
  EXPECT_FALSE(stopped.contains("video_on_air")) << stopped.dump();
  EXPECT_THAT(json_string_field(stopped, "error"), HasSubstr("ffmpeg avslutades inte i tid och dödades"));
}

// The real live side whose ffmpeg is a stand-in that answers the probes at once and then does
// what the file "mode" beside it says: "fail" ends with an error a second after its start; else it
// takes the pictures it is given (a broadcast, the program output) or writes a recording's bytes.
class EndingOutputsWindow : public LiveWindow {
 protected:
  static void SetUpTestSuite() {
    bin_ = new TempDataDir();
    video::testing::write_script(bin_->path() / "ffmpeg", R"sh(case " $* " in
  *" -version "*) echo "ffmpeg version 6.0 (stand-in)"; exit 0;;
  *" -encoders "*) printf ' V....D libx264 H.264\n A....D libmp3lame MP3\n A....D aac AAC\n'; exit 0;;
  *" -muxers "*) printf ' E mp4 MP4\n E tee tee\n E flv FLV\n E hls HLS\n E mp3 MP3\n'; exit 0;;
esac
mode=$(cat "$(dirname "$0")/mode" 2>/dev/null)
for last; do :; done
if [ "$mode" = fail ]; then sleep 1; echo "ljudkortet försvann" >&2; exit 1; fi
if [ -p /dev/stdin ]; then exec cat > /dev/null; fi
while :; do printf x >> "$last"; sleep 0.2; done)sh");
    start_live({{"PATH", (bin_->path().string() + ":/usr/bin:/bin")}});
  }
  static void TearDownTestSuite() {
    LiveWindow::TearDownTestSuite();
    delete bin_;
    bin_ = nullptr;
  }
  static void set_mode(const std::string& mode) { std::ofstream(bin_->path() / "mode") << mode; }
  // The live side's running encoder: its one child that lasts (the stand-in, or the cat it became).
  static pid_t encoder() {
    for (const auto& [pid, cmdline] : children_of(live_->pid())) {
      if (cmdline.find("-version") != std::string::npos || cmdline.find("-encoders") != std::string::npos ||
          cmdline.find("-muxers") != std::string::npos) {
        continue;
      }
      if (cmdline.starts_with(std::string("cat\0", 4)) || cmdline.find(bin_->path().string()) != std::string::npos) {
        return pid;
      }
    }
    return -1;
  }
  // Waits (the window's own polls running) until the status label holds `part`.
  bool status_comes_to(const std::string& part) {
    return zx::testing::wait_until([&] { return text(kStatusLabel).find(part) != std::string::npos; },
                                   std::chrono::seconds(60));
  }

  static TempDataDir* bin_;
};
TempDataDir* EndingOutputsWindow::bin_ = nullptr;

// Each output, each way its run ends: the status label comes to the most serious truth, whatever
// it said before ("klart" of the start, a degradation); a run that ended keeps its end text after
// "Stoppa" and the polls after it; and a tab's message is shown on that tab only.
TEST_F(EndingOutputsWindow, TheStatusLabelTellsHowEachOutputsRunEnded) {
  auto configured =
      control_json(state().api, "POST", "/api/stream/config",
                   R"({"width":320,"height":180,"backup":true,"hls":false,"audio":{"kind":"silent"},"cameras":[)"
                   R"({"id":1,"label":"A","source":{"kind":"test"},"video_delay_ms":0,"on_air":true},)"
                   R"({"id":2,"label":"B","source":{"kind":"test"},"video_delay_ms":0,"on_air":false},)"
                   R"({"id":3,"label":"C","source":{"kind":"test"},"video_delay_ms":0,"on_air":false}]})");
  ASSERT_TRUE(configured) << configured.error();
  const struct Output {
    const char* name;
    unsigned tab;
    std::int32_t start;
    std::int32_t stop;
    std::string ended;   // how the label begins once the run has ended
    std::string frozen;  // how it begins while the run stands still
  } outputs[] = {
      {"inspelningen", kRecordTab, kStartRecordingButton, kStopRecordingButton, "⚠ inspelningen stoppad — ",
       "⚠ inspelningen pågår — inspelningen står still"},
      {"programutgången", kStreamTab, kStartProgramButton, kStopProgramButton, "⚠ slide-MP4 stoppad — ",
       "⚠ slide-MP4 spelar in — programinspelningen står still"},
      {"sändningen", kStreamTab, kStartStreamButton, kStopStreamButton, "⚠ stoppad — ",
       "⚠ IGÅNG — sändningen står still"},
  };
  enum class Ending { FailsASecondLater, Killed, Frozen, StoppedAfterDying };
  const struct {
    const char* name;
    Ending ending;
  } endings[] = {{"fails a second after its start", Ending::FailsASecondLater},
                 {"killed", Ending::Killed},
                 {"frozen", Ending::Frozen},
                 {"stopped after dying", Ending::StoppedAfterDying}};
  for (const auto& output : outputs) {
    for (const auto& ending : endings) {
      SCOPED_TRACE(std::string(output.name) + ": " + ending.name);
      set_mode(ending.ending == Ending::FailsASecondLater ? "fail" : "run");
      show_tab(static_cast<int>(output.tab));
      click(output.start);
      pid_t child = -1;
      if (ending.ending != Ending::FailsASecondLater) {
        ASSERT_TRUE(zx::testing::wait_until([&] { return (child = encoder()) > 0; }, std::chrono::seconds(30)));
        ASSERT_EQ(::kill(child, ending.ending == Ending::Frozen ? SIGSTOP : SIGKILL), 0);
      }
      const std::string told = ending.ending == Ending::Frozen ? output.frozen : output.ended;
      EXPECT_TRUE(status_comes_to(told)) << text(kStatusLabel);
      EXPECT_THAT(text(kStatusLabel), StartsWith(told));
      // Another tab does not show it; its own tab does again.
      show_tab(kHallTab);
      EXPECT_THAT(text(kStatusLabel), Not(HasSubstr(told)));
      show_tab(static_cast<int>(output.tab));
      EXPECT_TRUE(status_comes_to(told)) << text(kStatusLabel);
      if (ending.ending == Ending::Frozen) ::kill(child, SIGCONT);
      click(output.stop);
      if (ending.ending == Ending::StoppedAfterDying) {
        // The stop finds nothing to end: the end text stays, also after the polls that follow.
        EXPECT_TRUE(status_comes_to(output.ended)) << text(kStatusLabel);
        window_->poll();
        pump();
        window_->poll();
        pump();
        EXPECT_THAT(text(kStatusLabel), StartsWith(output.ended));
      }
      ASSERT_TRUE(zx::testing::wait_until([&] { return encoder() < 0; }, std::chrono::seconds(30)));
    }
  }
}

// A download never replaces the program's own files (this test program stands for the
// executable); anything else is written.
TEST(WriteDownload, NeverOverTheProgramOrItsWindowModule) {
  const auto exe = platform::executable_path().value();
  const auto before = fs::file_size(exe);
  const auto module = exe.parent_path() / kWindowModuleFile;
  const bool module_existed = fs::exists(module);
  for (const auto& target : {exe, module, exe.parent_path() / "." / kWindowModuleFile}) {
    SCOPED_TRACE(target.string());
    EXPECT_EQ(write_download(target, "x"), "vägrar skriva över programfilen " + target.string());
  }
  EXPECT_EQ(fs::file_size(exe), before);
  EXPECT_EQ(fs::exists(module), module_existed);

  TempDataDir dir;
  EXPECT_EQ(write_download(dir / "hämtad.txt", "x"), std::nullopt);
  EXPECT_EQ(TempDataDir::read(dir / "hämtad.txt"), "x");
}

}  // namespace
}  // namespace zx::window

namespace zx::window {
namespace {

// After a click into an edit, Escape leaves it on every tab and the slide keys work again.
TEST_F(LiveWindow, EscapeLeavesAnEditAndGivesTheSlideKeysBack) {
  const auto index = [this] { return api_get("/api/state").value("index", 0); };
  QWidget* title = window_->control(kTitleEdit);
  QTest::mouseClick(title, Qt::LeftButton);
  pump();
  ASSERT_EQ(QApplication::focusWidget(), title);
  QTest::keyClick(title, Qt::Key_Space);
  EXPECT_EQ(text(kTitleEdit), " ");  // typed into the edit, not a slide step
  EXPECT_EQ(index(), 1);
  QTest::keyClick(title, Qt::Key_Escape);
  pump();
  EXPECT_NE(QApplication::focusWidget(), title);
  QTest::keyClick(window_.get(), Qt::Key_Space);
  pump();
  EXPECT_EQ(index(), 2);
  EXPECT_EQ(text(kTitleEdit), " ");
  // On another tab too, and from a multi-line edit.
  show_tab(kLibraryTab);
  QWidget* lyrics = window_->control(kSongLyricsEdit);
  QTest::mouseClick(lyrics, Qt::LeftButton);
  pump();
  ASSERT_EQ(QApplication::focusWidget(), lyrics);
  QTest::keyClick(lyrics, Qt::Key_Escape);
  pump();
  EXPECT_NE(QApplication::focusWidget(), lyrics);
  set(kTitleEdit, "");
}

// Another operator's slide change shows within the poll, with the live row marked in the running
// order; "Ta bort" never removes an item other than the one shown.
TEST_F(LiveWindow, TheServiceTabFollowsAnotherOperator) {
  const auto total = api_get("/api/state").value("total", 0);
  ASSERT_GE(total, 3);
  ASSERT_EQ(api_get("/api/state").value("index", 0), 1);
  const std::string last = std::to_string(total);
  ASSERT_TRUE(control_json(state().api, "POST", "/api/goto?n=" + last, "{}"));
  EXPECT_TRUE(zx::testing::wait_until(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return get_control_text(state(), kServiceHeaderLabel).find("  " + last + "/" + last + "  ") !=
               std::string::npos;
      },
      std::chrono::seconds(20)))
      << get_control_text(state(), kServiceHeaderLabel);
  auto* order = qobject_cast<QListWidget*>(window_->control(kRunningOrderList));
  ASSERT_EQ(order->count(), total);
  EXPECT_THAT(order->item(total - 1)->text().toStdString(), StartsWith("▶ " + last + ". "));
  EXPECT_THAT(order->item(0)->text().toStdString(), StartsWith("1. "));
  // The other operator moves on; this window has not seen it yet when "Ta bort" is pressed.
  ASSERT_TRUE(control_json(state().api, "POST", "/api/goto?n=2", "{}"));
  on_command(state(), kRemoveButton);
  EXPECT_THAT(text(kStatusLabel), StartsWith("Inget togs bort: nu visas "));
  EXPECT_THAT(text(kStatusLabel), HasSubstr(" (2), inte det du såg."));
  EXPECT_EQ(api_get("/api/state").value("total", 0), total);
}

// Slide keys pressed faster than the server answers run in the order pressed.
TEST_F(LiveWindow, SlideKeysKeepTheirOrder) {
  ASSERT_GE(api_get("/api/state").value("total", 0), 3);
  ASSERT_EQ(api_get("/api/state").value("index", 0), 1);
  for (const std::int32_t id : {kNextButton, kNextButton, kPreviousButton, kNextButton})
    on_command(state(), id);  // next, next, previous, next
  pump();
  EXPECT_EQ(api_get("/api/state").value("index", 0), 3);
  EXPECT_THAT(text(kServiceHeaderLabel), HasSubstr("  3/"));
  EXPECT_FALSE(state().request_running());
}

// Tab reaches every control of every tab that takes input, the fader and the tab list included,
// and a focused button is drawn so; Ctrl+Page Down and Ctrl+Page Up change the tab.
TEST_F(LiveWindow, TabReachesEveryControlOfEveryTab) {
  for (unsigned tab = 0; tab < static_cast<unsigned>(kTabCount); ++tab) {
    SCOPED_TRACE(tab);
    show_tab(static_cast<int>(tab));
    window_->control(kTabList)->setFocus(Qt::TabFocusReason);
    std::set<std::int32_t> reached;
    for (int i = 0; i < 200; ++i) {
      QWidget* focus = QApplication::focusWidget();
      if (focus == nullptr) break;
      reached.insert(focus->objectName().toInt());
      QTest::keyClick(focus, Qt::Key_Tab);
    }
    for (const auto& control : state().controls) {
      if (control.kind == ControlKind::Label || !control.widget->isVisible() || !control.widget->isEnabled()) continue;
      EXPECT_TRUE(reached.contains(control.id)) << "control " << control.id << " is never reached";
    }
    EXPECT_EQ(state().current_tab, tab);
  }
  // The fader takes the focus, and a focused button is drawn otherwise than one without it.
  show_tab(kMixerTab);
  EXPECT_NE(fader()->focusPolicy() & Qt::TabFocus, 0);
  show_tab(kServiceTab);
  QWidget* next = window_->control(kNextButton);
  window_->control(kTabList)->setFocus();
  const QImage plain = next->grab().toImage();
  next->setFocus(Qt::TabFocusReason);
  EXPECT_NE(next->grab().toImage(), plain);
  // A press by keyboard: once its request has ended, the focus is still on the button.
  const int before = api_get("/api/state").value("index", 0);
  QTest::keyClick(next, Qt::Key_Space);
  pump();
  EXPECT_EQ(api_get("/api/state").value("index", 0), before + 1);
  EXPECT_EQ(QApplication::focusWidget(), next);
  QTest::keyClick(next, Qt::Key_PageDown, Qt::ControlModifier);
  pump();
  EXPECT_EQ(state().current_tab, 1u);
  EXPECT_EQ(tab_row(), 1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
  pump();
  EXPECT_EQ(state().current_tab, 0u);
}

// A camera cut without a broadcast is not reported as done: the status says there is none.
TEST_F(LiveWindow, ACameraCutWithoutABroadcastSaysSo) {
  show_tab(kStreamTab);
  ASSERT_FALSE(api_get("/api/stream/status").value("running", true));
  click(kCameraThreeButton);
  EXPECT_EQ(text(kStatusLabel), "ingen sändning pågår: kamera 3 är vald och visas när du trycker Starta sändning");
  show_tab(kServiceTab);
}

// A result that needs two lines gets them: the status label shows the whole text.
TEST_F(LiveWindow, AResultThatNeedsTwoLinesIsShownWhole) {
  auto* status = qobject_cast<QLabel*>(window_->control(kStatusLabel));
  ASSERT_NE(status, nullptr);
  const std::string result =
      "ändrat av någon annan sedan du öppnade: bakgrund #aa0000, textfärg #111111, accentfärg #222222, typsnitt sans. "
      "Tryck «Spara tema» igen för att spara ändå, eller «Uppdatera» för att läsa in det som gäller nu.";
  for (const QSize size : {QSize(1480, 980), QSize(1280, 720)}) {
    SCOPED_TRACE(size.width());
    window_->resize(size);
    pump();
    set_status(state(), result);
    const QFontMetrics metrics(status->font());
    const QRect room = status->contentsRect();
    const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, status->text());
    EXPECT_GT(needed.height(), metrics.lineSpacing());  // it takes two lines
    EXPECT_LE(needed.height(), room.height());         // and both are shown
    EXPECT_GE(status->font().pixelSize(), 12);
    EXPECT_EQ(text(kStatusLabel), result);
  }
  window_->resize(1480, 980);
  pump();
}

// A long title in the "Nästa" preview is cut to the preview's width in pixels, on one line, so the
// slide's text below it stays in view; a narrower window cuts it again, and the whole title is the
// tool tip. A short one stays whole.
TEST_F(LiveWindow, ThePreviewCutsALongTitleToItsWidth) {
  show_tab(kServiceTab);
  auto* preview = qobject_cast<QPlainTextEdit*>(window_->control(kPreviewText));
  ASSERT_NE(preview, nullptr);
  std::string title;
  for (int i = 0; i < 30; ++i) title += i % 2 == 0 ? "WWWWWWWWW " : "Långtitel ";  // 300 characters
  const nlohmann::json next{{"preview_title", title},
                            {"preview_label", "V1"},
                            {"preview_lines", {"Härlig är jorden", "härlig är Guds himmel"}}};
  int widest = 0;
  for (const QSize size : {QSize(1480, 980), QSize(1000, 700)}) {
    SCOPED_TRACE(size.width());
    window_->resize(size);
    pump();
    // The window polls its server meanwhile: a poll's reply handled in the pump may replace the
    // state applied here, which is then applied again until it shows.
    QStringList lines;
    for (int tries = 0; tries < 50 && lines.size() != 3; ++tries) {
      apply_state_reply(state(), next);
      pump();
      lines = preview->toPlainText().split('\n');
    }
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("WWWWWWWWW Långtitel"));
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8("…")));
    const int advance = QFontMetrics(preview->font()).horizontalAdvance(lines[0]);
    EXPECT_LE(advance, preview->viewport()->width());
    EXPECT_EQ(lines[1], QString::fromUtf8("Härlig är jorden"));
    EXPECT_EQ(lines[2], QString::fromUtf8("härlig är Guds himmel"));
    // The head takes one line, and the slide's last line lies inside the view.
    EXPECT_EQ(preview->document()->firstBlock().layout()->lineCount(), 1);
    QTextCursor last(preview->document()->lastBlock());
    EXPECT_LE(preview->cursorRect(last).bottom(), preview->viewport()->height());
    EXPECT_EQ(preview->toolTip(), QString::fromStdString(title + " · V1"));
    if (widest == 0) {
      widest = advance;
    } else {
      EXPECT_LT(advance, widest);  // cut again to the narrower preview
    }
  }
  apply_state_reply(state(), {{"preview_title", "Psalm 1"}, {"preview_lines", {"Härlig är jorden"}}});
  EXPECT_EQ(preview->toPlainText(), QString::fromUtf8("Psalm 1\nHärlig är jorden"));
  EXPECT_TRUE(preview->toolTip().isEmpty());
  window_->resize(1480, 980);
  pump();
}

// Return and Enter press every button of every tab, read from the control table, so a button
// added later is pressed too; in an edit they press the button that acts on what it holds. The
// window's re-entry guard is held meanwhile, so no command runs: only the press is looked at.
TEST_F(LiveWindow, ReturnAndEnterPressEveryButtonAndTheButtonOfEachEdit) {
  std::size_t buttons = 0;
  for (const auto& control : state().controls) {
    if (control.kind != ControlKind::Button) continue;
    ++buttons;
    SCOPED_TRACE(control.id);
    show_tab(control.tab == kEveryTab ? kServiceTab : control.tab);
    auto* button = qobject_cast<QAbstractButton*>(control.widget);
    ASSERT_NE(button, nullptr);
    button->setFocus(Qt::TabFocusReason);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      QSignalSpy pressed(button, &QAbstractButton::clicked);
      {
        const UiBusy held;
        QTest::keyClick(button, key);
      }
      EXPECT_EQ(pressed.count(), 1) << static_cast<int>(key);
    }
  }
  ASSERT_GT(buttons, 0u);
  for (const auto& row : edit_buttons()) {
    SCOPED_TRACE(row.edit);
    const auto* record = find_control_record(row.edit);
    ASSERT_NE(record, nullptr);
    show_tab(record->tab);
    QWidget* edit = window_->control(row.edit);
    edit->setFocus(Qt::TabFocusReason);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      QSignalSpy pressed(qobject_cast<QAbstractButton*>(window_->control(row.button)), &QAbstractButton::clicked);
      {
        const UiBusy held;
        QTest::keyClick(edit, key);
      }
      EXPECT_EQ(pressed.count(), 1) << static_cast<int>(key);
    }
  }
  show_tab(kServiceTab);
}

// The live side seen through a peer that passes every request on and records it, so that a test
// sees exactly which commands a key sent.
class RelayedWindow : public LiveWindow {
 protected:
  void SetUp() override {
    LiveWindow::SetUp();
    state().api.port = relay_.port();
  }
  static std::optional<std::string> relay(const zx::testing::RecordedRequest& request) {
    ControlEndpoint live;
    live.port = port_;
    live.token = kToken;
    const auto type = request.header("Content-Type");
    const auto reply = control_request(live, request.method, request.target, request.body,
                                       type ? std::optional<std::string_view>(*type) : std::nullopt);
    if (!reply) return zx::testing::http_reply(502, "Bad Gateway", nlohmann::json{{"error", reply.error()}}.dump());
    std::string headers;
    for (const auto& [name, value] : reply->headers) {
      if (name == "Content-Length" || name == "Connection" || name == "Transfer-Encoding") continue;
      headers += name + ": " + value + "\r\n";
    }
    return zx::testing::http_reply(reply->status, "-", reply->body, headers);
  }
  // The commands (every request but a read) the relay has passed on since the `from`th request.
  std::vector<std::string> commands_since(std::size_t from) {
    std::vector<std::string> out;
    const auto requests = relay_.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      if (requests[i].method != "GET")
        out.push_back(requests[i].method + " " + requests[i].target + " " + requests[i].body);
    }
    return out;
  }

  zx::testing::LoopbackHttpPeer relay_{relay, true};
};

// The service tab's keys do what the help line says wherever the focus is, but in an edit: a
// table of every key against every control of the tab that can have the focus (read from the
// window, so a control added later is a row too) and no focus at all. Each key sends what a click
// on the button it names sends; in an edit it sends nothing. No key presses the focused button
// (Space on "Öppna paket" would reopen the package, on "Ta bort" remove the live item).
TEST_F(RelayedWindow, EachKeyDoesWhatItsHelpSaysWhereverTheFocusIs) {
  struct KeyRow {
    Qt::Key key;
    const char* button;
  };
  const KeyRow keys[] = {{Qt::Key_Space, "Ta nästa"}, {Qt::Key_Right, "Ta nästa"},  {Qt::Key_Down, "Ta nästa"},
                         {Qt::Key_N, "Ta nästa"},     {Qt::Key_Left, "Föregående"}, {Qt::Key_Up, "Föregående"},
                         {Qt::Key_P, "Föregående"},   {Qt::Key_B, "Blank"},         {Qt::Key_L, "Live"},
                         {Qt::Key_J, "⏪ −10 s"},      {Qt::Key_K, "⏯ Spela/paus"},  {Qt::Key_S, "⏹ Stopp"},
                         {Qt::Key_F, "+10 s ⏩"}};
  const auto button_named = [&](std::string_view label) -> QAbstractButton* {
    for (const auto& control : state().controls) {
      auto* button = qobject_cast<QAbstractButton*>(control.widget);
      if (button && control.tab == kServiceTab && button->text() == QString::fromUtf8(label.data(), label.size())) {
        return button;
      }
    }
    return nullptr;
  };
  // What a click on each named button sends.
  std::map<std::string, std::vector<std::string>> sent_by;
  window_->control(kTabList)->setFocus(Qt::TabFocusReason);
  for (const auto& row : keys) {
    if (sent_by.contains(row.button)) continue;
    QAbstractButton* button = button_named(row.button);
    ASSERT_NE(button, nullptr) << row.button;
    const auto from = relay_.requests().size();
    QTest::mouseClick(button, Qt::LeftButton);
    wait_for_background();
    pump();
    sent_by[row.button] = commands_since(from);
    ASSERT_EQ(sent_by[row.button].size(), 1u) << row.button;
  }
  // Every place the focus can be on the tab: each control that takes it, and none.
  std::vector<QWidget*> places;
  for (const auto& control : state().controls) {
    if (control.widget->isVisible() && control.widget->isEnabled() && control.widget->focusPolicy() != Qt::NoFocus) {
      places.push_back(control.widget);
    }
  }
  places.push_back(window_.get());
  places.push_back(nullptr);
  std::set<std::string> kinds;
  for (QWidget* place : places) {
    const bool edit = qobject_cast<QLineEdit*>(place) || qobject_cast<QPlainTextEdit*>(place);
    const std::string kind = place == nullptr                                     ? "nothing"
                             : place == window_.get()                             ? "the window"
                             : edit                                               ? "edit"
                             : place == window_->control(kTabList)                ? "tab list"
                             : qobject_cast<QAbstractButton*>(place) != nullptr   ? "button"
                             : qobject_cast<QAbstractItemView*>(place) != nullptr ? "list"
                                                                                  : "other";
    kinds.insert(kind);
    const std::string name = place ? place->objectName().toStdString() : "";
    const QString held = edit ? qt_text(get_control_text(state(), place->objectName().toInt())) : QString();
    for (const auto& row : keys) {
      SCOPED_TRACE(kind + " " + name + " key " + row.button + " " + QKeySequence(row.key).toString().toStdString());
      if (place != nullptr) {
        place->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), place);
      } else {
        if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
        ASSERT_EQ(QApplication::focusWidget(), nullptr);
      }
      ASSERT_EQ(state().current_tab, static_cast<unsigned>(kServiceTab));
      std::unique_ptr<QSignalSpy> pressed;
      if (auto* button = qobject_cast<QAbstractButton*>(place)) {
        pressed = std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked);
      }
      const auto from = relay_.requests().size();
      QTest::keyClick(place != nullptr ? place : window_.get(), row.key);
      wait_for_background();
      pump();
      if (edit) {
        EXPECT_THAT(commands_since(from), ::testing::IsEmpty());
      } else {
        EXPECT_EQ(commands_since(from), sent_by[row.button]);
      }
      if (pressed) {
        EXPECT_EQ(pressed->count(), 0);
      }
      EXPECT_EQ(state().current_tab, static_cast<unsigned>(kServiceTab));
    }
    if (edit) {
      if (auto* line = qobject_cast<QLineEdit*>(place)) line->setText(held);
      if (auto* plain = qobject_cast<QPlainTextEdit*>(place); plain && !plain->isReadOnly()) plain->setPlainText(held);
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"nothing", "the window", "edit", "tab list", "button", "list"}));
}

// WCAG's relative luminance of a colour and the contrast of two.
double luminance(const QColor& colour) {
  const auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
QColor qcolour(const theme::Rgb& rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

// Whether the widget is drawn with the focus colour anywhere (the frame of the keyboard's focus).
bool framed(QWidget* widget) {
  const QColor focus_colour = qcolour(theme::kFocus);
  const QImage image = widget->grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == focus_colour) return true;
    }
  }
  return false;
}

// How a control is drawn, read from its pixels inside `inner`: the colour most of its right edge
// has (its background: the text starts at the left) and the colour most of the other pixels have
// (its text, written in full blocks "█").
struct Drawn {
  QColor back;
  QColor ink;
};
Drawn drawn_colours(QWidget* widget, QRect inner) {
  const QImage image = widget->grab().toImage();
  std::map<QRgb, int> counts;
  inner = inner.intersected(image.rect());
  for (int y = inner.top(); y <= inner.bottom(); ++y) {
    for (int x = inner.left(); x <= inner.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  }
  std::map<QRgb, int> edge;
  for (int y = inner.top(); y <= inner.bottom(); ++y) {
    for (int x = std::max(inner.left(), inner.right() - 2); x <= inner.right(); ++x)
      ++edge[image.pixel(x, y) | 0xff000000u];
  }
  Drawn drawn;
  int most = 0;
  for (const auto& [rgb, count] : edge) {
    if (count > most) most = count, drawn.back = QColor(rgb);
  }
  int next = 0;
  for (const auto& [rgb, count] : counts) {
    if (QColor(rgb) != drawn.back && count > next) next = count, drawn.ink = QColor(rgb);
  }
  return drawn;
}
std::string rgb_text(const QColor& colour) {
  return "(" + std::to_string(colour.red()) + "," + std::to_string(colour.green()) + "," +
         std::to_string(colour.blue()) + ")";
}

// Every edit, text view and list of the window draws with the theme's colours, with and without
// the keyboard's focus (the focus frame adds a border and changes nothing else); a view or edit
// marked as a warning stays readable; every label, caption and button's text too (WCAG AA: a
// contrast of 4.5:1 at least). Read from the rendered pixels over the window's own controls.
TEST_F(LiveWindow, EveryControlDrawsWithTheThemesColoursAndReadably) {
  const QString blocks = QString::fromUtf8("██");
  const QColor edit_back = qcolour(theme::kEdit);
  const QColor text = qcolour(theme::kText);
  for (unsigned tab = 0; tab < static_cast<unsigned>(kTabCount); ++tab) {
    show_tab(static_cast<int>(tab));
    for (const auto& control : state().controls) {
      QWidget* widget = control.widget;
      if (!widget->isVisible() || !widget->isEnabled()) continue;
      SCOPED_TRACE("tab " + std::to_string(tab) + " control " + std::to_string(control.id));
      auto* line = qobject_cast<QLineEdit*>(widget);
      auto* plain = qobject_cast<QPlainTextEdit*>(widget);
      if (line != nullptr || plain != nullptr) {
        if (line) line->setText(blocks);
        if (plain) plain->setPlainText(blocks);
        const QRect inner =
            plain ? plain->viewport()->geometry().adjusted(2, 2, -2, -2) : widget->rect().adjusted(4, 4, -4, -4);
        for (const bool focused : {false, true}) {
          if (focused) {
            widget->setFocus(Qt::OtherFocusReason);  // Tab would choose the whole text
          } else {
            window_->control(kTabList)->setFocus(Qt::TabFocusReason);
          }
          const Drawn drawn = drawn_colours(widget, inner);
          EXPECT_EQ(drawn.back, edit_back) << focused << " " << rgb_text(drawn.back);
          EXPECT_EQ(drawn.ink, text) << focused << " " << rgb_text(drawn.ink);
        }
        // Its scroll bar is the theme's: a dark groove.
        if (plain && plain->verticalScrollBar()->isVisible()) {
          QScrollBar* bar = plain->verticalScrollBar();
          EXPECT_EQ(drawn_colours(bar, bar->rect()).back, qcolour(theme::kWindow));
        }
        // A warning: its own background, its text readable on it.
        window_->control(kTabList)->setFocus(Qt::TabFocusReason);
        frame_edit(widget, true);
        const Drawn warned = drawn_colours(widget, inner.adjusted(1, 1, -1, -1));
        EXPECT_EQ(warned.back, qcolour(theme::kWarning)) << rgb_text(warned.back);
        EXPECT_GE(contrast(warned.back, warned.ink), 4.5) << rgb_text(warned.back) << " " << rgb_text(warned.ink);
        frame_edit(widget, false);
        // What an empty edit says it holds is readable too.
        if (line) line->clear();
        if (plain) plain->clear();
        if ((line && !line->placeholderText().isEmpty()) || (plain && !plain->placeholderText().isEmpty())) {
          if (line) line->setPlaceholderText(blocks);
          if (plain) plain->setPlaceholderText(blocks);
          const Drawn hint = drawn_colours(widget, inner);
          EXPECT_EQ(hint.back, edit_back);
          EXPECT_GE(contrast(hint.back, hint.ink), 4.5) << rgb_text(hint.ink);
        }
      } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        if (control.id == kTabList) continue;  // its rows are the tabs' names; its look is a list's
        list->clear();
        list->addItem(blocks);
        const Drawn drawn = drawn_colours(widget, list->viewport()->geometry().adjusted(2, 2, -2, -2));
        EXPECT_EQ(drawn.back, edit_back) << rgb_text(drawn.back);
        EXPECT_EQ(drawn.ink, text) << rgb_text(drawn.ink);
      } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(blocks);
        const Drawn drawn = drawn_colours(widget, widget->rect());
        EXPECT_EQ(drawn.back, qcolour(theme::kWindow)) << rgb_text(drawn.back);
        EXPECT_GE(contrast(drawn.back, drawn.ink), 4.5) << rgb_text(drawn.ink);
      } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(QString::fromUtf8("██"));
        const Drawn drawn = drawn_colours(widget, widget->rect().adjusted(3, 3, -3, -3));
        EXPECT_GE(contrast(drawn.back, drawn.ink), 4.5) << rgb_text(drawn.back) << " " << rgb_text(drawn.ink);
      }
    }
    for (const auto& caption : state().captions) {
      if (!caption.widget->isVisible()) continue;
      SCOPED_TRACE("caption " + std::to_string(caption.id));
      qobject_cast<QLabel*>(caption.widget)->setText(blocks);
      const Drawn drawn = drawn_colours(caption.widget, caption.widget->rect());
      EXPECT_EQ(drawn.back, qcolour(theme::kWindow));
      EXPECT_GE(contrast(drawn.back, drawn.ink), 4.5) << rgb_text(drawn.ink);
    }
  }
  show_tab(kServiceTab);
}

// Escape leaves every edit and text view of every tab for a place where the focus is seen (framed
// in the focus colour) and from where the service tab's keys work.
TEST_F(LiveWindow, EscapeLeavesTheFocusWhereItIsSeen) {
  std::size_t edits = 0;
  for (unsigned tab = 0; tab < static_cast<unsigned>(kTabCount); ++tab) {
    show_tab(static_cast<int>(tab));
    for (const auto& control : state().controls) {
      if (!control.widget->isVisible()) continue;
      if (!qobject_cast<QLineEdit*>(control.widget) && !qobject_cast<QPlainTextEdit*>(control.widget)) continue;
      SCOPED_TRACE("tab " + std::to_string(tab) + " control " + std::to_string(control.id));
      ++edits;
      control.widget->setFocus(Qt::MouseFocusReason);
      ASSERT_EQ(QApplication::focusWidget(), control.widget);
      QTest::keyClick(control.widget, Qt::Key_Escape);
      QWidget* rest = QApplication::focusWidget();
      ASSERT_NE(rest, nullptr);
      EXPECT_NE(rest, control.widget);
      EXPECT_TRUE(rest->isVisible());
      EXPECT_TRUE(framed(rest)) << rest->objectName().toStdString();
      EXPECT_EQ(state().current_tab, tab);
    }
  }
  EXPECT_GT(edits, 0u);
  show_tab(kServiceTab);
}

// What an empty edit says it holds is shown whole, at the window's full size and at 1280 × 720;
// a value the program writes into an edit is shown from its start.
TEST_F(LiveWindow, EveryEditShowsItsHintWholeAndItsValueFromItsStart) {
  for (const QSize size : {QSize(1480, 980), QSize(1280, 720)}) {
    window_->resize(size);
    pump();
    for (const auto& control : state().controls) {
      auto* line = qobject_cast<QLineEdit*>(control.widget);
      if (line == nullptr) continue;
      SCOPED_TRACE(std::to_string(size.width()) + " control " + std::to_string(control.id) + " " +
                   line->placeholderText().toStdString());
      QStyleOptionFrame option;
      option.initFrom(line);
      option.rect = line->rect();
      option.lineWidth = line->hasFrame() ? line->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, line) : 0;
      option.midLineWidth = 0;
      option.state |= QStyle::State_Sunken;
      const QRect contents =
          line->style()->subElementRect(QStyle::SE_LineEditContents, &option, line).marginsRemoved(line->textMargins());
      // Qt leaves two pixels on either side of the text.
      EXPECT_LE(QFontMetrics(line->font()).horizontalAdvance(line->placeholderText()), contents.width() - 4)
          << contents.width();
    }
  }
  window_->resize(1480, 980);
  pump();
  for (const auto& control : state().controls) {
    auto* line = qobject_cast<QLineEdit*>(control.widget);
    if (line == nullptr || control.tab == kEveryTab) continue;
    SCOPED_TRACE(control.id);
    show_tab(control.tab);
    window_->control(kTabList)->setFocus(Qt::TabFocusReason);
    set(control.id, "folkbibeln,bibel2000,king-james,luther1912,reina-valera,svenska1917,norsk1930");
    EXPECT_EQ(line->cursorPosition(), 0);
  }
  show_tab(kServiceTab);
}

// Every list shows where its focus is as soon as it has it, before any row is chosen: a row to act
// on (the live slide's in the running order), framed as a focused button is.
TEST_F(LiveWindow, EveryListShowsWhereItsFocusIs) {
  ASSERT_TRUE(control_json(state().api, "POST", "/api/goto?n=2", "{}"));
  on_command(state(), kRefreshButton);
  pump();
  for (const auto& control : state().controls) {
    if (control.kind != ControlKind::ListBox) continue;
    SCOPED_TRACE(control.id);
    show_tab(control.tab == kEveryTab ? kServiceTab : control.tab);
    auto* list = qobject_cast<QListWidget*>(control.widget);
    ASSERT_NE(list, nullptr);
    if (list->count() == 0) fill_list_box(state(), control.id, {{"Härlig är jorden", 7}, {"Psalm 1", 8}});
    window_->control(kRefreshButton)->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(framed(list));
    list->setFocus(Qt::TabFocusReason);
    ASSERT_GE(list->currentRow(), 0);
    EXPECT_TRUE(framed(list));
    if (control.id == kRunningOrderList) {
      EXPECT_EQ(list->currentRow(), 1);  // "▶ 2. Välkommen"
      EXPECT_TRUE(list->selectedItems().isEmpty());
      // A poll that finds the live slide moved keeps the focus on its row.
      ASSERT_TRUE(control_json(state().api, "POST", "/api/goto?n=3", "{}"));
      ASSERT_TRUE(zx::testing::wait_until(
          [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return list->item(2)->text().startsWith(QString::fromUtf8("▶"));
          },
          std::chrono::seconds(30)));
      EXPECT_EQ(list->currentRow(), 1);
      EXPECT_TRUE(framed(list));
    }
  }
  show_tab(kServiceTab);
}

// Every control that Tab reaches on every tab (the window's own table of controls) is drawn
// otherwise with the keyboard's focus than without: a frame in the focus colour.
TEST_F(LiveWindow, EveryControlTabReachesShowsItsFocus) {
  for (unsigned tab = 0; tab < static_cast<unsigned>(kTabCount); ++tab) {
    show_tab(static_cast<int>(tab));
    for (const auto& control : state().controls) {
      if (control.kind == ControlKind::Label || !control.widget->isVisible() || !control.widget->isEnabled()) continue;
      if ((control.widget->focusPolicy() & Qt::TabFocus) == 0) continue;
      SCOPED_TRACE(std::to_string(tab) + " control " + std::to_string(control.id));
      if (auto* list = qobject_cast<QListWidget*>(control.widget); list && list->count() == 0) {
        fill_list_box(state(), control.id, {{"Härlig är jorden", 7}, {"Psalm 1", 8}});
      }
      window_->control(control.id == kRefreshButton ? kTabList : kRefreshButton)->setFocus(Qt::TabFocusReason);
      EXPECT_FALSE(framed(control.widget));
      control.widget->setFocus(Qt::TabFocusReason);
      EXPECT_TRUE(framed(control.widget));
    }
  }
  show_tab(kServiceTab);
}

// A whole service by keyboard alone against the live side: after each key the server holds what
// the operator meant.
TEST_F(LiveWindow, AWholeServiceRunsByKeyboardAlone) {
  const auto server = [this] { return api_get("/api/state"); };
  // The service as the tests before have left it (a title set, a song added).
  const std::string title = server().value("service_title", "");
  const int total = server().value("total", 0);
  ASSERT_GE(total, 3);
  // The package is saved with Return on "Spara .zinxz"; a title is set with Enter in its edit.
  tab_to(kSavePackageButton);
  press_key(Qt::Key_Return);
  ASSERT_THAT(text(kStatusLabel), StartsWith("sparade "));
  const std::string package = text(kStatusLabel).substr(8);
  ASSERT_TRUE(fs::is_regular_file(package)) << package;
  tab_to(kTitleEdit);
  type_over("Kvällsmässa");
  press_key(Qt::Key_Enter);
  EXPECT_EQ(server().value("service_title", ""), "Kvällsmässa");
  // Return in the package's path opens it: the service is the saved one again.
  tab_to(kPackageFileEdit);
  type_over(package);
  press_key(Qt::Key_Return);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_EQ(server().value("service_title", ""), title);
  EXPECT_EQ(server().value("total", 0), total);
  EXPECT_EQ(server().value("index", 0), 1);

  // Steps: Space and Right from the tab list, Left back.
  tab_to(kTabList);
  press_key(Qt::Key_Space);
  EXPECT_EQ(server().value("index", 0), 2);
  press_key(Qt::Key_Right);
  EXPECT_EQ(server().value("index", 0), 3);
  press_key(Qt::Key_Left);
  EXPECT_EQ(server().value("index", 0), 2);

  // A slide gone to: the running order's focus starts on the live row; Home, then Return.
  tab_to(kRunningOrderList);
  EXPECT_EQ(qobject_cast<QListWidget*>(window_->control(kRunningOrderList))->currentRow(), 1);
  press_key(Qt::Key_Home);
  EXPECT_EQ(server().value("index", 0), 2);
  press_key(Qt::Key_Return);
  EXPECT_EQ(server().value("index", 0), 1);
  press_key(Qt::Key_End);
  press_key(Qt::Key_Enter);
  EXPECT_EQ(server().value("index", 0), total);
  EXPECT_THAT(text(kServiceHeaderLabel),
              StartsWith(title + "  " + std::to_string(total) + "/" + std::to_string(total) + "  LIVE"));

  // Blank with Return on "Blank", live again with Enter on "Live".
  tab_to(kBlankButton);
  press_key(Qt::Key_Return);
  EXPECT_TRUE(server().value("blank", false));
  tab_to(kLiveButton);
  press_key(Qt::Key_Enter);
  EXPECT_FALSE(server().value("blank", true));

  // The bible shown changed: two bibles imported by Return in the file's edit, then the second
  // chosen alone.
  key_to_tab(kBibleTab);
  for (const auto& [file, name] :
       {std::pair{"folkbibeln.xml", "Folkbibeln"}, std::pair{"bibel2000.xml", "Bibel 2000"}}) {
    std::string xml = std::string(R"(<?xml version="1.0" encoding="utf-8"?><XMLBIBLE biblename=")") + name +
                      R"("><BIBLEBOOK bnumber="43"><CHAPTER cnumber="3">)";
    for (int v = 1; v <= 3; ++v) xml += "<VERS vnumber=\"" + std::to_string(v) + "\">Gud älskade världen</VERS>";
    xml += "</CHAPTER></BIBLEBOOK></XMLBIBLE>";
    tab_to(kBibleFileEdit);
    type_over(files_.write(file, xml).string());
    press_key(Qt::Key_Return);
    EXPECT_EQ(text(kStatusLabel), std::string(name) + " är importerad");
  }
  const auto bibles = api_get("/api/library").value("bibles", nlohmann::json::array());
  ASSERT_EQ(bibles.size(), 2u);
  const std::string second =
      bibles[1].value("name", "") == "Bibel 2000" ? bibles[1].value("id", "") : bibles[0].value("id", "");
  tab_to(kBibleSelectionEdit);
  type_over(second);
  press_key(Qt::Key_Return);
  for (const auto& bible : api_get("/api/library").value("bibles", nlohmann::json::array())) {
    EXPECT_EQ(bible.value("primary", false), bible.value("id", "") == second) << bible.dump() << "\n"
                                                                              << text(kStatusLabel);
  }

  // A setting saved with Return in its edit.
  key_to_tab(kCcliTab);
  tab_to(kChurchNameEdit);
  type_over("Domkyrkan");
  press_key(Qt::Key_Return);
  EXPECT_EQ(text(kStatusLabel), "klart");
  EXPECT_EQ(api_get("/api/ccli").value("church", ""), "Domkyrkan");
}

}  // namespace
}  // namespace zx::window
