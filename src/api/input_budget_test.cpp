// What an input becomes has a budget: the worst shape of every kind of file the program reads is
// sent to every row of the route table that takes a file, and each must cost the server at most
// 64 MiB of peak memory while slide control keeps answering. The rows come from the table, so a
// file row added later meets every shape here without touching this file.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/route_table.h"
#include "api/test_fixture.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "http/server.h"
#include "http/testing/test_client.h"
#include "services/package.h"
#include "services/text_slides.h"

namespace zx::api {
namespace {
namespace input_budget {  // names of their own among the test sources compiled with this one

using http::testing::RawClient;
using testing::LiveFixture;

constexpr std::uint64_t kInputMiB = 1024 * 1024;
// What one request may make the server hold at its peak, beyond what it held before.
constexpr std::uint64_t kMostGrowth = 64 * kInputMiB;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// AddressSanitizer keeps freed memory in quarantine; ThreadSanitizer shadows every byte and keeps
// a history of each access: neither resident size measures the program.
constexpr bool kMemoryIsMeasured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryIsMeasured = false;
#else
constexpr bool kMemoryIsMeasured = true;
#endif
#else
constexpr bool kMemoryIsMeasured = true;
#endif

// A worst case of one kind of file: its bytes, the names it is sent under, and how many folders
// it may leave on disk (those that make folders beyond an archive's figures may make none).
struct InputShape {
  std::string what;
  std::string bytes;
  std::vector<std::string> names;
  std::size_t most_new_folders = services::kMostArchiveFolders;
};

std::string zefania(const std::string& verses) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XMLBIBLE biblename=\"Prov\"><BIBLEBOOK bnumber=\"1\">" + verses +
         "</BIBLEBOOK></XMLBIBLE>";
}

// 100 verses of 50,000 empty elements each (19 MiB of XML, within the bible entry budget).
std::string element_bomb() {
  std::string verses = "<CHAPTER cnumber=\"1\">";
  for (int v = 1; v <= 100; ++v) {
    verses += "<VERS vnumber=\"" + std::to_string(v) + "\">a";
    for (int b = 0; b < 50'000; ++b) verses += "<b/>";
    verses += "</VERS>";
  }
  return zx::testing::make_zip({{"bibel.xml", zefania(verses + "</CHAPTER>")}});
}

// 249,000 verses of 52 letters, just under the verse limit and the entry budget.
std::string verse_flood() {
  std::string verses;
  const std::string text(52, 'v');
  for (int c = 1; c <= 249; ++c) {
    verses += "<CHAPTER cnumber=\"" + std::to_string(c) + "\">";
    for (int v = 1; v <= 1000; ++v) verses += "<VERS vnumber=\"" + std::to_string(v) + "\">" + text + "</VERS>";
    verses += "</CHAPTER>";
  }
  return zx::testing::make_zip({{"bibel.xml", zefania(verses)}});
}

std::string slide_part(const std::string& text) {
  return "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + text +
         "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Four slides, each one run of text just under the part budget (the zip is some 70 KB).
std::string slide_text_bomb() {
  const std::string run(16 * kInputMiB - 1024, 'x');
  zx::testing::Entries entries;
  for (int i = 1; i <= 4; ++i) entries.emplace_back("ppt/slides/slide" + std::to_string(i) + ".xml", slide_part(run));
  return zx::testing::make_zip(entries);
}

// 10,000 slides of a few words each.
std::string slide_flood() {
  zx::testing::Entries entries;
  for (int i = 1; i <= 10'000; ++i) {
    entries.emplace_back("ppt/slides/slide" + std::to_string(i) + ".xml", slide_part("Rad " + std::to_string(i)));
  }
  return zx::testing::make_zip(entries);
}

// A Word document of one paragraph just under the part budget.
std::string word_text_bomb() {
  const std::string body = "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>" + std::string(16 * kInputMiB - 1024, 'w') +
                           "</w:t></w:r></w:p></w:body></w:document>";
  return zx::testing::make_zip({{"word/document.xml", body}});
}

// A Zintra data folder's zip whose song database holds 20,000 songs with lyrics of some 1.5 KB.
std::string song_row_flood(const std::filesystem::path& folder) {
  const auto db = folder / "songs.sqlite";
  std::string verse;
  for (int i = 0; i < 40; ++i) verse += "Rad " + std::to_string(i) + " av en lång vers\n";
  zx::testing::run_sql_file(
      db, "PRAGMA journal_mode=DELETE; CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
          "INSERT INTO songs SELECT i, 'Sång ' || i, '<song><lyrics><verse label=\"1\" type=\"v\"><![CDATA[' || i || '" +
              verse + "]]></verse></lyrics></song>' FROM n;");
  std::ifstream in(db, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return zx::testing::make_zip({{"Zintra/songs.sqlite", bytes.str()}});
}

// What a restore or a package import would make folders of: a backup's or a package's manifest,
// then media files named by `name_of(i)`.
constexpr std::string_view kBackupManifest = R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})";
constexpr std::string_view kPackageManifest = R"({"format":"zintrax.package.v1","title":"Prov","items":[]})";

template <class NameOf>
std::string media_archive(std::string_view manifest, int count, NameOf name_of) {
  zx::testing::Entries entries{
      {manifest == kBackupManifest ? "backup.json" : "gudstjanst.json", std::string(manifest)}};
  for (int i = 0; i < count; ++i) entries.emplace_back(name_of(i), "x");
  return zx::testing::make_zip(entries);
}

// 50 media files each 200 folders deep (10,000 folders from a few hundred KB).
std::string deep_paths(std::string_view manifest) {
  return media_archive(manifest, 50, [](int i) {
    std::string path = "media/d" + std::to_string(i);
    for (int depth = 0; depth < 200; ++depth) path += "/m";
    return path + "/a.png";
  });
}

// One folder more than an archive may make, each shallow.
std::string folder_flood(std::string_view manifest) {
  return media_archive(manifest, static_cast<int>(services::kMostArchiveFolders) + 1,
                       [](int i) { return "media/m" + std::to_string(i) + "/a.png"; });
}

std::vector<InputShape> input_shapes(const std::filesystem::path& work) {
  return {
      {"element bomb", element_bomb(), {"bibel.zip"}},
      {"verse flood", verse_flood(), {"bibel.zip"}},
      {"slide-text bomb", slide_text_bomb(), {"bilder.pptx"}},
      {"slide flood", slide_flood(), {"bilder.pptx"}},
      {"text bomb", word_text_bomb(), {"text.docx"}},
      {"song-row flood", song_row_flood(work), {"zintra.zip"}},
      {"entry-count bomb", zx::testing::make_flood_zip(400'000), {"flood.zip", "flood.docx"}},
      {"backup of deep paths", deep_paths(kBackupManifest), {"sakerhetskopia.zinxbak"}, 0},
      {"package of deep paths", deep_paths(kPackageManifest), {"paket.zinxz"}, 0},
      {"backup of a folder too many", folder_flood(kBackupManifest), {"sakerhetskopia.zinxbak"}, 0},
      {"package of a folder too many", folder_flood(kPackageManifest), {"paket.zinxz"}, 0},
  };
}

// The rows that take a file, each with the query the body tests pass.
std::vector<const Route*> file_rows() {
  std::vector<const Route*> rows;
  for (const auto& route : route_table()) {
    const bool file = route.body == BodyKind::Upload || route.body == BodyKind::UploadNoName;
    if (file && (static_cast<int>(route.methods) & static_cast<int>(Methods::Post)) != 0) rows.push_back(&route);
  }
  return rows;
}

// The folders below `root` (links not followed) and the most parts of any path below it.
std::pair<std::size_t, std::size_t> folders_below(const std::filesystem::path& root) {
  std::size_t folders = 0;
  std::size_t deepest = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ++folders;
    deepest = std::max(deepest, static_cast<std::size_t>(it.depth()) + 1);
  }
  return {folders, deepest};
}

std::uint64_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) ;
  }
  return 0;
}

// Lowers the peak resident size to the present one; false where the system does not let it.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// POST "/api/next" over and over on a thread of its own, each answer read whole.
class NextProbe {
 public:
  explicit NextProbe(std::uint16_t port) : thread_([this, port] { run(port); }) {}
  ~NextProbe() { stop(); }
  // Stops after the probe under way; how many answered and how many answered other than 200.
  std::pair<int, int> stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
    }
    return {answered_, refused_};
  }

 private:
  // At least one probe, so one asked after the request ends proves slide control answers then.
  void run(std::uint16_t port) {
    do {
      RawClient client(port);
      client.set_timeout(std::chrono::seconds(120));
      client.send(http::testing::raw_request(
          "POST", "/api/next", {{"Authorization", "Bearer " + std::string(LiveFixture::kToken)}}, "{}"));
      const auto reply = client.read_reply();
      ++answered_;
      if (!reply || reply->status != 200) ++refused_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (running_);
  }
  std::atomic<bool> running_{true};
  int answered_ = 0;
  int refused_ = 0;
  std::thread thread_;
};

// One row of the table per test, so each runs (and is timed by ctest) alone.
class InputBudget : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    f_.set_running_order({testing::song_slide("Psalm", {"Rad ett"}, std::string("Text: Anna")),
                          testing::song_slide("Psalm", {"Rad två"}, std::string("Text: Anna")),
                          testing::text_slide("Slut", {"Gå i frid"})});
    f_.spools_to_data = true;
    port_ = f_.start();
    ASSERT_TRUE(f_.server);
  }

  LiveFixture f_;
  std::uint16_t port_ = 0;
};

TEST(InputBudgetRows, TheRouteTableHasItsFileRows) { EXPECT_GE(file_rows().size(), 8u); }

TEST_P(InputBudget, TheFileRowKeepsEveryShapeWithinItsBudget) {
  zx::testing::TempDataDir work;
  const auto shapes = input_shapes(work.path());
  const bool measured = kMemoryIsMeasured && reset_peak();
  std::uint64_t worst = 0;
  const auto rows = file_rows();
  const auto found =
      std::find_if(rows.begin(), rows.end(), [](const Route* route) { return route->path == GetParam(); });
  ASSERT_NE(found, rows.end());
  {
    const Route* row = *found;
    for (const auto& shape : shapes) {
      for (const auto& name : shape.names) {
        SCOPED_TRACE("POST " + std::string(row->path) + " " + shape.what + " as " + name);
        const std::string request = http::testing::raw_request(
            "POST", std::string(row->path) + "?n=1&from=bild.png&slot=2",
            {{"Authorization", "Bearer " + std::string(LiveFixture::kToken)}, {"X-Filename", name}}, shape.bytes);
        const std::size_t slides_before = f_.presenter.lock()->slides.size();
        const auto [folders_before, deepest_before] = folders_below(f_.dir.path());
        malloc_trim(0);
        reset_peak();
        const std::uint64_t before = status_kib("VmRSS:");
        NextProbe probe(port_);
        RawClient client(port_);
        client.set_timeout(std::chrono::seconds(600));
        client.send(request);
        const auto reply = client.read_reply();
        const auto [answered, refused] = probe.stop();
        const std::uint64_t growth = (status_kib("VmHWM:") - std::min(before, status_kib("VmHWM:"))) * 1024;
        worst = std::max(worst, growth);
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->status, 500) << reply->body;
        EXPECT_GE(answered, 1);
        EXPECT_EQ(refused, 0) << "slide control stopped answering";
        if (measured) {
          EXPECT_LE(growth, kMostGrowth) << (growth >> 20) << " MiB; " << reply->body.substr(0, 200);
        }
        // What a file added to the disk keeps to an archive's figures, checked before writing.
        const auto [folders_after, deepest_after] = folders_below(f_.dir.path());
        EXPECT_LE(folders_after, folders_before + shape.most_new_folders);
        EXPECT_LE(deepest_after, std::max(deepest_before, services::kDeepestArchivePath + 4));
        // What a file added to the running order keeps to a dropped file's limits.
        auto p = f_.presenter.lock();
        EXPECT_LE(p->slides.size(), slides_before + services::kMostDroppedSlides);
        std::size_t text = 0;
        for (std::size_t i = slides_before; i < p->slides.size(); ++i) text += services::slide_text_bytes(p->slides[i]);
        EXPECT_LE(text, services::kMostDroppedText);
      }
    }
  }
  std::printf("largest growth of one request: %llu MiB%s\n", static_cast<unsigned long long>(worst >> 20),
              measured ? "" : " (not measured here)");
}

// The rows by their paths, which name their tests ("/api/import" -> "api_import").
std::vector<std::string> file_row_paths() {
  std::vector<std::string> paths;
  for (const auto* row : file_rows()) paths.emplace_back(row->path);
  return paths;
}

std::string row_test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (const char c : info.param) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFileRow, InputBudget, ::testing::ValuesIn(file_row_paths()), row_test_name);

}  // namespace input_budget
}  // namespace
}  // namespace zx::api
