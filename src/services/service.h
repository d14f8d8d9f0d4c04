#pragma once
// A service (an order of worship): a titled list of items, each carrying its slides, and the
// service file that stores one as JSON tagged "zintrax.service.v1".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/slide.h"
#include "services/service_error.h"

namespace zx::json {
class JsonWriter;
}

namespace zx::services {

using model::ServiceItemKind;
using model::Slide;
using model::SlideColumn;

inline constexpr std::string_view kServiceFormat = "zintrax.service.v1";

// One item of a service: a song, bible passage, free text, picture, film or presentation.
struct ServiceItem {
  std::string id;  // kind name, "-" and a number by convention; neither checked nor unique
  ServiceItemKind plugin = ServiceItemKind::Custom;
  std::string title;                 // the item's title in the running order list
  std::optional<std::string> notes;  // free notes
  std::vector<Slide> slides;         // in showing order

  bool operator==(const ServiceItem&) const = default;
};

// A service as stored.
struct ServiceFile {
  std::string format;  // "zintrax.service.v1" whenever the system writes one
  std::string title;
  std::vector<ServiceItem> items;

  bool operator==(const ServiceFile&) const = default;
};

// A service in memory, without the format tag.
struct Service {
  std::string title;
  std::vector<ServiceItem> items;

  bool operator==(const Service&) const = default;
};

// The file form of a service, tagged "zintrax.service.v1".
ServiceFile new_service_file(const Service& service);

// The most characters a service's texts keep when they come from a file made elsewhere.
inline constexpr std::size_t kLongestServiceTitle = 200;  // the service's, an item's, a slide's
inline constexpr std::size_t kLongestSlideLine = 2000;    // a slide's line, label, copyright, notes

// A service from outside (a package, a service file) under the stored-text rule, cleaned rather
// than refused so the service is not lost for one character: every title, label, line, heading,
// copyright, CCLI number and note without hidden control characters (line feeds kept only in
// notes), cut to its length in characters.
void clean_service_texts(Service& service);
// One slide's texts under the same rule: title, label, lines, copyright, CCLI number, headings.
void clean_slide_texts(model::Slide& slide);

// What a whole service (a package, a service file, a Zintra service) may bring into the running
// order, which every state reply and page shows: no more items and slides than the running order
// holds, the dropped-file figure for one slide's text, and for all of it what the largest
// running order of dropped files holds (ten files of 256 KB).
inline constexpr std::size_t kMostRunningOrderSlides = 5000;
inline constexpr std::size_t kMostServiceText = 2560 * 1024;
// The refusal of a service past one of those figures, naming it ("gudstjänsten har för många
// punkter (max 5000)", "gudstjänsten ger för många slides (max 5000)", "en slide i gudstjänsten
// har för mycket text (max 16 KB)", "gudstjänsten har för mycket text (max 2560 KB)"); none when it
// keeps within them. A slide's text is everything it shows: title, label, lines, columns and
// credits.
std::optional<std::string> service_budget_refusal(const std::vector<ServiceItem>& items);

// The service of a file whose tag is exactly "zintrax.service.v1"; otherwise BadFormat with the
// tag found.
Result<Service, ServiceError> check_service_format(ServiceFile file);

// The service file as pretty JSON (two-space indent, no final line break): "format", "title",
// "items" in this order.
std::string serialize_service_file(const ServiceFile& file);

// Reads one service file from JSON text (only white space may follow). A byte-order mark is not
// removed here; callers skip it. Failure: Json with the reader's message and position.
Result<ServiceFile, ServiceError> parse_service_file_json(std::string_view text);

}  // namespace zx::services
