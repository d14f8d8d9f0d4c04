/*
 * Turns a bible import report into a JSON object with one member for each field; the optional
 * fields pass through a helper that gives null when they hold nothing, so the set of keys is the
 * same for every report.
 */
#include "bibles/import_report.h"

#include <nlohmann/json.hpp>

namespace zx::bibles {
namespace {

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json serialize_bible_import_report(const BibleImportReport& report) {
  nlohmann::json out = nlohmann::json::object();
  out["format"] = report.format;
  out["format_label"] = report.format_label;
  out["name"] = report.name;
  out["abbreviation"] = text_or_null(report.abbreviation);
  out["language"] = text_or_null(report.language);
  out["books"] = report.books;
  out["canonical_books"] = report.canonical_books;
  out["verses"] = report.verses;
  out["copyright"] = text_or_null(report.copyright);
  out["extra_books"] = report.extra_books;
  out["warnings"] = report.warnings;
  return out;
}

}  // namespace zx::bibles
