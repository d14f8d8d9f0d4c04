/*
 * Pins the exact JSON text of a serialized import report, first with the optional members and
 * lists empty, then with them filled, so a change of key, order or null handling shows as a
 * difference in text.
 */
#include "bibles/import_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"

namespace zx::bibles {
namespace {

TEST(ImportReport, EveryMemberInByteOrder) {
  BibleImportReport report;
  report.format = "zefania";
  report.format_label = "Zefania XML";
  report.name = "Svenska 1917";
  report.books = 67;
  report.canonical_books = 66;
  report.verses = 31102;
  // The members come out sorted by key, not in the order they were set: abbreviation stands first
  // though the serializer sets format first.
  EXPECT_EQ(json::write_json(serialize_bible_import_report(report)),
            R"({"abbreviation":null,"books":67,"canonical_books":66,"copyright":null,"extra_books":[],)"
            R"("format":"zefania","format_label":"Zefania XML","language":null,"name":"Svenska 1917",)"
            R"("verses":31102,"warnings":[]})");

  // The same report is filled further, so the counts stay 67, 66 and 31102 in the second text.
  report.abbreviation = "SV17";
  report.language = "sv";
  report.copyright = "Public domain";
  report.extra_books = {"Tobit", "Syraks vishet"};
  report.warnings = {"första", "andra"};
  auto value = serialize_bible_import_report(report);
  value["duplicate"] = true;  // a member added later takes its place in the order
  EXPECT_EQ(json::write_json(value),
            R"({"abbreviation":"SV17","books":67,"canonical_books":66,"copyright":"Public domain",)"
            R"("duplicate":true,"extra_books":["Tobit","Syraks vishet"],"format":"zefania",)"
            R"("format_label":"Zefania XML","language":"sv","name":"Svenska 1917","verses":31102,)"
            R"("warnings":["första","andra"]})");
}

}  // namespace
}  // namespace zx::bibles
