/*
 * Runs the slide translation against a local peer that records its calls, checking a full success,
 * a failure midway and an empty running order.
 */
#include "app/commands/translations.h"

#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"
#include "core/testing/translation_peer.h"

namespace zx::app::commands {
namespace {

using zx::testing::http_reply;
using zx::testing::TranslationCall;
using zx::testing::TranslationPeer;
using zx::testing::translated_reply;

model::Slide slide(std::vector<std::string> body) {
  model::Slide s;
  s.body = std::move(body);
  return s;
}

TEST(TranslateServiceSlides, EveryLineThroughTheServiceOrNothing) {
  zx::testing::TempDataDir dir;
  auto presenter = presenter::new_presenter_in("t", dir.path());
  presenter.slides = {slide({"Gud", "  ", "Herre"}), slide({}), slide({" ljus "})};
  // An old value, so the check below shows that success replaces the whole list instead of adding
  // to it.
  presenter.translations = {{"gammal"}};

  TranslationPeer peer;
  ASSERT_TRUE(translate_service_slides(presenter, {peer.url(), std::nullopt}, "sv", "en"));
  EXPECT_EQ(presenter.translations,
            (std::vector<std::vector<std::string>>{{"[en] Gud", "", "[en] Herre"}, {}, {"[en]  ljus "}}));
  // Four body lines but three requests: the blank "  " becomes "" without one.
  ASSERT_EQ(peer.calls().size(), 3u);
  // Sent untrimmed, hence the two spaces in "[en]  ljus " above.
  EXPECT_EQ(peer.calls()[2].q, " ljus ");
  EXPECT_EQ(peer.calls()[2].source, "sv");

  presenter.translations = {{"gammal"}};
  TranslationPeer failing([](const TranslationCall& call) -> std::optional<std::string> {
    if (call.q == "Herre") return http_reply(502, "Bad Gateway", "");
    return translated_reply("ok");
  });
  auto failed = translate_service_slides(presenter, {failing.url(), std::nullopt}, "sv", "en");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, translation::FetchError::Kind::Refused);
  // "Gud" succeeds and "Herre" gets the 502, so " ljus " is never sent and the finished "ok" is
  // dropped.
  EXPECT_EQ(failing.calls().size(), 2u);
  EXPECT_EQ(presenter.translations, (std::vector<std::vector<std::string>>{{"gammal"}}));

  auto empty = presenter::new_presenter_in("t", dir.path());
  // No slides means no line to send, so this succeeds even with the failing peer.
  ASSERT_TRUE(translate_service_slides(empty, {failing.url(), std::nullopt}, "sv", "en"));
  EXPECT_TRUE(empty.translations.empty());
}

}  // namespace
}  // namespace zx::app::commands
