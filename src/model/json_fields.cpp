/*
 * Fills a record from JSON by walking a table of field readers, which store the values themselves.
 * The form found on opening picks the path: an array pairs values with table entries by position,
 * an object looks up each key and tracks what it has seen. Lists use the same element loop without
 * a table.
 */
#include "model/json_fields.h"

#include <string>
#include <vector>

namespace zx::model {

void read_json_fields(json::Reader& reader, std::string_view record_name,
                      std::span<const JsonField> fields) {
  if (reader.begin_record(record_name) == json::Form::Array) {
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!reader.next_element(first)) {
        // Only the entry where the array stops is checked, so entries optional here belong at the
        // table's end. Stopping at i = 2 of 4 reports "invalid length 2".
        if (fields[i].required_in_array) {
          reader.fail_in_container("invalid length " + std::to_string(i) + ", expected struct " +
                                       std::string(record_name) + " with " +
                                       std::to_string(fields.size()) + " elements",
                                   json::Form::Array);
        }
        break;
      }
      fields[i].read(reader);
    }
    reader.end_array();
    return;
  }

  std::vector<bool> seen(fields.size(), false);
  bool first = true;
  std::string_view key;
  while (reader.next_key(first, key)) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != key) ++i;
    if (i == fields.size()) {
      reader.colon();
      reader.skip_value();
      continue;
    }
    // Checked before the value is read, so a repeat can't overwrite the first.
    if (seen[i]) reader.fail("duplicate field `" + std::string(key) + "`");
    seen[i] = true;
    reader.colon();
    fields[i].read(reader);
  }
  // Runs after the last key, since keys come in any order.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].required_in_object) {
      reader.fail_in_container("missing field `" + std::string(fields[i].name) + "`",
                               json::Form::Object);
    }
  }
  reader.end_object();
}

void read_json_list(json::Reader& reader, json::FunctionRef<void(json::Reader&)> element) {
  reader.begin_list();
  bool first = true;
  while (reader.next_element(first)) element(reader);
  reader.end_array();
}

}  // namespace zx::model
