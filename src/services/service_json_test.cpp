/*
 * Pins the JSON form of service files and package manifests byte for byte, and the reader's
 * answers to good and bad input. The writing tests compare whole texts, so a changed member order,
 * indent or null shows at once. The reading tests cover the object and array forms and the exact
 * refusal messages with their positions. Round trips join the two sides, and the last test checks
 * the format tag, which the JSON reader itself accepts whatever it says.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/package.h"
#include "services/service.h"

namespace zx::services {
namespace {

TEST(ServiceFileJson, WrittenPrettyInDeclaredOrder) {
  Slide slide;
  slide.kind = ServiceItemKind::Bibles;
  slide.title = "Ps 23:1";
  slide.body = {"Herren är min herde,"};
  slide.ccli = "1";
  // The first column has no language and runs left to right, so "lang" and "rtl" are left out. The
  // second sets both, so both are written.
  slide.columns = {{"SFB", {"rad"}, std::nullopt, false}, {"", {}, "he", true}};
  ServiceFile file{"zintrax.service.v1", "Söndag",
                   {{"bibles-1", ServiceItemKind::Bibles, "Ps 23", std::nullopt, {slide}},
                    {"custom-2", ServiceItemKind::Custom, "Tom", "anteckning", {}}}};
  EXPECT_EQ(serialize_service_file(file),
            "{\n"
            "  \"format\": \"zintrax.service.v1\",\n"
            "  \"title\": \"Söndag\",\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": \"bibles-1\",\n"
            "      \"plugin\": \"bibles\",\n"
            "      \"title\": \"Ps 23\",\n"
            "      \"notes\": null,\n"
            "      \"slides\": [\n"
            "        {\n"
            "          \"kind\": \"bibles\",\n"
            "          \"title\": \"Ps 23:1\",\n"
            "          \"label\": null,\n"
            "          \"body\": [\n"
            "            \"Herren är min herde,\"\n"
            "          ],\n"
            "          \"source\": null,\n"
            "          \"ccli\": \"1\",\n"
            "          \"columns\": [\n"
            "            {\n"
            "              \"heading\": \"SFB\",\n"
            "              \"body\": [\n"
            "                \"rad\"\n"
            "              ]\n"
            "            },\n"
            "            {\n"
            "              \"heading\": \"\",\n"
            "              \"body\": [],\n"
            "              \"lang\": \"he\",\n"
            "              \"rtl\": true\n"
            "            }\n"
            "          ]\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"custom-2\",\n"
            "      \"plugin\": \"custom\",\n"
            "      \"title\": \"Tom\",\n"
            "      \"notes\": \"anteckning\",\n"
            "      \"slides\": []\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reading the text back must give an equal file, so each member left out has to return as its
  // default.
  auto back = parse_service_file_json(serialize_service_file(file));
  ASSERT_TRUE(back) << display_text(back.error());
  EXPECT_EQ(*back, file);
}

// The bytes of a service file's items, one member at a time empty and set: notes are null when
// absent, every other member is always written.
TEST(ServiceFileJson, ItemWrittenBytes) {
  // Only the title is set, which shows the shortest slide: credits and columns are left out, label
  // and source are null.
  Slide slide;
  slide.title = "S";
  const struct {
    // The expected texts start with four spaces because an item sits two levels deep, inside the
    // "items" array of the outer object.
    ServiceItem item;
    std::string_view text;
  } cases[] = {
      {{},
       "    {\n"
       "      \"id\": \"\",\n"
       "      \"plugin\": \"custom\",\n"
       "      \"title\": \"\",\n"
       "      \"notes\": null,\n"
       "      \"slides\": []\n"
       "    }"},
      {{"", ServiceItemKind::Songs, "", "", {}},
       "    {\n"
       "      \"id\": \"\",\n"
       "      \"plugin\": \"songs\",\n"
       "      \"title\": \"\",\n"
       "      \"notes\": \"\",\n"
       "      \"slides\": []\n"
       "    }"},
      {{"songs-1", ServiceItemKind::Songs, "Psalm", "not \"a\"", {slide}},
       "    {\n"
       "      \"id\": \"songs-1\",\n"
       "      \"plugin\": \"songs\",\n"
       "      \"title\": \"Psalm\",\n"
       "      \"notes\": \"not \\\"a\\\"\",\n"
       "      \"slides\": [\n"
       "        {\n"
       "          \"kind\": \"custom\",\n"
       "          \"title\": \"S\",\n"
       "          \"label\": null,\n"
       "          \"body\": [],\n"
       "          \"source\": null\n"
       "        }\n"
       "      ]\n"
       "    }"},
      {{"images-2", ServiceItemKind::Images, "Bilder", std::nullopt, {slide, slide}},
       "    {\n"
       "      \"id\": \"images-2\",\n"
       "      \"plugin\": \"images\",\n"
       "      \"title\": \"Bilder\",\n"
       "      \"notes\": null,\n"
       "      \"slides\": [\n"
       "        {\n"
       "          \"kind\": \"custom\",\n"
       "          \"title\": \"S\",\n"
       "          \"label\": null,\n"
       "          \"body\": [],\n"
       "          \"source\": null\n"
       "        },\n"
       "        {\n"
       "          \"kind\": \"custom\",\n"
       "          \"title\": \"S\",\n"
       "          \"label\": null,\n"
       "          \"body\": [],\n"
       "          \"source\": null\n"
       "        }\n"
       "      ]\n"
       "    }"},
      {{"presentations-3", ServiceItemKind::Presentations, "P", std::nullopt, {}},
       "    {\n"
       "      \"id\": \"presentations-3\",\n"
       "      \"plugin\": \"presentations\",\n"
       "      \"title\": \"P\",\n"
       "      \"notes\": null,\n"
       "      \"slides\": []\n"
       "    }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // The tag "f" is written as it stands: the writer does not check the format, only
    // check_service_format does.
    const ServiceFile file{"f", "", {c.item}};
    EXPECT_EQ(serialize_service_file(file),
              "{\n  \"format\": \"f\",\n  \"title\": \"\",\n  \"items\": [\n" + std::string(c.text) + "\n  ]\n}");
  }
}

// Takes a service the whole way: tagged, written, read, its tag checked and removed. A list
// without items is written as [] on one line.
TEST(ServiceFileJson, EmptyServiceRoundTrips) {
  ServiceFile file = new_service_file(Service{"Tom", {}});
  EXPECT_EQ(serialize_service_file(file),
            "{\n  \"format\": \"zintrax.service.v1\",\n  \"title\": \"Tom\",\n  \"items\": []\n}");
  auto back = parse_service_file_json(serialize_service_file(file));
  ASSERT_TRUE(back);
  auto service = check_service_format(*back);
  ASSERT_TRUE(service);
  EXPECT_EQ(*service, (Service{"Tom", {}}));
}

// Four spellings must give the same file. Notes may be missing or null, the plugin may be a plain
// string or an object with a null value, and records may be arrays by position. Unknown members
// are skipped at both levels, and white space may surround the document.
TEST(ServiceFileJson, ReadsBothFormsAndSkipsUnknownMembers) {
  const ServiceFile expected{"f", "T", {{"a", ServiceItemKind::Media, "A", std::nullopt, {}}}};
  const std::string_view cases[] = {
      R"({"format":"f","title":"T","items":[{"id":"a","plugin":"media","title":"A","slides":[]}]})",
      R"({"format":"f","title":"T","items":[{"id":"a","plugin":{"media":null},"title":"A","notes":null,"slides":[]}]})",
      R"( ["f","T",[["a","media","A",null,[]]]] )",
      " {\"extra\":{\"n\":[1,2]},\"format\":\"f\",\"title\":\"T\",\"items\":[{\"id\":\"a\",\"x\":5,"
      "\"plugin\":\"media\",\"title\":\"A\",\"slides\":[]}]}\r\n\t",
  };
  for (std::string_view json : cases) {
    SCOPED_TRACE(json);
    auto file = parse_service_file_json(json);
    ASSERT_TRUE(file) << display_text(file.error());
    EXPECT_EQ(*file, expected);
  }
}

// Columns count from 1. A missing member is reported at the closing brace: the first row's object
// is 26 characters long and is refused at column 26. When several are missing, the first in
// declared order is named, so the second row names `format` and not `items`.
TEST(ServiceFileJson, RefusalMessages) {
  // Array forms are read by position. An item without its notes has the slides array in fourth
  // place, where a string is expected, so the refusal speaks of a sequence and not of a missing
  // member. That position is column 52, the comma before the array; the number 7 further down is
  // reported at its own column, 85.
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"format":"f","title":"T"})", "missing field `items` at line 1 column 26"},
      {R"({"title":"T"})", "missing field `format` at line 1 column 13"},
      {"{\"format\":\"f\",\n\"format\":\"g\",\"title\":\"T\",\"items\":[]}",
       "duplicate field `format` at line 2 column 8"},
      {R"(["f","T"])", "invalid length 2, expected struct ServiceFile with 3 elements at line 1 column 9"},
      {R"(["f","T",[],1])", "trailing characters at line 1 column 13"},
      {R"({"format":"f","title":"T","items":[["a","songs","A",[]]]})",
       "invalid type: sequence, expected a string at line 1 column 52"},
      {R"({"format":"f","title":"T","items":[["a","songs","A"]]})",
       "invalid length 3, expected struct ServiceItem with 5 elements at line 1 column 52"},
      {R"({"format":"f","title":"T","items":[{"id":"a","plugin":"Songs","title":"A","slides":[]}]})",
       "unknown variant `Songs`, expected one of `songs`, `bibles`, `custom`, `images`, `media`, "
       "`presentations` at line 1 column 61"},
      {R"({"format":"f","title":"T","items":[{"id":"a","plugin":"songs","title":"A"}]})",
       "missing field `slides` at line 1 column 74"},
      {R"({"format":"f","title":"T","items":[{"id":"a","plugin":"songs","title":"A","slides":[7]}]})",
       "invalid type: integer `7`, expected struct Slide at line 1 column 85"},
      {R"({"format":"f","title":"T","items":{}})", "invalid type: map, expected a sequence at line 1 column 34"},
      {"{\"format\":\"f\",\"title\":\"T\",\"items\":[]}\n{}", "trailing characters at line 2 column 1"},
      {"{\"format\":\"f\",\"title\":\"T\",\"items\":[]} x", "trailing characters at line 1 column 39"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto file = parse_service_file_json(c.json);
    ASSERT_FALSE(file);
    // The cause is compared in the reader's own English wording, because display_text has to
    // recognise it to translate it.
    EXPECT_EQ(file.error().kind, ServiceError::Kind::Json);
    EXPECT_EQ(file.error().cause, c.message);
  }
}

// The bytes of a package manifest: each clip writes only the ends it has, in the order start, end.
TEST(PackageFileJson, WrittenBytes) {
  // A clip with neither end is written as {}. A start of 0 is a set value and is written, unlike
  // an absent one; 4294967295 is the largest 32-bit unsigned number and must not turn negative.
  const struct {
    std::vector<PackageClip> clips;
    std::string_view clips_text;
  } cases[] = {
      {{}, "[]"},
      {{PackageClip{}}, "[\n    {}\n  ]"},
      {{{10, std::nullopt}, {std::nullopt, 5}, {0, 4294967295u}},
       "[\n    {\n      \"start\": 10\n    },\n    {\n      \"end\": 5\n    },\n    {\n      \"start\": 0,\n"
       "      \"end\": 4294967295\n    }\n  ]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clips_text));
    const PackageFile file{"zintrax.package.v1", "Påsk \"natt\"", {}, c.clips};
    // The quotes in the title must come out escaped while "å" stays as plain UTF-8. The clips come
    // after the items.
    EXPECT_EQ(serialize_package_file(file), "{\n  \"format\": \"zintrax.package.v1\",\n  \"title\": \"Påsk \\\"natt\\\"\",\n"
                                            "  \"items\": [],\n  \"clips\": " +
                                                std::string(c.clips_text) + "\n}");
  }
}

// The tag is compared byte for byte: a capital letter, a leading space or the package tag is
// refused, and the message repeats the tag found.
TEST(ServiceFormat, OnlyTheExactTagMakesAService) {
  Service service{"T", {{"a", ServiceItemKind::Songs, "A", std::nullopt, {}}}};
  ServiceFile file = new_service_file(service);
  EXPECT_EQ(file.format, "zintrax.service.v1");
  EXPECT_EQ(check_service_format(file), service);
  for (std::string tag : {"Zintrax.service.v1", "zintrax.package.v1", " zintrax.service.v1", ""}) {
    SCOPED_TRACE(tag);
    file.format = tag;
    // The check gets its own copy of the file, so the same one serves the next round with another
    // tag.
    auto checked = check_service_format(file);
    ASSERT_FALSE(checked);
    EXPECT_EQ(display_text(checked.error()), "okänt tjänsteformat: " + tag);
  }
}

}  // namespace
}  // namespace zx::services
