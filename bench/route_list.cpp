// The route table as the bench scripts read it: one line per method and path of every row,
// "METHOD PATH BODY LIMIT QUERY", where BODY is the row's body kind (none, json, free-json, raw,
// upload, upload-no-name, unused), LIMIT its body limit in bytes (the default for a row without a
// body: what a hostile client may still send) and QUERY a query the row takes ("-" for none).
// A song row is listed as song 1. Built with everything else, so the scripts follow the table.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "api/route_table.h"

namespace {

std::string_view kind_name(zx::api::BodyKind kind) {
  using zx::api::BodyKind;
  switch (kind) {
    case BodyKind::None: return "none";
    case BodyKind::Json: return "json";
    case BodyKind::FreeJson: return "free-json";
    case BodyKind::Raw: return "raw";
    case BodyKind::Upload: return "upload";
    case BodyKind::UploadNoName: return "upload-no-name";
    case BodyKind::Unused: return "unused";
  }
  return "?";
}

}  // namespace

int main() {
  using namespace zx::api;
  // What every row's query check takes (see body_bounds_test.cpp).
  constexpr std::string_view kQuery = "n=1&from=bild.png&slot=2";
  for (const auto& route : route_table()) {
    const std::string path = route.match == Match::Exact ? std::string(route.path) : "/api/songs/1";
    const auto limit = route.body == BodyKind::None ? kDefaultBodyLimit : route.body.limit;
    const auto query = route.check_query ? kQuery : std::string_view("-");
    for (const auto& [bit, method] : {std::pair{Methods::Get, "GET"}, {Methods::Post, "POST"}, {Methods::Put, "PUT"}}) {
      if (!(static_cast<int>(route.methods) & static_cast<int>(bit))) continue;
      std::printf("%s %s %.*s %llu %.*s\n", method, path.c_str(), static_cast<int>(kind_name(route.body.kind).size()),
                  kind_name(route.body.kind).data(), static_cast<unsigned long long>(limit),
                  static_cast<int>(query.size()), query.data());
    }
  }
  return 0;
}
