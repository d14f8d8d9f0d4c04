#include "app/window/settings_forms.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/window/control_frame.h"
#include "app/window/offscreen_application.h"
#include "core/testing/deadline.h"
#include "core/testing/live_process.h"
#include "core/testing/temp_data_dir.h"

namespace zx::window {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zx::testing::TempDataDir;

void pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Two values, each valid for its field, that a test may store; a form added to the table needs
// its first two fields here, or its test says which is missing.
const std::map<std::string_view, std::pair<std::string, std::string>>& example_values() {
  static const std::map<std::string_view, std::pair<std::string, std::string>> values = {
      {"background", {"#aa0000", "#00aa00"}},
      {"text", {"#111111", "#222222"}},
      {"license", {"111111", "222222"}},
      {"church", {"Kyrka A", "Kyrka B"}},
      {"endpoint", {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}},
      {"public_base", {"http://192.168.1.20:4316", "http://192.168.1.21:4316"}},
      {"decklink_input", {"DeckLink Duo 1", "DeckLink Duo 2"}},
      {"sdi_output", {"DeckLink Duo 3", "DeckLink Duo 4"}},
  };
  return values;
}

// Two control windows, as two operators at once, against one real live side on loopback.
class TwoOperators : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    offscreen_application();
    home_ = new TempDataDir();
    zx::testing::LiveProcessOptions options;
    options.env = {{"HOME", home_->path().string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    options.cwd = home_->path();
    live_ = zx::testing::start_zintrax_live(
                {"live", "--port", "0", "--bind", "127.0.0.1", "--data", (home_->path() / "data").string()}, options)
                .release();
    ASSERT_TRUE(live_->wait_until_serving()) << live_->err();
  }
  static void TearDownTestSuite() {
    if (live_ != nullptr) live_->stop();
    delete live_;
    delete home_;
    live_ = nullptr;
    home_ = nullptr;
  }

  void SetUp() override {
    ControlEndpoint api;
    api.port = *live_->port();
    for (auto* window : {&a_, &b_}) {
      *window = std::make_unique<ControlWindow>(api);
      (*window)->show();
    }
    pump();
  }

  static void show_tab(ControlWindow& window, unsigned tab) {
    select_row(window.state(), kTabListId, static_cast<int>(tab));
    pump();
  }
  // A press, and the wait until what it started in the background has shown its result.
  static void press(ControlWindow& window, std::int32_t id) {
    QTest::mouseClick(window.control(id), Qt::LeftButton);
    pump();
    EXPECT_TRUE(zx::testing::wait_until(
        [&window] {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
          return !window.state().request_running();
        },
        std::chrono::seconds(30)));
  }
  static std::string text(ControlWindow& window, std::int32_t id) { return get_control_text(window.state(), id); }
  static void set(ControlWindow& window, std::int32_t id, std::string_view value) {
    set_control_text(window.state(), id, value);
  }
  std::vector<std::string> stored(const SettingsForm& form) {
    auto reply = control_json(a_->state().api, "GET", form.read_path);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? stored_form_values(form, *reply) : std::vector<std::string>();
  }

  static constexpr std::int32_t kTabListId = 1;
  static constexpr std::int32_t kStatusId = 2;
  static constexpr std::int32_t kRefreshId = 3;
  static TempDataDir* home_;
  static zx::testing::LiveProcess* live_;
  std::unique_ptr<ControlWindow> a_;
  std::unique_ptr<ControlWindow> b_;
};
TempDataDir* TwoOperators::home_ = nullptr;
zx::testing::LiveProcess* TwoOperators::live_ = nullptr;

// Every form of stored settings: A saves one field, B (whose form still shows the old value)
// saves another; B is told what A changed and nothing of B's is stored until B reads the new
// values in or saves again; nobody's change is lost unseen, and an untouched form follows.
TEST_F(TwoOperators, NeitherUndoesTheOtherUnseenInAnySettingsForm) {
  ASSERT_FALSE(settings_forms().empty());
  for (const auto& form : settings_forms()) {
    SCOPED_TRACE(std::string(form.read_path));
    ASSERT_GE(form.fields.size(), 2u);
    const auto first = example_values().find(form.fields[0].key);
    const auto second = example_values().find(form.fields[1].key);
    ASSERT_NE(first, example_values().end()) << "no example value for " << form.fields[0].key;
    ASSERT_NE(second, example_values().end()) << "no example value for " << form.fields[1].key;
    const SettingsField& one = form.fields[0];
    const SettingsField& two = form.fields[1];

    show_tab(*a_, form.tab);
    show_tab(*b_, form.tab);
    const auto before = stored(form);
    // Both forms open with what is stored.
    EXPECT_EQ(form_texts(a_->state(), form), before);
    EXPECT_EQ(form_texts(b_->state(), form), before);

    set(*a_, one.edit, first->second.first);
    press(*a_, form.save_button);
    EXPECT_THAT(text(*a_, kStatusId), StartsWith("klart"));
    EXPECT_EQ(stored(form)[0], first->second.first);

    // B changes only another field and saves: refused with what A changed, nothing stored.
    set(*b_, two.edit, second->second.first);
    press(*b_, form.save_button);
    EXPECT_THAT(text(*b_, kStatusId), StartsWith("ändrat av någon annan sedan du öppnade: " + std::string(one.name) +
                                                 " " + first->second.first));
    EXPECT_THAT(text(*b_, kStatusId), HasSubstr("«Uppdatera»"));
    EXPECT_EQ(stored(form)[1], before[1]);
    EXPECT_EQ(text(*b_, two.edit), second->second.first);  // B's typing is kept

    // B reads the new values in, changes its field again and saves: both changes are stored.
    press(*b_, kRefreshId);
    EXPECT_EQ(text(*b_, one.edit), first->second.first);
    EXPECT_EQ(text(*b_, two.edit), before[1]);
    set(*b_, two.edit, second->second.first);
    press(*b_, form.save_button);
    EXPECT_THAT(text(*b_, kStatusId), StartsWith("klart"));
    auto now = stored(form);
    EXPECT_EQ(now[0], first->second.first);
    EXPECT_EQ(now[1], second->second.first);

    // A's form, untouched since its save, follows what B stored at its next read.
    press(*a_, kRefreshId);
    EXPECT_EQ(form_texts(a_->state(), form), now);

    // Told once, a second press saves anyway, over the other's change.
    set(*a_, one.edit, first->second.second);
    press(*a_, form.save_button);
    set(*b_, two.edit, second->second.second);
    press(*b_, form.save_button);
    EXPECT_THAT(text(*b_, kStatusId), StartsWith("ändrat av någon annan"));
    press(*b_, form.save_button);
    EXPECT_THAT(text(*b_, kStatusId), StartsWith("klart"));
    now = stored(form);
    EXPECT_EQ(now[0], first->second.first);  // B's form showed A's earlier value, and B chose to save it
    EXPECT_EQ(now[1], second->second.second);
    // After its save, B's form shows what is stored.
    EXPECT_EQ(form_texts(b_->state(), form), now);
  }
}

// A value the server stores otherwise than it was sent is named; a colour that is none is refused
// in Swedish and the field keeps what was typed.
TEST_F(TwoOperators, TheHallFormNamesWhatTheServerChangedAndRefusesNoColour) {
  const auto& form = *settings_form_of_button(211);
  show_tab(*a_, form.tab);
  const auto before = stored(form);
  set(*a_, 201, "#zzz");
  press(*a_, 211);
  EXPECT_EQ(text(*a_, kStatusId),
            "bakgrund «#zzz» är ingen färg: skriv # och sex hexadecimala siffror, till exempel #1a2b3c. Inget sparades.");
  EXPECT_EQ(text(*a_, 201), "#zzz");
  EXPECT_EQ(stored(form), before);

  set(*a_, 201, before[0]);
  set(*a_, 205, "300");
  press(*a_, 211);
  EXPECT_EQ(text(*a_, kStatusId), "klart, men servern ändrade bakgrundsdämpning 80 (du skrev «300»)");
  EXPECT_EQ(text(*a_, 205), "80");
}

// A settings form is one of the window's: its button saves, its edits lie on its tab, and each
// field is named for the operator.
TEST(SettingsForms, EachFormIsOfItsTab) {
  for (const auto& form : settings_forms()) {
    const auto* button = find_control_record(form.save_button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->kind, ControlKind::Button);
    EXPECT_EQ(button->tab, form.tab);
    EXPECT_EQ(settings_form_of_button(form.save_button), &form);
    for (const auto& field : form.fields) {
      const auto* edit = find_control_record(field.edit);
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->kind, ControlKind::Edit);
      EXPECT_EQ(edit->tab, form.tab);
      EXPECT_FALSE(field.name.empty());
    }
  }
}

}  // namespace
}  // namespace zx::window
