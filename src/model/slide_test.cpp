/*
 * Checks that kinds and their names map to each other both ways, and that lookup is exact.
 */
#include "model/slide.h"

#include <gtest/gtest.h>

namespace zx::model {
namespace {

TEST(ServiceItemKind, NamesRoundTripInDeclaredOrder) {
  // Must match kServiceItemKinds in order and length, since that list bounds the loop.
  const std::string_view names[] = {"songs", "bibles", "custom", "images", "media", "presentations"};
  for (std::size_t i = 0; i < kServiceItemKinds.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(service_item_kind_name(kServiceItemKinds[i]), names[i]);
    EXPECT_EQ(service_item_kind_from_name(names[i]), kServiceItemKinds[i]);
  }
}

TEST(ServiceItemKind, UnknownOrDifferentlyCasedNamesAreNotKinds) {
  // Lookup neither folds case, trims spaces nor accepts singular forms.
  for (std::string_view name : {"Songs", "song", "", "image", "MEDIA", " media"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(service_item_kind_from_name(name), std::nullopt);
  }
}

}  // namespace
}  // namespace zx::model
