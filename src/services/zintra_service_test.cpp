/*
 * Exercises the Zintra import from its text and name helpers up to the general service loader.
 * Item cases go through only_item, which wraps a value in a one-element document and runs the full
 * conversion, so that whole items or slides can be compared with expected ones. Archive cases
 * build zips in memory and then patch header bytes where an entry has to be locked or has to
 * misstate its size. The tables run under SCOPED_TRACE, so a failure names its row.
 */
#include "services/zintra_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/testing/zip_fixtures.h"
#include "services/loader.h"

namespace zx::services {
namespace {

using nlohmann::json;
using zx::testing::make_zip;

Slide make_slide(ServiceItemKind kind, std::string title, std::optional<std::string> label,
                 std::vector<std::string> body, std::optional<std::string> source = std::nullopt) {
  Slide slide;
  slide.kind = kind;
  slide.title = std::move(title);
  slide.label = std::move(label);
  slide.body = std::move(body);
  slide.source = std::move(source);
  return slide;
}

// The one item of a document holding just `item` as a "serviceitem".
ServiceItem only_item(const json& item) {
  // Dumping and parsing again matters for numbers: an int 2 written in a test reaches the
  // converter as the unsigned value a real document would give.
  auto service = convert_zintra_service(json::array({{{"serviceitem", item}}}).dump());
  EXPECT_TRUE(service.has_value());
  // The ASSERT macros return without a value and so cannot be used in a function that returns an
  // item. A recorded failure and an empty item take their place.
  if (!service || service->items.size() != 1) {
    ADD_FAILURE() << "not one item";
    return {};
  }
  return service->items[0];
}

TEST(ConvertZintraService, DocumentTitleAndItemNumbers) {
  // The fourth element has both members, so it supplies a theme and its item "aldrig" must not
  // appear. The later headers have an empty theme, a numeric theme and no object at all, and must
  // leave the title from " Jul " alone. The elements that are neither header nor item are passed
  // over without an error item.
  auto service = convert_zintra_service(R"([
    {"zintra_core": {"service-theme": "Advent"}},
    {"serviceitem": {"header": {"title": "Ett"}}},
    {"serviceitem": {"data": []}},
    {"zintra_core": {"service-theme": " Jul "}, "serviceitem": {"header": {"title": "aldrig"}}},
    {"other": 1}, 7, "serviceitem",
    {"zintra_core": {"service-theme": ""}},
    {"zintra_core": {"service-theme": 3}},
    {"zintra_core": "x"},
    {"serviceitem": {"header": {"title": "Tre"}}}
  ])");
  ASSERT_TRUE(service.has_value()) << display_text(service.error());
  // The spaces around the theme stay: it is only tested for being empty, not trimmed.
  EXPECT_EQ(service->title, "Zintra-tjänst ( Jul )");
  ASSERT_EQ(service->items.size(), 3u);
  EXPECT_EQ(service->items[0].id, "zintra-1");
  EXPECT_EQ(service->items[0].title, "Ett");
  const std::string text = "serviceitem saknar header";
  // The second item has data but no header. It keeps its place in the list, with the error text
  // repeated in the title, the notes and the slide body.
  const ServiceItem error_item{"skipped-2", ServiceItemKind::Custom, "(kunde inte importera: " + text + ")", text,
                               {make_slide(ServiceItemKind::Custom, "Importfel", std::nullopt, {text})}};
  EXPECT_EQ(service->items[1], error_item);
  // The last of eleven elements is still number 3, because the failed item used up number 2 and
  // the passed-over elements used none.
  EXPECT_EQ(service->items[2].id, "zintra-3");
  EXPECT_EQ(service->items[2].title, "Tre");
}

TEST(ConvertZintraService, DocumentForms) {
  const struct {
    const char* name;
    std::string text;
    // Unset means that the conversion must succeed with an empty service.
    std::optional<ServiceError::Kind> error;
    std::string cause;  // checked unless empty
  } cases[] = {
      {"empty array", "[]", std::nullopt, ""},
      {"marks and white space", "\xEF\xBB\xBF\xEF\xBB\xBF[ ]\n", std::nullopt, ""},
      {"object", "{}", ServiceError::Kind::Message, "zpj måste vara en JSON-array"},
      {"number", "3", ServiceError::Kind::Message, "zpj måste vara en JSON-array"},
      {"not JSON", "[{\"serviceitem\": ", ServiceError::Kind::Json, ""},
      {"trailing text", "[] x", ServiceError::Kind::Json, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = convert_zintra_service(c.text);
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << display_text(r.error());
      // Comparing the whole service checks both that there are no items and that the title carries
      // no theme in parentheses.
      EXPECT_EQ(*r, (Service{"Zintra-tjänst", {}}));
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, *c.error);
    // The rows for unparsable text leave the cause blank, since its wording comes from the JSON
    // reader and not from the Zintra code.
    if (!c.cause.empty()) {
      EXPECT_EQ(r.error().cause, c.cause);
    }
  }
}

TEST(RawSlideLines, BreaksAndMarkup) {
  // In "{<}>" the brace opens first, so its closer takes the "<" along and the last ">" is plain
  // text. In "a < b" and "x { y" no closer follows, so the opener is kept. The row of bare markup
  // and blanks must give no lines at all.
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"Rad ett<br/>rad två", {"Rad ett", "rad två"}},
      {"a<br />b<br>c<BR>d", {"a", "b", "cd"}},
      {"{st}Rad{/st} ett", {"Rad ett"}},
      {"a < b", {"a < b"}},
      {"<i>x", {"x"}},
      {"x { y", {"x { y"}},
      {"<a {b> c}", {"c}"}},
      {"{<}>", {">"}},
      {"  <b></b>  \n {x}\n\n", {}},
      {"  ett \r\n två ", {"ett", "två"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(raw_slide_lines(c.text), c.lines);
  }
}

TEST(ConvertServiceItem, TextSlides) {
  // Seven elements, of which four become slides. The numeric "raw_slide" hides the "text" beside
  // it, "<b> </b>" is blank once stripped, and the last element is not an object.
  const json item = {
      {"header", {{"name", "custom"}, {"title", "Välkommen"}, {"notes", "n"}, {"footer", {"Fot", "Mer"}}}},
      {"data",
       {{{"raw_slide", "Rad ett<br/>rad två"}, {"verseTag", " V1 "}},
        {{"text", "Bara text"}, {"verse", "C"}},
        {{"raw_slide", 5}, {"text", "aldrig"}},
        {{"raw_slide", "<b> </b>"}},
        {{"text", "Utan etikett"}, {"verseTag", 1}, {"verse", "v9"}},
        {{"text", "Tom etikett"}, {"verseTag", "  "}},
        "inte ett objekt"}}};
  // The numeric "verseTag" hides "v9" and leaves that slide without a label, whereas the blank tag
  // gives a label that is set but empty. The source on the slides is the first footer entry.
  const ServiceItem expected{
      "zintra-1",
      ServiceItemKind::Custom,
      "Välkommen",
      "n",
      {make_slide(ServiceItemKind::Custom, "Välkommen", "v1", {"Rad ett", "rad två"}, "Fot"),
       make_slide(ServiceItemKind::Custom, "Välkommen", "c", {"Bara text"}, "Fot"),
       make_slide(ServiceItemKind::Custom, "Välkommen", std::nullopt, {"Utan etikett"}, "Fot"),
       make_slide(ServiceItemKind::Custom, "Välkommen", "", {"Tom etikett"}, "Fot")}};
  EXPECT_EQ(only_item(item), expected);
}

TEST(ConvertServiceItem, DefaultsAndTitleSlide) {
  const struct {
    const char* name;
    json item;
    ServiceItem expected;
  } cases[] = {
      {"empty header", {{"header", json::object()}},
       {"zintra-1", ServiceItemKind::Custom, "Utan titel", std::nullopt,
        {make_slide(ServiceItemKind::Custom, "Utan titel", std::nullopt, {"Utan titel"})}}},
      {"header not an object", {{"header", "x"}, {"data", {{{"text", "a"}}}}},
       {"zintra-1", ServiceItemKind::Custom, "Utan titel", std::nullopt,
        {make_slide(ServiceItemKind::Custom, "Utan titel", std::nullopt, {"a"})}}},
      {"texts all vanish, empty title and notes kept as given",
       {{"header", {{"plugin", "Songs "}, {"title", ""}, {"notes", ""}}}, {"data", {{{"text", "{x}"}}}}},
       {"zintra-1", ServiceItemKind::Songs, "", std::nullopt,
        {make_slide(ServiceItemKind::Songs, "", std::nullopt, {""})}}},
      {"blank credits never reach a song slide",
       {{"header", {{"name", "song"}, {"title", "S"}, {"ccli_number", "CCLI"}, {"copyright", " "}, {"footer", "  "}}}},
       {"zintra-1", ServiceItemKind::Songs, "S", std::nullopt,
        {make_slide(ServiceItemKind::Songs, "S", std::nullopt, {"S"})}}},
      {"title not a string", {{"header", {{"title", 4}, {"notes", 1}}}},
       {"zintra-1", ServiceItemKind::Custom, "Utan titel", std::nullopt,
        {make_slide(ServiceItemKind::Custom, "Utan titel", std::nullopt, {"Utan titel"})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(only_item(c.item), c.expected);
  }
}

TEST(PluginKind, Names) {
  // "medias" and "alerts" show that a name must match as a whole and that an unknown one is no
  // error.
  const struct {
    const char* name;
    ServiceItemKind kind;
  } cases[] = {
      {"song", ServiceItemKind::Songs},       {"Songs ", ServiceItemKind::Songs},
      {"BIBLE", ServiceItemKind::Bibles},     {"bibles", ServiceItemKind::Bibles},
      {"image", ServiceItemKind::Images},     {"images", ServiceItemKind::Images},
      {"media", ServiceItemKind::Media},      {"medias", ServiceItemKind::Custom},
      {"presentation", ServiceItemKind::Presentations},
      {"presentations", ServiceItemKind::Presentations},
      {"custom", ServiceItemKind::Custom},    {"", ServiceItemKind::Custom},
      {"alerts", ServiceItemKind::Custom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin_kind(c.name), c.kind);
  }
  // "name" wins over "plugin" when present, even when it is not a string.
  EXPECT_EQ(only_item({{"header", {{"plugin", "songs"}}}}).plugin, ServiceItemKind::Songs);
  EXPECT_EQ(only_item({{"header", {{"name", 1}, {"plugin", "songs"}}}}).plugin, ServiceItemKind::Custom);
  EXPECT_EQ(only_item({{"header", {{"name", "bibles"}, {"plugin", "songs"}}}}).plugin, ServiceItemKind::Bibles);
}

TEST(ConvertServiceItem, PlaceholderSlidesByType) {
  // Among numbers only those that leave 1 modulo 256 are text, so 0 gets a placeholder just as 7
  // does. Negative numbers and fractions carry no code and count as text, 2.0 included, since it
  // is still a floating-point value after the round trip through JSON text.
  const struct {
    const char* name;
    json type;
    std::optional<std::string> label;  // "-" when the item is a text item
  } cases[] = {
      {"2", 2, "bild"},
      {"258 counts as 2", 258, "bild"},
      {"text 2", "2", "bild"},
      {"text with image", "ImageItem", "bild"},
      {"text 3", "3", "media"},
      {"Command", "Command", "media"},
      {"3", 3, "media"},
      {"7", 7, std::nullopt},
      {"0", 0, std::nullopt},
      {"1", 1, "-"},
      {"-1", -1, "-"},
      {"1.5", 1.5, "-"},
      {"2.0", 2.0, "-"},
      {"other text", "text", "-"},
      {"array", json::array({2}), "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The data text is present in each row, so a placeholder row also proves that it is ignored.
    const json item = {{"header", {{"name", "images"}, {"title", "Bild 1"}, {"type", c.type}}},
                       {"data", {{{"text", "data"}}}}};
    const ServiceItem converted = only_item(item);
    // Has to stop the test when it fails, because slides[0] is read right after it.
    ASSERT_EQ(converted.slides.size(), 1u);
    // An unset label is not equal to "-", so the rows for 7 and 0 go on to the placeholder
    // comparison below.
    if (c.label == "-") {
      EXPECT_EQ(converted.slides[0].body, std::vector<std::string>{"data"});
      continue;
    }
    // The kind follows the plugin name and not the type, which is why even the rows labelled
    // "media" expect Images.
    EXPECT_EQ(converted.slides[0], make_slide(ServiceItemKind::Images, "Bild 1", c.label, {"[images] Bild 1"}));
  }
  // Without a name the placeholder shows the default plugin name in the brackets.
  EXPECT_EQ(only_item({{"header", {{"title", "T"}, {"type", 7}}}}).slides[0].body,
            std::vector<std::string>{"[custom] T"});
  // The spaces are ignored when the kind is chosen, but the brackets show the name as it was
  // written.
  EXPECT_EQ(only_item({{"header", {{"name", " Images "}, {"title", "T"}, {"type", 7}}}}).slides[0].body,
            std::vector<std::string>{"[ Images ] T"});
}

constexpr const char* kOpenLyrics = R"(<?xml version="1.0" encoding="UTF-8"?>
<song xmlns="http://openlyrics.info/namespace/2009/song" version="0.9">
  <properties>
    <titles><title>Morgonpsalm</title></titles>
    <authors><author>Anna Lind</author></authors>
  </properties>
  <lyrics>
    <verse name="v1"><lines>Första raden<br/>andra raden</lines></verse>
    <verse name="c"><lines>Refräng</lines></verse>
  </lyrics>
</song>)";

TEST(ConvertServiceItem, SongXmlAndCredits) {
  // The footer holds the title again, an author and a CCLI line. The cases expect the author as
  // source and the bare number 22025 as ccli, with the repeated title left out.
  const json credits_header = {{"name", "songs"},
                               {"title", "Psalm"},
                               {"copyright", "© Förlaget"},
                               {"footer", {"Psalm", "Författare A", "CCLI 22025"}}};
  // Works on a copy, so one block's extra members do not leak into the next.
  auto with = [&](json extra) {
    json header = credits_header;
    for (auto& [key, value] : extra.items()) header[key] = value;
    return header;
  };
  // The baseline for the blocks below, which copy it and change only the label or body they are
  // about.
  Slide credited = make_slide(ServiceItemKind::Songs, "Psalm", std::nullopt, {"x"}, "Författare A");
  credited.copyright = "© Förlaget";
  credited.ccli = "22025";

  {
    SCOPED_TRACE("text slides of a song get the credits");
    const ServiceItem item = only_item({{"header", credits_header}, {"data", {{{"text", "x"}}}}});
    ASSERT_EQ(item.slides.size(), 1u);
    EXPECT_EQ(item.slides[0], credited);
  }
  {
    SCOPED_TRACE("OpenLyrics");
    // The data array is there but empty, which is what lets the converter reach the XML.
    const ServiceItem item = only_item({{"header", with({{"xml_version", kOpenLyrics}})}, {"data", json::array()}});
    // One slide is expected for each of the two verses.
    ASSERT_EQ(item.slides.size(), 2u);
    EXPECT_EQ(item.slides[0].title, "Morgonpsalm");
    EXPECT_EQ(item.slides[0].label, "v1");
    EXPECT_EQ(item.slides[0].body, (std::vector<std::string>{"Första raden", "andra raden"}));
    // The song's own authors come first; the item fills only what the song lacks.
    EXPECT_EQ(item.slides[0].source, "Anna Lind");
    EXPECT_EQ(item.slides[0].copyright, "© Förlaget");
    EXPECT_EQ(item.slides[1].body, std::vector<std::string>{"Refräng"});
  }
  {
    SCOPED_TRACE("lyrics XML under the item title");
    // Without a "<properties" element this goes straight to the lyrics reader. Type "v" and label
    // "1" are expected joined as "v1", and the title comes from the item because this XML has
    // none.
    const ServiceItem item = only_item(
        {{"header", with({{"xml_version", "<song><lyrics><verse type=\"v\" label=\"1\">x</verse></lyrics></song>"}})}});
    Slide expected = credited;
    expected.label = "v1";
    EXPECT_EQ(item.slides, std::vector<Slide>{expected});
  }
  {
    SCOPED_TRACE("data slides win over the XML");
    // The XML is the same valid song as above, so only the order of preference keeps it out.
    const ServiceItem item = only_item({{"header", with({{"xml_version", kOpenLyrics}})}, {"data", {{{"text", "x"}}}}});
    EXPECT_EQ(item.slides, std::vector<Slide>{credited});
  }
  // None of these values yields a slide, each for its own reason, so the item falls back to a
  // single slide showing its title. The unfinished OpenLyrics text is offered to both readers, and
  // the number is not taken as XML at all.
  const struct {
    const char* name;
    json xml;
  } title_only[] = {
      {"verses without lines", "<song><lyrics><verse type=\"v\" label=\"1\"></verse></lyrics></song>"},
      {"broken OpenLyrics falls to a failing lyrics read", "<song><properties><lyrics>"},
      {"DTD refused", "<!DOCTYPE song [<!ENTITY a \"b\">]><song><lyrics><verse>&a;</verse></lyrics></song>"},
      {"only a tag", "{x}"},
      {"not a string", 5},
  };
  for (const auto& c : title_only) {
    SCOPED_TRACE(c.name);
    const ServiceItem item = only_item({{"header", with({{"xml_version", c.xml}})}});
    // The fallback slide has no label but carries the full credits, since those are filled in
    // after it is made.
    Slide expected = credited;
    expected.body = {"Psalm"};
    EXPECT_EQ(item.slides, std::vector<Slide>{expected});
  }
  {
    SCOPED_TRACE("placeholder items never read the XML");
    // Type 2 makes a placeholder and skips the text branch, yet the plugin is still songs, so the
    // credits are filled in here too.
    const ServiceItem item = only_item({{"header", with({{"xml_version", kOpenLyrics}, {"type", 2}})}});
    Slide expected = credited;
    expected.label = "bild";
    expected.body = {"[songs] Psalm"};
    EXPECT_EQ(item.slides, std::vector<Slide>{expected});
  }
}

// The smallest document with one item; its title tells the archive tests which entry was read.
std::string document(const std::string& title) {
  return json::array({{{"serviceitem", {{"header", {{"title", title}}}}}}}).dump();
}

// Marks the entry `name` as encrypted in both its headers, so that it cannot be opened.
void mark_encrypted(std::string& zip, std::string_view name) {
  // 46 bytes is the fixed part of a zip central directory header, the longer of the two kinds, so
  // the bound keeps the fixed fields of both inside the string.
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    // A local header has its name length at offset 26 and the name at 30. Comparing the length as
    // well keeps a longer name that merely starts with `name` from matching.
    if (zip.compare(at, 4, "PK\x03\x04") == 0 && zx::testing::read_u16(zip, at + 26) == name.size() &&
        zip.compare(at + 30, name.size(), name) == 0) {
      // Bit 0 of the general purpose flags, at offset 6 here, marks an entry as encrypted.
      zip[at + 6] = static_cast<char>(zip[at + 6] | 1);
    } else if (zip.compare(at, 4, "PK\x01\x02") == 0 && zx::testing::read_u16(zip, at + 28) == name.size() &&
               zip.compare(at + 46, name.size(), name) == 0) {
      // The same flag lies two bytes further on in a central header, which starts with an
      // additional version field.
      zip[at + 8] = static_cast<char>(zip[at + 8] | 1);
    }
  }
}

TEST(ReadZintraServiceZip, FindsTheDocument) {
  // Both archives hold the same two entries in opposite order. Entries are opened in turn until
  // the .zpj is found, so the locked picture matters only when it comes first.
  std::string locked_first = make_zip({{"bild.jpg", "jpg"}, {"a.zpj", document("A")}});
  mark_encrypted(locked_first, "bild.jpg");
  std::string locked_after = make_zip({{"a.zpj", document("A")}, {"bild.jpg", "jpg"}});
  mark_encrypted(locked_after, "bild.jpg");
  const struct {
    const char* name;
    std::string zip;
    std::string title;  // of the first item; empty: an error
    // Looked at only in rows that expect an error; the successful rows fill it in just to reach
    // the field after it.
    ServiceError::Kind kind = ServiceError::Kind::Message;
    std::string cause;
  } cases[] = {
      {"in a folder with backslashes", make_zip({{"x.txt", "x"}, {"Service\\service_data.zpj", document("A")}}), "A",
       ServiceError::Kind::Message, ""},
      {"first of two", make_zip({{"b/one.zpj", document("Ett")}, {"two.zpj", document("Två")}}), "Ett",
       ServiceError::Kind::Message, ""},
      {"name case matters", make_zip({{"SERVICE.ZPJ", document("A")}}), "", ServiceError::Kind::Message,
       "saknar .zpj i .zpk-filen"},
      {"unopenable entry before", locked_first, "", ServiceError::Kind::Zip, ""},
      {"unopenable entry after", locked_after, "A", ServiceError::Kind::Message, ""},
      {"not UTF-8", make_zip({{"a.zpj", "[\"\xC3\"]"}}), "", ServiceError::Kind::Io, "filen är inte giltig UTF-8-text"},
      {"not an array", make_zip({{"a.zpj", "{}"}}), "", ServiceError::Kind::Message, "zpj måste vara en JSON-array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_zintra_service_zip(c.zip);
    if (!c.title.empty()) {
      ASSERT_TRUE(r.has_value()) << display_text(r.error());
      ASSERT_EQ(r->items.size(), 1u);
      EXPECT_EQ(r->items[0].title, c.title);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind) << display_text(r.error());
    // The locked entry's cause is left unchecked because it comes from the zip reader.
    if (!c.cause.empty()) {
      EXPECT_EQ(r.error().cause, c.cause);
    }
  }
}

TEST(ReadZintraServiceZip, ReadsWithinTheServiceFileBudget) {
  const std::string head = document("A");
  // Exactly at the budget the document is whole; one byte more is refused before it is inflated,
  // however small the archive (a few KB of deflated "0," would cost a gigabyte as JSON).
  std::string exact = head + std::string(kZintraServiceReadLimit - head.size(), ' ');
  // The padding is trailing white space, which JSON permits, so the text reaches the limit exactly
  // and still holds its one item.
  auto whole = read_zintra_service_zip(make_zip({{"a.zpj", exact}}));
  ASSERT_TRUE(whole.has_value()) << display_text(whole.error());
  EXPECT_EQ(whole->items.size(), 1u);

  // Two bytes over the limit, yet a valid empty array, so nothing but the size can cause the
  // refusal.
  std::string longer = "[" + std::string(kZintraServiceReadLimit, ' ') + "]";
  std::string zeros = "[";
  while (zeros.size() < 64 * 1024 * 1024) zeros += "0,";
  // Closes the array with a last element instead of a trailing comma, so this text too is valid
  // JSON and is refused for its size alone.
  zeros += "0]";
  for (const auto* text : {&longer, &zeros}) {
    auto refused = read_zintra_service_zip(make_zip({{"a.zpj", *text}}));
    ASSERT_FALSE(refused.has_value());
    // The message about the size shows that the refusal came before any parsing and that it names
    // the entry.
    EXPECT_EQ(display_text(refused.error()), "«a.zpj» i .zpk-filen är för stor (max 8 MB)");
  }

  // An entry that inflates to more than it declares is refused as soon as that shows.
  std::string lying = make_zip({{"a.zpj", longer}});
  // A declared size of 100 passes the limit check and sets the read cap to 101 bytes, so only a
  // sliver of the text of over 8 MiB is taken before the mismatch shows.
  zx::testing::patch_field(lying, "a.zpj", zx::testing::Field::Size, 100);
  auto cut = read_zintra_service_zip(lying);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, ServiceError::Kind::Zip);
}

TEST(LoadServiceBytes, ZintraDocumentBecomesAPackage) {
  // A theme, one item and two slide texts are enough to follow title, items and slides through the
  // loader.
  const std::string zpj = R"([{"zintra_core": {"service-theme": "Påsk"}},
    {"serviceitem": {"header": {"name": "custom", "title": "Hälsning"},
                     "data": [{"raw_slide": "Ett"}, {"raw_slide": "Två"}]}}])";
  // The bare JSON and the zip around it must be told apart by content, as no file name is passed,
  // and must give the same result.
  for (const std::string& bytes : {zpj, make_zip({{"tjanst.zpj", zpj}})}) {
    auto package = load_service_bytes(bytes);
    ASSERT_TRUE(package.has_value()) << display_text(package.error());
    EXPECT_EQ(package->service.title, "Zintra-tjänst (Påsk)");
    ASSERT_EQ(package->service.items.size(), 1u);
    EXPECT_EQ(package->service.items[0].slides.size(), 2u);
    // One clip is expected for each of the two slides, and no media because the item is text only.
    EXPECT_EQ(package->clips.size(), 2u);
    EXPECT_TRUE(package->media.empty());
  }
}

}  // namespace
}  // namespace zx::services
