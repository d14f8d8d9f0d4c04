/*
 * Calls the mixer handlers directly, with no server between, and checks three things after a
 * request: the reply, the files in a temporary data folder and the mixer state shared through the
 * context. The mixer behind a context is off, the built-in "demo" console, or a live client
 * talking to a test peer over the network. Each test builds its own contexts, but inside the
 * longer tests one context is carried along, so a request starts from what the earlier ones left
 * and the order of the steps matters.
 */
#include "api/handlers_mixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "bibles/module.h"
#include "core/testing/temp_data_dir.h"
#include "mixer/mixer_control.h"
#include "mixer/testing/x32_peer.h"
#include "songs/ccli.h"
#include "songs/library.h"
#include "video/hardware.h"

namespace zx::api {
namespace {

using nlohmann::json;

// Without a folder the context cannot save: "can_save" is false and the settings handler refuses.
// The mixer starts off; a test that wants a console swaps one in with with_mixer or posts a
// "host".
BroadcastContext mixer_context_in(std::optional<std::filesystem::path> data_dir) {
  StoragePaths paths;
  paths.data_dir = std::move(data_dir);
  return build_http_state(std::nullopt, {}, paths, std::nullopt);
}

// json::parse throws on text that is not JSON, so such a reply fails the test instead of passing
// as an empty value.
json mixer_body(const http::ApiResponse& reply) { return json::parse(reply.body); }

// Opened in binary so that two readings can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Pins the defaults with neither console nor stored names: 16 rows called "Ch 1" and so on, with
// null for everything only a console could tell.
TEST(MixerEndpoints, OffShowsNoConsoleAndOneRowPerChannel) {
  const auto context = mixer_context_in(std::nullopt);
  const auto reply = handle_mixer(context);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, http::kJsonContentType);
  // Compared as raw text because parsing would lose the key order and the compact form. It also
  // shows that a row has no "console" or "fader" key while there is no console.
  EXPECT_TRUE(reply.body.starts_with(R"({"active":[],"can_save":false,"channels":[{"n":1,"name":"Ch 1","on":false},)"))
      << reply.body;
  const auto body = mixer_body(reply);
  EXPECT_EQ(body["connected"], false);
  EXPECT_TRUE(body["host"].is_null());
  EXPECT_TRUE(body["model"].is_null());
  EXPECT_TRUE(body["firmware"].is_null());
  EXPECT_EQ(body["count"], 16);
  EXPECT_EQ(body["channels"].size(), 16u);
  EXPECT_EQ(body["gain"]["routing"], "ingen ingång");
  // An exact count, so a key added to the panel or dropped from it fails here even when no other
  // check names it.
  EXPECT_EQ(body["gain"].size(), 21u);
}

TEST(MixerEndpoints, ActiveListsTheChannelsThatAreOn) {
  zx::testing::TempDataDir dir;
  auto context = mixer_context_in(dir.path());
  context = with_mixer(std::move(context), mixer::start_mixer("demo"));
  const auto body = mixer_body(handle_mixer(context));
  EXPECT_EQ(body["can_save"], true);
  EXPECT_EQ(body["host"], "demo");
  EXPECT_EQ(body["model"], "X32 Producer");
  // The expected list is rebuilt from the reply's own rows, so "active" must repeat the same whole
  // objects in the same order, not just the same channel numbers.
  json on = json::array();
  for (const auto& channel : body["channels"]) {
    if (channel["on"] == true) on.push_back(channel);
  }
  EXPECT_EQ(body["active"], on);
  // Guards the comparison above, which two empty lists would also pass. The demo console has
  // channels 3, 4, 7, 9 and 13 on.
  EXPECT_EQ(on.size(), 5u);
  // Rows are indexed from zero and "n" counts from one, so index 2 is channel 3.
  EXPECT_EQ(body["channels"][2],
            (json{{"console", "Predikan"}, {"fader", 0.78}, {"n", 3}, {"name", "Predikan"}, {"on", true}}));
  // Head amplifier addresses count from zero as well: local input 3 is 002.
  EXPECT_EQ(body["gain"]["address"], "/headamp/002/gain");
}

// One context runs through the whole test: off at first, demo after the first "host", off again
// near the end. Moving a request changes what the later ones meet.
TEST(MixerEndpoints, GainRequestsApplyTheirStepsInOrder) {
  zx::testing::TempDataDir dir;
  const auto context = mixer_context_in(dir.path());
  // {} changes nothing; an empty body is the reader's refusal.
  const auto before = handle_mixer_gain_get(context).body;
  // The mixer is still off here, so the level meter, which the demo console moves, cannot make the
  // two bodies differ.
  auto reply = handle_mixer_gain_post(context, "{}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, before);
  reply = handle_mixer_gain_post(context, "");
  EXPECT_EQ(reply.status, 400);
  EXPECT_FALSE(mixer_body(reply)["error"].get<std::string>().empty());

  // The host is applied and remembered before the channel is refused.
  reply = handle_mixer_gain_post(context, R"({"host":"demo","channel":33})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(mixer_body(reply), (json{{"error", "kanalen ska vara 1–32"}}));
  // The state and the file are both checked, since the reply itself only carries the refusal of
  // channel 33.
  EXPECT_EQ(context.mixer->state.lock()->mode, mixer::MixerMode::Demo);
  auto hardware = video::read_church_hardware_file(file_text(dir.path() / "hardware.json"));
  ASSERT_TRUE(hardware);
  EXPECT_EQ(hardware->x32, "demo");

  // The gain lands on the input's 0.5 dB steps: 7.3 / 0.5 = 14.6, rounded to 15, gives 7.5. The
  // demo console shows it in the same reply, while a live desk's panel keeps the old value until
  // the desk reports the new one.
  reply = handle_mixer_gain_post(context, R"({"channel":9,"db":7.3,"mixbus":4})");
  EXPECT_EQ(reply.status, 200);
  // The panel alone comes in record order, channel first, unlike the sorted keys of the status
  // reply. Only the raw text can show this, because nlohmann::json sorts the keys when it parses.
  EXPECT_TRUE(reply.body.starts_with(R"({"channel":9,"name":"Gitarr","console":"Gitarr","connected":true,)")) << reply.body;
  auto body = mixer_body(reply);
  EXPECT_EQ(body["db"], 7.5);
  EXPECT_TRUE(body["mixbus"].is_null());  // a mixbus without "voice" is ignored
  EXPECT_EQ(body["voice"], false);

  // The action is matched with its case, so "Voice" does nothing. A refusal would have no "voice"
  // key and would compare as null, so this also shows that an unknown action is answered with the
  // panel.
  EXPECT_EQ(mixer_body(handle_mixer_gain_post(context, R"({"action":"Voice","mixbus":4})"))["voice"], false);
  // The preset may be applied without a mixbus, which then stays null.
  body = mixer_body(handle_mixer_gain_post(context, R"({"action":"voice"})"));
  EXPECT_EQ(body["voice"], true);
  EXPECT_TRUE(body["mixbus"].is_null());
  reply = handle_mixer_gain_post(context, R"({"action":"voice","mixbus":17})");
  EXPECT_EQ(mixer_body(reply), (json{{"error", "mixbus ska vara 1–16"}}));
  // 1e39 is more than a 32-bit float can hold (about 3.4e38) and is refused as invalid, whereas
  // the 1e9 below fits in one and is brought into range instead.
  reply = handle_mixer_gain_post(context, R"({"db":1e39})");
  EXPECT_EQ(mixer_body(reply), (json{{"error", "ogiltig gain"}}));
  // A gain beyond the input's range is set to its end, and said so.
  body = mixer_body(handle_mixer_gain_post(context, R"({"db":1e9})"));
  // Must stop the test when the key is absent, since the next line reads the first element as a
  // string.
  ASSERT_TRUE(body.contains("adjusted")) << body;
  // rfind with position 0 can only match at the start, so this checks the beginning of the text
  // and leaves the gain that was set unchecked.
  EXPECT_EQ(body["adjusted"][0].get<std::string>().rfind("gain 1000000000 dB sattes som ", 0), 0u) << body["adjusted"];
  // 3 dB is within the range and on a step, so there is nothing to tell. The note belongs to one
  // request and does not linger from the one before.
  EXPECT_FALSE(mixer_body(handle_mixer_gain_post(context, R"({"db":3})")).contains("adjusted"));
  // A channel is 1–32, also when the number is beyond a byte.
  for (const std::string_view bad : {R"({"channel":-5})", R"({"channel":0})", R"({"channel":33})", R"({"channel":300})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(mixer_body(handle_mixer_gain_post(context, bad)), (json{{"error", "kanalen ska vara 1–32"}}));
  }

  // "off" in any case is stored as empty; the file's other settings stay.
  std::ofstream(dir.path() / "hardware.json") << R"({"decklink_input":"Eget kort","x32":"demo"})";
  // The temporary stream above closes at the end of its own statement, so the handler finds a
  // complete file. The spaces around OFF are trimmed too.
  reply = handle_mixer_gain_post(context, R"({"host":" OFF "})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(context.mixer->state.lock()->mode, mixer::MixerMode::Off);
  hardware = video::read_church_hardware_file(file_text(dir.path() / "hardware.json"));
  ASSERT_TRUE(hardware);
  EXPECT_EQ(hardware->x32, "");
  // Holds only if the handler changes the address within the stored settings instead of writing a
  // new file with the address alone.
  EXPECT_EQ(hardware->decklink_input, "Eget kort");

  // Off: no input to set.
  reply = handle_mixer_gain_post(context, R"({"db":3})");
  EXPECT_EQ(mixer_body(reply), (json{{"error", "ingången är inte klar"}}));
  // A refused address changes nothing, the file included.
  const auto stored = file_text(dir.path() / "hardware.json");
  reply = handle_mixer_gain_post(context, R"({"host":"a/b"})");
  EXPECT_EQ(mixer_body(reply), (json{{"error", "ogiltig X32-adress"}}));
  EXPECT_EQ(file_text(dir.path() / "hardware.json"), stored);
}

// In a church the desk is often switched on after the computer: the console at the address stays
// silent at first and answers later.
TEST(MixerEndpoints, AConsoleSwitchedOnAfterTheProgramIsReadWhenFirstHeard) {
  // The peer is silenced before the client starts, so the client's first questions are lost. It is
  // also declared before the context and is therefore destroyed after it.
  mixer::testing::X32Peer peer;
  peer.set_silent(true);
  peer.change([](mixer::testing::ConsoleModel& m) { m.sources[2] = 3; });  // channel 3 on local input 3
  const auto context = with_mixer(mixer_context_in(std::nullopt), mixer::start_mixer(peer.address()));
  // Waits for a number of datagrams rather than a time, so a slow machine cannot read the panel
  // before the client has asked its questions. A silent peer still counts what it receives.
  ASSERT_TRUE(peer.wait_for_count(105));  // "/info", the subscription, the polls, the selection: unanswered
  auto gain = mixer_body(handle_mixer_gain_get(context));
  EXPECT_EQ(gain["connected"], false);
  EXPECT_EQ(gain["routing"], "läser ingång…");
  // A desk never heard from gets no gain queued for later: the request is refused, and the text
  // says that nothing was sent.
  auto reply = handle_mixer_gain_post(context, R"({"db":3})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(mixer_body(reply), (json{{"error", "X32 svarar inte — inget skickades till mixern"}}));

  // Nothing reconnects here; the client started above has to find the desk through its own
  // continued polling.
  peer.set_silent(false);  // switched on: it answers the next poll
  json status;
  // At most 2000 rounds of 10 ms, about 20 seconds; after that the checks below fail instead of
  // the test hanging. Both values are awaited because the gain and the firmware are separate facts
  // from the desk, and one may be there before the other.
  for (int i = 0; i < 2000; ++i) {
    status = mixer_body(handle_mixer(context));
    if (status["gain"]["db"].is_number() && status["firmware"].is_string()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["model"], "X32 Rack");
  EXPECT_EQ(status["firmware"], "4.06");
  EXPECT_EQ(status["gain"]["routing"], "Local XLR 3 (-12..+60 dB)");
  EXPECT_EQ(status["gain"]["db"], 24.0);
  reply = handle_mixer_gain_post(context, R"({"db":3})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The panel shows the desk's value until the desk reports the new one.
  for (int i = 0; i < 2000 && mixer_body(handle_mixer_gain_get(context))["db"] != 3.0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(mixer_body(handle_mixer_gain_get(context))["db"], 3.0);
  // The gain travels as a fraction of the input's 72 dB range, counted from -12: 3 dB is (3 + 12)
  // / 72. The float is compared exactly, so the client has to arrive at the same value.
  EXPECT_TRUE(peer.wait_until([](const auto& received) {
    return std::any_of(received.begin(), received.end(), [](const mixer::testing::ReceivedDatagram& d) {
      return d.message && d.message->address == "/headamp/002/gain" &&
             d.message->args == std::vector<mixer::OscArg>{15.0f / 72.0f};
    });
  }));
  // Ends the client's thread while the peer it talks to still exists.
  mixer::stop_x32_thread(*context.mixer);
}

TEST(MixerEndpoints, AHardwareFileThatCannotBeSavedIsSaidButTheReplyStays200) {
  zx::testing::TempDataDir dir;
  const auto context = mixer_context_in(dir.path());
  // A folder of that name makes the write fail without relying on file permissions, which an
  // administrator account may bypass.
  std::filesystem::create_directories(dir.path() / "hardware.json");  // a folder where the file should be
  ::testing::internal::CaptureStderr();
  const auto reply = handle_mixer_gain_post(context, R"({"host":"demo"})");
  // Also gives standard error back, so only what the one request wrote is captured.
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(context.mixer->state.lock()->mode, mixer::MixerMode::Demo);
  EXPECT_TRUE(err.starts_with("varning: ")) << err;
}

TEST(MixerEndpoints, SettingsNeedADataFolderBeforeTheBodyIsRead) {
  const auto context = mixer_context_in(std::nullopt);
  // An empty, a broken and a valid body get the same answer, which shows that the folder is
  // checked before the body.
  for (const std::string_view body : {"", "{", R"({"count":32})"}) {
    const auto reply = handle_mixer_settings(context, body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(mixer_body(reply), (json{{"error", "starta med --data för att spara kanalnamn"}}));
  }
}

// The stored count is 16 or 32: 0 becomes 16, while 17 and 20 become 32. Each request builds on
// the names and the count that the previous one stored.
TEST(MixerEndpoints, SettingsReplaceTheNamesAndKeepThemWhenOnlyTheCountIsGiven) {
  zx::testing::TempDataDir dir;
  const auto context = mixer_context_in(dir.path());
  auto reply = handle_mixer_settings(context, "");
  EXPECT_EQ(reply.status, 400);

  // Keys and names are trimmed, so " 5 " with " Pult " becomes channel 5, "Pult". Channels 0 and
  // 33 are out of range and 7 is blank once trimmed, which leaves 2 and 5.
  reply = handle_mixer_settings(
      context, R"({"count":17,"names":{" 5 ":" Pult ","0":"noll","33":"x","7":"  ","2":"Kör"}})");
  EXPECT_EQ(reply.status, 200);
  auto body = mixer_body(reply);
  EXPECT_EQ(body["count"], 32);
  EXPECT_EQ(body["channels"].size(), 32u);
  // A row carries "label" when the operator has stored a name for it, and "name" shows the stored
  // name as well, as on channel 2.
  EXPECT_EQ(body["channels"][4]["label"], "Pult");
  EXPECT_EQ(body["channels"][1]["name"], "Kör");
  // Read back from the folder, not from the shared state, so this proves the save itself.
  const auto saved = mixer::load_mixer_names(dir.path());
  EXPECT_EQ(saved, (mixer::MixerNames{{{2, "Kör"}, {5, "Pult"}}, 32}));

  body = mixer_body(handle_mixer_settings(context, R"({"count":0})"));
  EXPECT_EQ(body["count"], 16);
  EXPECT_EQ(mixer::load_mixer_names(dir.path()), (mixer::MixerNames{{{2, "Kör"}, {5, "Pult"}}, 16}));

  // The other way round: names without a count keep the stored 16, and channels 2 and 5 are gone
  // because the new names replace them all.
  body = mixer_body(handle_mixer_settings(context, R"({"names":{"9":"Gitarr"}})"));
  EXPECT_EQ(mixer::get_mixer_names(*context.mixer), (mixer::MixerNames{{{9, "Gitarr"}}, 16}));

  // Every name sent that is not shown is named in the answer.
  body = mixer_body(handle_mixer_settings(context, R"({"count":16,"names":{"9":"Gitarr","20":"Tjugo","x":"y"}})"));
  // The two cases differ: channel 20 is stored but hidden while the count is 16, whereas "x" is no
  // channel and is dropped.
  EXPECT_EQ(body["adjusted"], (json::array({"kanal 20 finns inte med 16 kanaler: namnet sparades men visas först med 32 kanaler",
                                            "kanal «x» finns inte (1–32), namnet sparades inte"})));
  // Channel 20's name is still stored and becomes visible with 32 channels, so the count is the
  // only thing left to tell.
  body = mixer_body(handle_mixer_settings(context, R"({"count":20})"));
  EXPECT_EQ(body["count"], 32);
  EXPECT_EQ(body["adjusted"], json::array({"antal kanaler 20 sparades som 32"}));
  // Drops channel 20's name and returns to 16 channels, which the refusals further down depend on.
  // With nothing to tell, the key is left out rather than sent as an empty list.
  body = mixer_body(handle_mixer_settings(context, R"({"count":16,"names":{"9":"Gitarr"}})"));
  EXPECT_FALSE(body.contains("adjusted"));

  // One channel's name alone: the others stay as stored; a channel the desk has not is refused.
  body = mixer_body(handle_mixer_settings(context, R"({"names":{"3":"Pastor","9":"Gitarr"}})"));
  body = mixer_body(handle_mixer_settings(context, R"({"channel":4,"name":" Kör "})"));
  EXPECT_EQ(mixer::get_mixer_names(*context.mixer),
            (mixer::MixerNames{{{3, "Pastor"}, {4, "Kör"}, {9, "Gitarr"}}, 16}));
  // An empty name removes that channel's entry, so the row falls back to its name without a label.
  body = mixer_body(handle_mixer_settings(context, R"({"channel":9,"name":""})"));
  EXPECT_EQ(mixer::get_mixer_names(*context.mixer), (mixer::MixerNames{{{3, "Pastor"}, {4, "Kör"}}, 16}));
  // Channel 17 is refused because 16 channels are stored. This is stricter than the "names" form,
  // which kept channel 20 under the same count.
  for (const std::string_view bad : {R"({"channel":17,"name":"Sjutton"})", R"({"channel":0,"name":"Noll"})"}) {
    SCOPED_TRACE(bad);
    const auto refused = handle_mixer_settings(context, bad);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(mixer_body(refused)["error"].get<std::string>().rfind("kanal ", 0), 0u);
  }
  // "channel" needs its "name", and the pair cannot be combined with "names". The comparison below
  // shows that neither refusal changed anything.
  EXPECT_EQ(handle_mixer_settings(context, R"({"channel":4})").status, 400);
  EXPECT_EQ(handle_mixer_settings(context, R"({"channel":4,"name":"A","names":{"4":"B"}})").status, 400);
  EXPECT_EQ(mixer::get_mixer_names(*context.mixer), (mixer::MixerNames{{{3, "Pastor"}, {4, "Kör"}}, 16}));
  // Leaves a single known name, so the state after the failed save can be told from "Ny".
  handle_mixer_settings(context, R"({"names":{"9":"Gitarr"}})");

  // A file that cannot be written: the system's text, and the names stay.
  std::filesystem::remove(dir.path() / "mixer.json");
  // The inner folder keeps mixer.json from being empty, so a plain remove cannot clear it out of
  // the way of the write.
  std::filesystem::create_directories(dir.path() / "mixer.json" / "x");
  reply = handle_mixer_settings(context, R"({"names":{"1":"Ny"}})");
  EXPECT_EQ(reply.status, 400);
  // Still the old name: the file is written first, and the shared state changes only when that
  // succeeds.
  EXPECT_EQ(mixer::get_mixer_names(*context.mixer), (mixer::MixerNames{{{9, "Gitarr"}}, 16}));
}

// The reply with the level meter's number (which the demo console moves) as V.
std::string mixer_body_with_meter_hidden(std::string body) {
  // Replaces what stands between "vu_db": (8 characters, hence the offset) and the next closing
  // brace, so "vu_db":-31.5} becomes "vu_db":V}. This relies on "vu_db" being the last key of the
  // gain object, as it is in the sorted status reply; a key after it would be swallowed.
  const auto at = body.find("\"vu_db\":");
  if (at == std::string::npos) return body;
  const auto from = at + 8;
  body.replace(from, body.find('}', from) - from, "V");
  return body;
}

// The whole reply of the mixer status, byte for byte: without a console, and with the demo console
// (host, model and firmware present) and a data folder to save into.
TEST(MixerEndpoints, StatusReplyBytes) {
  zx::testing::TempDataDir dir;
  const auto off = mixer_context_in(std::nullopt);
  auto demo = with_mixer(mixer_context_in(dir.path()), mixer::start_mixer("demo"));
  // The table points at the two contexts above, which must outlive the loop. The raw strings need
  // the x delimiter because the text itself contains a parenthesis followed by a quote, in the
  // routing name. Neighbouring pieces are joined into one string, so a piece may end in the middle
  // of a word.
  const struct {
    const BroadcastContext* context;
    std::string_view bytes;
  } cases[] = {
      {&off, R"x({"active":[],"can_save":false,"channels":[{"n":1,"name":"Ch 1","on":false},{"n":2,"name":"Ch 2","on")x"
             R"x(:false},{"n":3,"name":"Ch 3","on":false},{"n":4,"name":"Ch 4","on":false},{"n":5,"name":"Ch 5","on":)x"
             R"x(false},{"n":6,"name":"Ch 6","on":false},{"n":7,"name":"Ch 7","on":false},{"n":8,"name":"Ch 8","on":f)x"
             R"x(alse},{"n":9,"name":"Ch 9","on":false},{"n":10,"name":"Ch 10","on":false},{"n":11,"name":"Ch 11","on)x"
             R"x(":false},{"n":12,"name":"Ch 12","on":false},{"n":13,"name":"Ch 13","on":false},{"n":14,"name":"Ch 14)x"
             R"x(","on":false},{"n":15,"name":"Ch 15","on":false},{"n":16,"name":"Ch 16","on":false}],"connected":fal)x"
             R"x(se,"count":16,"firmware":null,"gain":{"address":"","channel":3,"comp_gr_db":0.0,"connected":false,"c)x"
             R"x(onsole":null,"db":null,"firmware":null,"gate_gr_db":0.0,"host":null,"kind":"trim","max_db":18.0,"min)x"
             R"x(_db":-18.0,"mixbus":null,"model":null,"name":"Ch 3","pending_db":null,"routing":"ingen ingång","step)x"
             R"x(":0.25,"target_db":-18.0,"voice":false,"vu_db":V},"host":null,"model":null})x"},
      {&demo,
       R"x({"active":[{"console":"Predikan","fader":0.78,"n":3,"name":"Predikan","on":true},{"console":"Predika)x"
       R"x(n 2","fader":0.62,"n":4,"name":"Predikan 2","on":true},{"console":"Sång","fader":0.71,"n":7,"name":")x"
       R"x(Sång","on":true},{"console":"Gitarr","fader":0.55,"n":9,"name":"Gitarr","on":true},{"console":"Playb)x"
       R"x(ack","fader":0.4,"n":13,"name":"Playback","on":true}],"can_save":true,"channels":[{"console":"Talkba)x"
       R"x(ck","fader":0.2,"n":1,"name":"Talkback","on":false},{"console":"Pastorsexp.","fader":0.0,"n":2,"name)x"
       R"x(":"Pastorsexp.","on":false},{"console":"Predikan","fader":0.78,"n":3,"name":"Predikan","on":true},{")x"
       R"x(console":"Predikan 2","fader":0.62,"n":4,"name":"Predikan 2","on":true},{"console":"Ambiente","fader)x"
       R"x(":0.35,"n":5,"name":"Ambiente","on":false},{"console":"Pult","fader":0.0,"n":6,"name":"Pult","on":fa)x"
       R"x(lse},{"console":"Sång","fader":0.71,"n":7,"name":"Sång","on":true},{"console":"Kör","fader":0.4,"n":)x"
       R"x(8,"name":"Kör","on":false},{"console":"Gitarr","fader":0.55,"n":9,"name":"Gitarr","on":true},{"conso)x"
       R"x(le":"Bas","fader":0.5,"n":10,"name":"Bas","on":false},{"console":"Keys","fader":0.45,"n":11,"name":")x"
       R"x(Keys","on":false},{"console":"Trummor","fader":0.3,"n":12,"name":"Trummor","on":false},{"console":"P)x"
       R"x(layback","fader":0.4,"n":13,"name":"Playback","on":true},{"console":"Video","fader":0.0,"n":14,"name)x"
       R"x(":"Video","on":false},{"console":"Gäst","fader":0.0,"n":15,"name":"Gäst","on":false},{"console":"Spa)x"
       R"x(re","fader":0.0,"n":16,"name":"Spare","on":false}],"connected":true,"count":16,"firmware":"V4.06","g)x"
       R"x(ain":{"address":"/headamp/002/gain","channel":3,"comp_gr_db":0.5,"connected":true,"console":"Predika)x"
       R"x(n","db":24.0,"firmware":"V4.06","gate_gr_db":0.0,"host":"demo","kind":"headamp","max_db":60.0,"min_d)x"
       R"x(b":-12.0,"mixbus":null,"model":"X32 Producer","name":"Predikan","pending_db":null,"routing":"Local X)x"
       R"x(LR 3 (-12..+60 dB)","step":0.5,"target_db":-18.0,"voice":false,"vu_db":V},"host":"demo","model":"X32)x"
       R"x( Producer"})x"},
  };
  // Comparing text also catches what parsed JSON would hide: the key order, added spaces and the
  // way numbers are written, such as 24.0 instead of 24.
  for (const auto& c : cases) EXPECT_EQ(mixer_body_with_meter_hidden(handle_mixer(*c.context).body), c.bytes);
}

}  // namespace
}  // namespace zx::api
