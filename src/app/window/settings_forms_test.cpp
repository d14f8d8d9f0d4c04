#include "app/window/settings_forms.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/window/background_requests.h"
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

// Lets the event loop run until every request in line (the reads of a tab, say) has been shown.
void pump_forms() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(zx::testing::wait_until(
      [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return requests_in_line_on_way() == 0;
      },
      std::chrono::seconds(30)));
}

// Two values, each valid for its field, that a test may store; a form added to the table needs
// its first and last fields here, or its test says which is missing.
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
      {"x32_audio", {"X-USB 2", "X-USB 3"}},
      {"report_url", {"https://ccli.example.org/a", "https://ccli.example.org/b"}},
      {"wrap_chars", {"30", "40"}},
      {"hdr", {"hlg", "pq"}},
      {"layout", {"lower_third", "full"}},
      {"extra_ips", {"10.0.0.1", "10.0.0.2"}},
      {"lower_third_url", {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}},
      {"label", {"Pastor", "Kör"}},
      {"send_name", {"Kyrka A", "Kyrka B"}},
      {"ids", {"bb", "aa"}},
  };
  return values;
}

// Another spelling the program takes for a value and stores as that value.
const std::map<std::string, std::string>& example_spellings() {
  static const std::map<std::string, std::string> spellings = {{"full", "helskärm"}};
  return spellings;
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
    // Two bibles to choose from.
    std::filesystem::create_directories(home_->path() / "data" / "bibles");
    for (const std::string id : {"aa", "bb"}) {
      std::ofstream(home_->path() / "data" / "bibles" / (id + ".json"))
          << R"({"id":")" << id << R"(","name":"Bibel )" << id
          << R"(","lang":"sv","verses":[{"book":"john","chapter":3,"verse":16,"text":"Ord"}]})";
    }
    // OBS's demo keeps the lower third's address as OBS would.
    live_ = zx::testing::start_zintrax_live({"live", "--port", "0", "--bind", "127.0.0.1", "--data",
                                             (home_->path() / "data").string(), "--obs", "demo"},
                                            options)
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
    pump_forms();
  }

  static void show_tab(ControlWindow& window, unsigned tab) {
    select_row(window.state(), kTabListId, static_cast<int>(tab));
    pump_forms();
  }
  // A press, and the wait until what it started in the background has shown its result.
  static void press(ControlWindow& window, std::int32_t id) {
    QTest::mouseClick(window.control(id), Qt::LeftButton);
    pump_forms();
    EXPECT_TRUE(zx::testing::wait_until(
        [&window] {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
          return !window.state().request_running() && requests_in_line_on_way() == 0;
        },
        std::chrono::seconds(30)));
  }
  static std::string text(ControlWindow& window, std::int32_t id) {
    pump_forms();
    return get_control_text(window.state(), id);
  }
  static void set(ControlWindow& window, std::int32_t id, std::string_view value) {
    set_control_text(window.state(), id, value);
  }
  // The stored values at the keys A's form shows (the channel of a channel's name).
  std::vector<std::string> stored(const SettingsForm& form) {
    auto reply = control_json(a_->state().api, "GET", form.read_path);
    EXPECT_TRUE(reply) << reply.error();
    return reply ? stored_form_values(form, *reply, form_keys(a_->state(), form)) : std::vector<std::string>();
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

// Every form of stored settings: A saves its first field, B (whose form still shows the old
// value) saves its last (the same one in a form of one field); B is told what A changed and
// nothing of B's is stored until B reads the new values in or saves again; nobody's change is
// lost unseen, and an untouched form follows.
TEST_F(TwoOperators, NeitherUndoesTheOtherUnseenInAnySettingsForm) {
  ASSERT_FALSE(settings_forms().empty());
  for (const auto& form : settings_forms()) {
    SCOPED_TRACE(std::string(form.read_path) + " " + std::to_string(form.save_button));
    ASSERT_GE(form.fields.size(), 1u);
    const std::size_t last = form.fields.size() - 1;
    const bool single = last == 0;
    const SettingsField& one = form.fields[0];
    const SettingsField& two = form.fields[last];
    const auto first = example_values().find(one.key);
    const auto second = example_values().find(two.key);
    ASSERT_NE(first, example_values().end()) << "no example value for " << one.key;
    ASSERT_NE(second, example_values().end()) << "no example value for " << two.key;
    // A's values and B's; in a form of one field, B's differ from A's.
    const std::string a_value = first->second.first;
    const std::string a_later = single ? first->second.first : first->second.second;
    const std::string b_value = single ? first->second.second : second->second.first;
    const std::string b_later = second->second.second;
    const std::string saved(form.saved_text);
    // A keyed value is named with its key ("namnet på kanal 3:").
    const std::string one_name =
        std::string(one.name) + (one.key_edit == 0 ? "" : " " + form_keys(a_->state(), form)[0] + ":");

    show_tab(*a_, form.tab);
    show_tab(*b_, form.tab);
    const auto before = stored(form);
    ASSERT_NE(before[0], a_value) << "the example value is the stored one";
    // Both forms open with what is stored.
    EXPECT_EQ(form_texts(a_->state(), form), before);
    EXPECT_EQ(form_texts(b_->state(), form), before);

    // B is changing its field while A saves (an untouched form would follow A's save at its
    // next poll); B saves: refused with what A changed, nothing stored. A choice of two whose
    // stored value is already B's is changed to another spelling of it, so that B's form holds a
    // change of its own whenever its poll comes.
    const auto other_spelling = example_spellings().find(b_value);
    const std::string b_typed =
        b_value == before[last] && other_spelling != example_spellings().end() ? other_spelling->second : b_value;
    ASSERT_NE(b_typed, before[last]) << "B's example value is the stored one";
    set(*b_, two.edit, b_typed);
    set(*a_, one.edit, a_value);
    press(*a_, form.save_button);
    EXPECT_THAT(text(*a_, kStatusId), StartsWith(saved));
    EXPECT_EQ(stored(form)[0], a_value);
    press(*b_, form.save_button);
    EXPECT_THAT(text(*b_, kStatusId),
                StartsWith("ändrat av någon annan sedan du öppnade: " + one_name + " " + a_value));
    EXPECT_THAT(text(*b_, kStatusId), HasSubstr("«Uppdatera»"));
    EXPECT_EQ(stored(form)[last], single ? a_value : before[last]);
    EXPECT_EQ(text(*b_, two.edit), b_typed);  // B's typing is kept

    // B reads the new values in, changes its field again and saves: both changes are stored.
    press(*b_, kRefreshId);
    EXPECT_EQ(text(*b_, one.edit), a_value);
    EXPECT_EQ(text(*b_, two.edit), single ? a_value : before[last]);
    set(*b_, two.edit, b_value);
    press(*b_, form.save_button);
    EXPECT_THAT(text(*b_, kStatusId), StartsWith(saved));
    auto now = stored(form);
    EXPECT_EQ(now[0], single ? b_value : a_value);
    EXPECT_EQ(now[last], b_value);

    // A's form, untouched since its save, follows what B stored at its next read.
    press(*a_, kRefreshId);
    EXPECT_EQ(form_texts(a_->state(), form), now);

    // Told once, a second press saves anyway, over the other's change. B's form is changed before
    // A saves: one that still read what it opened with would follow A's save at its next poll (in
    // a form of one field, whose B opened with B's own last save, B types A's value).
    const std::string b_last = single ? a_value : b_later;
    set(*b_, two.edit, b_last);
    set(*a_, one.edit, a_later);
    press(*a_, form.save_button);
    EXPECT_THAT(text(*a_, kStatusId), StartsWith(saved));
    press(*b_, form.save_button);
    EXPECT_THAT(text(*b_, kStatusId), StartsWith("ändrat av någon annan"));
    press(*b_, form.save_button);
    EXPECT_THAT(text(*b_, kStatusId), StartsWith(saved));
    now = stored(form);
    // B's form showed A's earlier value, and B chose to save it.
    if (!single) {
      EXPECT_EQ(now[0], a_value);
    }
    EXPECT_EQ(now[last], b_last);
    // After its save, B's form shows what is stored.
    EXPECT_EQ(form_texts(b_->state(), form), now);
  }
}

// Every form of stored settings, both operators pressing save at the same moment, each after a
// change of their own: one save is made, the other is told what changed and stores nothing, and
// its second press saves anyway. No change is lost unseen.
TEST_F(TwoOperators, OfTwoSavesAtTheSameMomentOneIsMadeAndTheOtherTold) {
  for (const auto& form : settings_forms()) {
    SCOPED_TRACE(std::string(form.read_path) + " " + std::to_string(form.save_button));
    const std::size_t last = form.fields.size() - 1;
    const SettingsField& one = form.fields[0];
    const SettingsField& two = form.fields[last];
    const auto first = example_values().find(one.key);
    const auto second = example_values().find(two.key);
    ASSERT_NE(first, example_values().end()) << "no example value for " << one.key;
    ASSERT_NE(second, example_values().end()) << "no example value for " << two.key;
    const std::string saved(form.saved_text);

    show_tab(*a_, form.tab);
    show_tab(*b_, form.tab);
    press(*a_, kRefreshId);
    press(*b_, kRefreshId);
    const auto before = stored(form);
    // Values neither the store nor the other operator holds.
    const auto fresh = [&before](const std::pair<std::string, std::string>& pair, std::size_t at) {
      return pair.first != before[at] ? pair.first : pair.second;
    };
    // In a form of one field both type the same new value: the first save changes it, so the
    // other's version is stale all the same.
    const std::string a_value = fresh(first->second, 0);
    const std::string b_value = last == 0 ? a_value : fresh(second->second, last);
    set(*a_, one.edit, a_value);
    set(*b_, two.edit, b_value);

    // Both at once; each waits for what it started.
    QTest::mouseClick(a_->control(form.save_button), Qt::LeftButton);
    QTest::mouseClick(b_->control(form.save_button), Qt::LeftButton);
    EXPECT_TRUE(zx::testing::wait_until(
        [this] {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
          return !a_->state().request_running() && !b_->state().request_running();
        },
        std::chrono::seconds(30)));
    const std::string a_status = text(*a_, kStatusId);
    const std::string b_status = text(*b_, kStatusId);
    const bool a_won = a_status.starts_with(saved);
    const bool b_won = b_status.starts_with(saved);
    ASSERT_NE(a_won, b_won) << a_status << "\n" << b_status;
    ControlWindow& loser = a_won ? *b_ : *a_;
    EXPECT_THAT(a_won ? b_status : a_status, StartsWith("ändrat av någon annan sedan du öppnade: "));
    auto now = stored(form);
    if (a_won) {
      EXPECT_EQ(now[0], a_value);
      if (last != 0) {
        EXPECT_EQ(now[last], before[last]);
      }
    } else {
      EXPECT_EQ(now[last], b_value);
      if (last != 0) {
        EXPECT_EQ(now[0], before[0]);
      }
    }

    // Told once, the other's second press saves anyway.
    press(loser, form.save_button);
    EXPECT_THAT(text(loser, kStatusId), StartsWith(saved));
    now = stored(form);
    if (a_won) {
      EXPECT_EQ(now[last], b_value);
    } else {
      EXPECT_EQ(now[0], a_value);
    }
  }
}

// Every form of stored settings: a read that lands after the press and before the save (a poll)
// shows the form another operator's value, but the save still names the versions of what the form
// showed at the press, so what it sends never replaces that value unseen.
TEST_F(TwoOperators, AReadBetweenThePressAndTheSaveNeverHandsTheFormANewerVersion) {
  for (const auto& form : settings_forms()) {
    SCOPED_TRACE(std::string(form.read_path) + " " + std::to_string(form.save_button));
    const SettingsField& one = form.fields[0];
    const auto first = example_values().find(one.key);
    ASSERT_NE(first, example_values().end()) << "no example value for " << one.key;
    const std::string one_name =
        std::string(one.name) + (one.key_edit == 0 ? "" : " " + form_keys(a_->state(), form)[0] + ":");
    show_tab(*a_, form.tab);
    show_tab(*b_, form.tab);

    // What B's form shows: A's first value, with its versions.
    set(*a_, one.edit, first->second.first);
    press(*a_, form.save_button);
    auto opened = control_json(b_->state().api, "GET", form.read_path);
    ASSERT_TRUE(opened) << opened.error();
    // A saves another value.
    set(*a_, one.edit, first->second.second);
    press(*a_, form.save_button);
    const auto after_a = stored(form);
    ASSERT_EQ(after_a[0], first->second.second);
    auto now = control_json(b_->state().api, "GET", form.read_path);
    ASSERT_TRUE(now) << now.error();

    // B's form as it opened, B presses save, and a poll with A's value lands before the save's
    // own read is answered.
    follow_stored_form(b_->state(), form, *opened, true);
    QTest::mouseClick(b_->control(form.save_button), Qt::LeftButton);
    follow_stored_form(b_->state(), form, *now);
    pump_forms();
    EXPECT_TRUE(zx::testing::wait_until(
        [this] {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
          return !b_->state().request_running() && requests_in_line_on_way() == 0;
        },
        std::chrono::seconds(30)));
    EXPECT_THAT(text(*b_, kStatusId),
                StartsWith("ändrat av någon annan sedan du öppnade: " + one_name + " " + first->second.second));
    EXPECT_EQ(stored(form), after_a);
    // Told, B reads the values in: the next press saves.
    press(*b_, kRefreshId);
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

// "Spara namn" stores the names the operators gave and the new one, never the console's or the
// default "Ch n" of the other channels; a name or a channel it cannot save is refused in Swedish
// and nothing is sent.
TEST_F(TwoOperators, TheChannelNameFormStoresOnlyGivenNames) {
  show_tab(*a_, 3);
  const auto names_before = control_json(a_->state().api, "GET", "/api/mixer");
  ASSERT_TRUE(names_before) << names_before.error();
  set(*a_, 93, "2");
  set(*a_, 95, "  ");
  press(*a_, 96);
  EXPECT_EQ(text(*a_, kStatusId), "skriv kanalens namn: ett sparat namn tas inte bort härifrån. Inget sparades.");
  for (const std::string channel : {"0", "17", "tre"}) {
    SCOPED_TRACE(channel);
    set(*a_, 93, channel);
    set(*a_, 95, "Orgel");
    press(*a_, 96);
    EXPECT_EQ(text(*a_, kStatusId), "kanal ska vara ett tal från 1 till 16. Inget sparades.");
  }
  auto unchanged = control_json(a_->state().api, "GET", "/api/mixer");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ((*unchanged)["channels"], (*names_before)["channels"]);

  set(*a_, 93, " 02 ");
  set(*a_, 95, "Orgel");
  press(*a_, 96);
  EXPECT_EQ(text(*a_, kStatusId), "kanalnamnet sparat");
  auto after = control_json(a_->state().api, "GET", "/api/mixer");
  ASSERT_TRUE(after);
  for (const auto& channel : (*after)["channels"]) {
    const int n = channel["n"].get<int>();
    SCOPED_TRACE(n);
    const auto& was = (*names_before)["channels"][static_cast<std::size_t>(n - 1)];
    if (n == 2) {
      EXPECT_EQ(channel.value("label", ""), "Orgel");
    } else {
      EXPECT_EQ(channel.value("label", ""), was.value("label", ""));  // as stored before, or none
    }
  }
}

// The server's refusal of a stale save, after another operator's save or after a restore of a
// backup, makes the form's next press save anyway; any other failure does not.
TEST(SettingsForms, EitherRefusalOfAStaleSaveOffersToSaveAnyway) {
  const struct {
    std::string error;
    bool refused;
  } cases[] = {
      {"ändrat av någon annan sedan du öppnade: kyrka Kyrka R", true},
      {"en säkerhetskopia har återställts sedan du öppnade: kyrka Kyrka R", true},
      {"en säkerhetskopia har återställts sedan du öppnade, med samma värden som formuläret visar", true},
      {"en säkerhetskopia återställs just nu, så inget sparades — försök igen när återställningen är klar", false},
  };
  for (const auto& form : settings_forms()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.error);
      ControlWindowState state;
      show_save_failure(state, form, c.error);
      EXPECT_EQ(state.opened_forms[form.save_button].refused, c.refused);
    }
  }
}

// A settings form is one of the window's: its button saves (one form per button), its edits lie on
// its tab, and each field is named for the operator.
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
      if (field.key_edit == 0) continue;
      // A keyed value's key is typed on the same tab, and names an entry of a list.
      const auto* key = find_control_record(field.key_edit);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(key->kind, ControlKind::Edit);
      EXPECT_EQ(key->tab, form.tab);
      EXPECT_FALSE(field.list.empty());
      EXPECT_FALSE(field.entry_key.empty());
    }
  }
}

}  // namespace
}  // namespace zx::window
