#pragma once
// How a service file, a package manifest and their items are read and written through
// core/json/record.h. Field order is the order of the array form and of the written form; a clip
// writes only the ends it has.
#include "core/json/record.h"
#include "model/slide_records.h"
#include "services/package.h"
#include "services/service.h"

namespace zx::services {

// The array form needs all five.
inline auto json_record(json::Tag<ServiceItem>) {
  using I = ServiceItem;
  return json::record<I>("ServiceItem", json::required("id", &I::id), json::required("plugin", &I::plugin),
                         json::required("title", &I::title), json::optional("notes", &I::notes),
                         json::required("slides", &I::slides));
}

inline auto json_record(json::Tag<ServiceFile>) {
  using F = ServiceFile;
  return json::record<F>("ServiceFile", json::required("format", &F::format), json::required("title", &F::title),
                         json::required("items", &F::items));
}

inline auto json_record(json::Tag<PackageClip>) {
  using C = PackageClip;
  return json::record<C>("PackageClip", json::defaulted_omitted("start", &C::start),
                         json::defaulted_omitted("end", &C::end));
}

inline auto json_record(json::Tag<PackageFile>) {
  using F = PackageFile;
  return json::record<F>("PackageFile", json::required("format", &F::format), json::required("title", &F::title),
                         json::required("items", &F::items), json::defaulted("clips", &F::clips));
}

}  // namespace zx::services
