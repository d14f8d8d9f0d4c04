#pragma once
// Reading a record's fields with the strict pull reader, in either of its forms:
//   object: keys matched exactly; unknown keys skipped (their values must be well-formed);
//           a field given twice refused ("duplicate field `x`"); the first missing required
//           field in declared order refused ("missing field `x`");
//   array:  the values in declared order; too few refused ("invalid length N, expected struct
//           R with M elements"), too many "trailing characters".
// The field readers and these helpers throw the reader's refusal; run them inside the reading
// functions of core/json/reader.h.
#include <functional>
#include <span>
#include <string_view>

#include "core/json/reader.h"

namespace zx::model {

struct JsonField {
  std::string_view name;
  bool required_in_object;  // missing from an object fails; otherwise it keeps its default
  bool required_in_array;   // the array form must reach it; otherwise the array may stop before
  std::function<void(json::Reader&)> read;  // owns the lambda: the table outlives its initialiser
};

void read_json_fields(json::Reader& reader, std::string_view record_name,
                      std::span<const JsonField> fields);

// Reads a JSON array, calling `element` once per element.
void read_json_list(json::Reader& reader, json::FunctionRef<void(json::Reader&)> element);

}  // namespace zx::model
