/*
 * Checks the shared helpers at their edges: missed translations, white space beyond ASCII, invalid
 * bytes in paths, duplicates in lists and refused backup names. The first two tests work on values
 * in memory, while the last writes a temporary folder because the listing reads a real directory.
 */
#include "api/handler_helpers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/testing/temp_data_dir.h"

namespace zx::api {
namespace {

std::shared_ptr<const bibles::BibleModule> module(std::string id) {
  auto m = std::make_shared<bibles::BibleModule>();
  m->id = std::move(id);
  return m;
}

TEST(SupportRoutines, TextsAndOptions) {
  TranslationTable table{"fa", {{"Guds frid", "صلح خدا"}}};
  EXPECT_EQ(lookup_cached_translation(table, "Guds frid", "fa"), "صلح خدا");
  EXPECT_EQ(lookup_cached_translation(table, "Guds frid", "ar"), "Guds frid");
  // Keys match byte for byte, so a lower-case "g" misses and the source text comes back.
  EXPECT_EQ(lookup_cached_translation(table, "guds frid", "fa"), "guds frid");

  EXPECT_EQ(quote_if_spaced("USB Audio Device"), "\"USB Audio Device\"");
  EXPECT_EQ(quote_if_spaced("hw:1,0"), "hw:1,0");
  // The literal is split because a hex escape would take the following "b" as another digit.
  EXPECT_EQ(quote_if_spaced("a\xC2\xA0" "b"), "\"a\xC2\xA0" "b\"");  // no-break space is white space
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD, written EF BF BD.
  EXPECT_EQ(paths_to_strings({"/a/b", std::string("/x\xFF")}), (std::vector<std::string>{"/a/b", "/x\xEF\xBF\xBD"}));
}

TEST(SupportRoutines, ListEditsKeepTheOrderOfWhatRemains) {
  std::vector<std::string> selected = {"A", "X", "B", "A", "C"};
  // "X" goes because it is not loaded, "D" is not added, and both "A" entries stay.
  keep_known_bible_ids(selected, {"A", "B", "C", "D"});
  EXPECT_EQ(selected, (std::vector<std::string>{"A", "B", "A", "C"}));
  remove_selected_bible(selected, "A");
  EXPECT_EQ(selected, (std::vector<std::string>{"B", "C"}));

  BibleList modules = {module("a"), module("b"), module("a")};
  remove_bible_module(modules, "a");
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0]->id, "b");

  std::vector<RoomNotice> notices = {{"fika", "Kaffe", {}}, {"hall", "Tyst", {}}, {"fika", "Bullar", {}}};
  remove_room_notices(notices, "fika");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].room, "hall");
}

TEST(SupportRoutines, FolderListings) {
  zx::testing::TempDataDir dir;
  dir.write("backup/sv-1917.json", "{}");
  dir.write("backup/notes.txt", "x");
  // Has the right ending and no separator, yet is left out for its "..".
  dir.write("backup/a..b.json", "{}");
  EXPECT_EQ(list_bible_backups(dir / "backup"), std::vector<std::string>{"sv-1917.json"});
  EXPECT_TRUE(list_bible_backups(dir / "missing").empty());
  for (auto name : {"x.json", "..json", "a/b.json", "a\\b.json", "x.jsonx"}) {
    SCOPED_TRACE(name);
    // Wrapped in string_view because comparing two char pointers would compare addresses.
    EXPECT_EQ(is_safe_backup_name(name), std::string_view(name) == "x.json");
  }
}

}  // namespace
}  // namespace zx::api
