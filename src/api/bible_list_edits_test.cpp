/*
 * Checks that the list edits drop each match and keep the rest in order, and which names a backup
 * folder yields.
 */
#include "api/bible_list_edits.h"

#include <gtest/gtest.h>

#include "bibles/module.h"
#include "core/testing/temp_data_dir.h"

namespace zx::api {
namespace {

std::shared_ptr<const bibles::BibleModule> module(std::string id) {
  auto m = std::make_shared<bibles::BibleModule>();
  m->id = std::move(id);
  return m;
}

TEST(BibleListEdits, KeepTheOrderOfWhatRemains) {
  // "A" stands twice to show that known duplicates are kept and that removing an id takes every
  // copy.
  std::vector<std::string> selected = {"A", "X", "B", "A", "C"};
  keep_known_bible_ids(selected, {"A", "B", "C", "D"});
  EXPECT_EQ(selected, (std::vector<std::string>{"A", "B", "A", "C"}));
  remove_selected_bible(selected, "A");
  EXPECT_EQ(selected, (std::vector<std::string>{"B", "C"}));

  BibleList modules = {module("a"), module("b"), module("a")};
  remove_bible_module(modules, "a");
  // modules[0] is read next, so a wrong size has to end the test here.
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0]->id, "b");
}

TEST(BibleListEdits, BackupFolderNames) {
  zx::testing::TempDataDir dir;
  dir.write("backup/sv-1917.json", "{}");
  dir.write("backup/notes.txt", "x");
  dir.write("backup/a..b.json", "{}");
  EXPECT_EQ(list_bible_backups(dir / "backup"), std::vector<std::string>{"sv-1917.json"});
  EXPECT_TRUE(list_bible_backups(dir / "missing").empty());
  // "..json" has the right ending and no separator, so only the ".." rule refuses it; "x.jsonx"
  // fails on its ending.
  for (auto name : {"x.json", "..json", "a/b.json", "a\\b.json", "x.jsonx"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_safe_backup_name(name), std::string_view(name) == "x.json");
  }
}

}  // namespace
}  // namespace zx::api
