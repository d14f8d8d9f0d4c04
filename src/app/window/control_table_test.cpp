#include "app/window/control_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace zx::window {
namespace {

TEST(ControlTable, HoldsEveryControlOnceExceptTheFiveSharedIds) {
  const auto table = control_table();
  ASSERT_EQ(table.size(), 186u);
  std::map<int, int> seen;
  for (const auto& record : table) {
    ++seen[record.id];
    EXPECT_NE(record.kind, ControlKind::End);
    EXPECT_TRUE(record.tab < kTabCount || record.tab == kEveryTab) << record.id;
  }
  for (const auto& [id, count] : seen) EXPECT_EQ(count, (id >= 180 && id <= 184) ? 2 : 1) << id;
}

TEST(ControlTable, TabsStandTogetherInOrder) {
  int last = -1;
  for (const auto& record : control_table()) {
    const int tab = record.tab == kEveryTab ? -1 : record.tab;
    EXPECT_GE(tab, last) << record.id;
    last = tab;
  }
  std::map<int, int> per_tab;
  for (const auto& record : control_table()) ++per_tab[record.tab];
  const std::map<int, int> expected{{kEveryTab, 3}, {0, 39}, {1, 21}, {2, 20}, {3, 13}, {4, 17}, {5, 15},
                                    {6, 9},         {7, 3},  {8, 18}, {9, 8},  {10, 16}, {11, 4}};
  EXPECT_EQ(per_tab, expected);
}

TEST(ControlTable, LookupsFindTheFirstRecord) {
  struct Case {
    int id;
    std::string_view label;
    std::uint8_t tab;
    ControlKind kind;
  };
  for (const auto& c : {Case{180, "DeckLink Mini Recorder", 4, ControlKind::Edit},
                        Case{181, "DeckLink Mini Monitor", 4, ControlKind::Edit}, Case{182, "X-USB", 4, ControlKind::Edit},
                        Case{183, "Koppla DeckLink", 4, ControlKind::Button}, Case{184, "Demo", 3, ControlKind::Button},
                        Case{2, "zintrax", kEveryTab, ControlKind::Label},
                        Case{197, "Öppna reporting.ccli.com", 9, ControlKind::Button},
                        Case{97, "", 3, ControlKind::Trackbar}}) {
    const auto* record = find_control_record(c.id);
    ASSERT_NE(record, nullptr) << c.id;
    EXPECT_EQ(record->label, c.label);
    EXPECT_EQ(record->tab, c.tab);
    EXPECT_EQ(record->kind, c.kind);
  }
  EXPECT_EQ(find_control_record(77), nullptr);
  EXPECT_EQ(tab_names()[8], "Översättning");
}

}  // namespace
}  // namespace zx::window
