#include "services/loader.h"

#include <gtest/gtest.h>

#include "services/zintra_service.h"
#include "core/testing/zip_fixtures.h"

namespace zx::services {
namespace {

using zx::testing::make_zip;

constexpr std::string_view kServiceJson =
    R"({"format": "zintrax.service.v1", "title": "Söndag", "items": [
  {"id": "songs-1", "plugin": "songs", "title": "Psalm", "notes": null,
   "slides": [{"kind": "songs", "title": "Psalm", "body": ["a"]}, {"kind": "songs", "title": "Psalm", "body": ["b"]}]},
  {"id": "custom-3", "plugin": "custom", "title": "Tom", "notes": null, "slides": []},
  {"id": "custom-3", "plugin": "custom", "title": "Text", "notes": null,
   "slides": [{"kind": "custom", "title": "Text", "body": []}]}]})";

Service expected_service() {
  auto file = parse_service_file_json(kServiceJson);
  EXPECT_TRUE(file.has_value());
  return Service{file->title, file->items};
}

TEST(LoadServiceBytes, ServiceFileTexts) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain", std::string(kServiceJson)},
      {"three byte-order marks and blank lines", bom + bom + bom + std::string(kServiceJson) + "\n\n \r\n"},
      {"white space around", " \t\n" + std::string(kServiceJson) + "\u00A0\u2003"},
      {"array form", R"(["zintrax.service.v1", "Söndag", [
        ["songs-1", "songs", "Psalm", null, [{"kind": "songs", "title": "Psalm", "body": ["a"]},
                                              {"kind": "songs", "title": "Psalm", "body": ["b"]}]],
        ["custom-3", "custom", "Tom", null, []],
        ["custom-3", "custom", "Text", null, [{"kind": "custom", "title": "Text", "body": []}]]]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto package = load_service_bytes(c.bytes);
    ASSERT_TRUE(package.has_value()) << display_text(package.error());
    EXPECT_EQ(package->service, expected_service());
    EXPECT_EQ(package->clips, std::vector<PackageClip>(3));
    EXPECT_TRUE(package->media.empty());
  }
  auto empty = load_service_bytes(R"({"format": "zintrax.service.v1", "title": "", "items": []})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->clips.empty());
}

TEST(LoadServiceBytes, RefusalsByForm) {
  const std::string backup = make_zip({{"backup.json", R"({"format": "zintrax.backup.v1"})"}, {"ccli.json", "{}"}});
  const std::string both = make_zip({{"gudstjanst.json", std::string(kServiceJson)}, {"x/backup.json", "{}"}});
  const std::string docx = make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"}});
  const struct {
    const char* name;
    std::string bytes;
    ServiceError::Kind kind;
    std::string cause;  // checked unless empty
  } cases[] = {
      {"backup", backup, ServiceError::Kind::Message, "det här är en säkerhetskopia (.zinxbak) — använd backup restore"},
      {"backup and package manifest", both, ServiceError::Kind::Message,
       "det här är en säkerhetskopia (.zinxbak) — använd backup restore"},
      {"word document", docx, ServiceError::Kind::Message, "saknar .zpj i .zpk-filen"},
      {"text beginning with PK", "PK is not a zip", ServiceError::Kind::Zip, ""},
      {"empty input", "", ServiceError::Kind::Json, ""},
      {"one byte", "P", ServiceError::Kind::Json, ""},
      {"byte-order mark after a space", " \xEF\xBB\xBF" + std::string(kServiceJson), ServiceError::Kind::Json, ""},
      {"utf-16 with its mark", "\xFF\xFE{\0}\0", ServiceError::Kind::Utf8, ""},
      {"other format", R"({"format": "zintrax.service.v9", "title": "", "items": []})", ServiceError::Kind::BadFormat,
       "zintrax.service.v9"},
      {"not a service", R"({"title": "x"})", ServiceError::Kind::Json, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load_service_bytes(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind) << display_text(r.error());
    if (!c.cause.empty()) {
      EXPECT_EQ(r.error().cause, c.cause);
    }
  }
  auto utf16 = load_service_bytes(std::string("\xFF\xFE{\0}\0", 6));
  ASSERT_FALSE(utf16.has_value());
  EXPECT_EQ(display_text(utf16.error()), "ogiltig UTF-8 i tjänstefil");
}

TEST(LoadServiceBytes, PackagesComeThroughWhole) {
  Service service = expected_service();
  service.items[0].slides[1].source = "media/a.jpg";  // what a slide shows is unpacked
  ServicePackage package{service, {{}, {5, 9}, {}}, {{"media/a.jpg", "jpg"}}};
  auto bytes = write_package(package);
  ASSERT_TRUE(bytes.has_value());
  auto loaded = load_service_bytes(*bytes);
  ASSERT_TRUE(loaded.has_value()) << display_text(loaded.error());
  EXPECT_EQ(*loaded, package);
}

TEST(LoadServiceBytes, ZintraServicesAreRecognised) {
  const std::string zpj = "\xEF\xBB\xBF \n" R"([{"serviceitem": {"header": {}}}])";
  const std::string zpk = make_zip({{"service\\gudstjanst.zpj", zpj}});
  const std::string bad_zpk = make_zip({{"a.zpj", "\xFF\xFE"}});
  Slide slide;
  slide.title = "Utan titel";
  slide.body = {"Utan titel"};
  const Service expected{"Zintra-tjänst", {{"zintra-1", ServiceItemKind::Custom, "Utan titel", std::nullopt, {slide}}}};
  for (const std::string& bytes : {zpj, zpk}) {
    auto r = load_service_bytes(bytes);
    ASSERT_TRUE(r.has_value()) << display_text(r.error());
    EXPECT_EQ(r->service, expected);
    EXPECT_EQ(r->clips, std::vector<PackageClip>(1));
    EXPECT_TRUE(r->media.empty());
  }
  auto r = load_service_bytes(bad_zpk);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ServiceError::Kind::Io);
}

TEST(IsZintraServiceBytes, ByContent) {
  auto package = write_package(ServicePackage{expected_service(), std::vector<PackageClip>(3), {}});
  ASSERT_TRUE(package.has_value());
  const struct {
    const char* name;
    std::string bytes;
    bool zintra;
  } cases[] = {
      {"zpj text", "\xEF\xBB\xBF \n" R"([{"serviceitem": {}}])", true},
      {"zpk", make_zip({{"a.zpj", "[]"}}), true},
      {"other zip", make_zip({{"a.txt", "x"}}), true},
      {"own service file", std::string(kServiceJson), false},
      {"own package", *package, false},
      {"backup", make_zip({{"backup.json", R"({"format": "zintrax.backup.v1"})"}}), false},
      {"not UTF-8", "[\"zintra_core\xFF\"]", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_zintra_service_bytes(c.bytes), c.zintra);
  }
}

TEST(IsZintraServiceJson, Markers) {
  const struct {
    std::string text;
    bool zintra;
  } cases[] = {
      {R"([{"zintra_core": {}}])", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF  [{\"serviceitem\": 1}]  ", true},
      {R"([1, "zintra_core"])", true},
      {R"([{"serviceitems": 1}])", false},
      {R"({"serviceitem": 1})", false},
      {R"(["zintrax.service.v1", "T", []])", false},
      {"", false},
      {" \xEF\xBB\xBF[\"zintra_core\"]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_zintra_service_json(c.text), c.zintra);
  }
}

}  // namespace
}  // namespace zx::services
