// The README's "first Sunday", followed as a newcomer follows it in a fresh clone: every command
// of the section is read from the README itself and run in a folder of its own, with the program
// at build/zintrax and nothing else there yet but the files the reader brings (a bible file and a
// song); then the live side it starts serves the pages the README names, with the service built.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/live_process.h"
#include "core/testing/run_program.h"
#include "core/testing/temp_data_dir.h"
#include "http/testing/test_client.h"

namespace zx::app {
namespace {

std::string readme_section(const std::string& heading) {
  std::ifstream in(std::filesystem::path(ZX_SOURCE_DIR) / "README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const auto start = all.find("\n## " + heading + "\n");
  if (start == std::string::npos) return {};
  const auto end = all.find("\n## ", start + 1);
  return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every command of the section: indented code lines and code spans that start with the program.
std::vector<std::string> commands_of(const std::string& section) {
  std::vector<std::string> commands;
  std::istringstream lines(section);
  std::string line;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos && first >= 4 && line.compare(first, 14, "build/zintrax ") == 0) {
      commands.push_back(line.substr(first));
      continue;
    }
    for (auto at = line.find("`build/zintrax "); at != std::string::npos; at = line.find("`build/zintrax ", at + 1)) {
      const auto close = line.find('`', at + 1);
      if (close != std::string::npos) commands.push_back(line.substr(at + 1, close - at - 1));
    }
  }
  return commands;
}

// The words of a command as a shell splits them (double quotes only, as the README writes them).
std::vector<std::string> words_of(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (const char c : command) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// A bible the reader brings: Psalm 23 in Zefania XML.
std::string psalm_bible() {
  std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><XMLBIBLE biblename="Folkbibeln"><BIBLEBOOK bnumber="19"><CHAPTER cnumber="23">)";
  for (int v = 1; v <= 6; ++v) xml += "<VERS vnumber=\"" + std::to_string(v) + "\">Herren är min herde, vers " + std::to_string(v) + "</VERS>";
  return xml + "</CHAPTER></BIBLEBOOK></XMLBIBLE>";
}

constexpr std::string_view kPsalm = R"(<?xml version="1.0" encoding="UTF-8"?>
<song xmlns="http://openlyrics.info/namespace/2009/song" version="0.8">
  <properties><titles><title>Härlig är jorden</title></titles></properties>
  <lyrics><verse name="v1"><lines>Härlig är jorden<br/>härlig är Guds himmel</lines></verse></lyrics>
</song>)";

int get(std::uint16_t port, const std::string& path, std::string* body = nullptr) {
  http::testing::RawClient client(port);
  client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const auto reply = client.read_reply();
  if (!reply) return 0;
  if (body) *body = reply->body;
  return reply->status;
}

TEST(Readme, TheFirstSundayWorksFromAFreshClone) {
  const auto section = readme_section("The first Sunday");
  ASSERT_FALSE(section.empty()) << "README.md has no section \"The first Sunday\"";
  const auto commands = commands_of(section);
  ASSERT_GE(commands.size(), 5u) << section;

  zx::testing::TempDataDir clone;
  clone.write("folkbibeln.xml", psalm_bible());
  clone.write("psalm.xml", std::string(kPsalm));
  zx::testing::RunOptions options;
  options.env = {{"LANG", "C.UTF-8"}, {"HOME", clone.path().string()}, {"PATH", "/usr/bin:/bin"}};
  options.cwd = clone.path();
  options.exe_folder = clone / "build";  // the program at build/zintrax, its data folder build/voved-data

  std::vector<std::string> live;
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    auto words = words_of(command);
    words.erase(words.begin());  // the program
    if (!words.empty() && words.front() == "live") {
      live = words;  // started below, after the commands that prepare its service
      continue;
    }
    const auto result = zx::testing::run_zintrax(words, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err.find("fel:"), std::string::npos) << result.err;
    // A help the section points to lists the commands, each with what it does.
    if (words.back() == "--help" || words.front() == "help") {
      const auto listed = result.out.find("\nKommandon:\n");
      ASSERT_NE(listed, std::string::npos) << result.out;
      std::istringstream rows(result.out.substr(listed + 12));
      std::string row;
      while (std::getline(rows, row) && !row.empty()) {
        EXPECT_NE(row.find("  ", 2), std::string::npos) << "listed without what it does: " << row;
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(clone / "build" / "voved-data" / "bibles" / "folkbibeln.json"));

  ASSERT_FALSE(live.empty()) << "the section starts no live side";
  live.insert(live.begin() + 1, {"--port", "0", "--bind", "127.0.0.1"});
  zx::testing::LiveProcessOptions live_options;
  live_options.env = {options.env.begin(), options.env.end()};
  live_options.cwd = clone.path();
  zx::testing::LiveProcess program(clone / "build" / "zintrax", live, live_options);
  ASSERT_TRUE(program.wait_until_serving()) << program.err();
  const auto port = program.port();
  ASSERT_TRUE(port);
  EXPECT_NE((program.out() + program.err()).find("operatörstoken"), std::string::npos) << program.err();
  // The pages the README names, and the service the commands built: the passage and the song.
  for (const std::string path : {"/health", "/projector", "/stage", "/overlay", "/overlay/lower-third", "/tv?room=foaje", "/",
                                 "/control"}) {
    EXPECT_EQ(get(*port, path), 200) << path;
  }
  std::string state;
  ASSERT_EQ(get(*port, "/api/state", &state), 200);
  EXPECT_NE(state.find("Ps 23"), std::string::npos) << state;
  EXPECT_NE(state.find("Härlig är jorden"), std::string::npos) << state;
  EXPECT_NE(state.find("Herren är min herde, vers 1"), std::string::npos) << state;

  // A restart, as the section tells it: the order lives in the program's memory, so a notice added
  // on the page is kept across a restart by the package *Spara .zinxz* saves, started in place of
  // the service file, and lost without it.
  ASSERT_NE(section.find("*Spara .zinxz*"), std::string::npos);
  std::ifstream token_file(clone / "build" / "voved-data" / "operator-token.txt");
  std::string token;
  token_file >> token;
  ASSERT_FALSE(token.empty());
  {
    const std::string notice = "Välkomna på kyrkkaffe";
    http::testing::RawClient client(*port);
    client.send("POST /api/import HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                "\r\nX-Filename: kungorelser.txt\r\nContent-Length: " + std::to_string(notice.size()) +
                "\r\nConnection: close\r\n\r\n" + notice);
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
  }
  std::string package;
  ASSERT_EQ(get(*port, "/api/package", &package), 200);
  const auto saved = clone.write("gudstjanst.zinxz", package);
  program.stop();
  for (const bool from_package : {false, true}) {
    SCOPED_TRACE(from_package ? "started with the saved package" : "started with the service file again");
    auto again = live;
    if (from_package) again.back() = saved.string();
    zx::testing::LiveProcess restarted(clone / "build" / "zintrax", again, live_options);
    ASSERT_TRUE(restarted.wait_until_serving()) << restarted.err();
    std::string order;
    ASSERT_EQ(get(*restarted.port(), "/api/playlist", &order), 200);
    EXPECT_EQ(order.find("kyrkkaffe") != std::string::npos, from_package) << order;
    EXPECT_NE(order.find("Härlig är jorden"), std::string::npos) << order;
    restarted.stop();
  }
}

}  // namespace
}  // namespace zx::app
