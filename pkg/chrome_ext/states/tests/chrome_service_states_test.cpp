/*
 * Holds the tab service's start-up values against literal tables: the order of the names, the
 * group indexes, the schema's flags and relations, and the JSON text of the window and tab
 * records. The tests only read the shared values, so they can run in any order. Since the names'
 * order is a format, an appended state means a longer table here, not a rearranged one.
 */
#include "pkg/chrome_ext/states/chrome_service_states.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/codec.h"

namespace pkg::chrome_ext::states {
namespace chrome_service_states_test {

using morvex::machine::S;

TEST(ChromeServiceStates, NamesAreTheTenInWireOrder) {
  const S want{"Exception",   "ErrOnClient", "TabsList",    "TabPin",      "TabMove",
               "WindowsList", "WindowNew",   "WindowClose", "WindowFocus", "Heartbeat"};
  EXPECT_EQ(ChromeServiceStates.Names(), want);
  // Equal sizes together with the lookup of each wanted name show that the schema holds these
  // names and no others.
  EXPECT_EQ(ChromeServiceSchema.size(), want.size());
  for (const std::string& name : want) EXPECT_TRUE(ChromeServiceSchema.contains(name)) << name;
  EXPECT_EQ(ChromeServiceStates.WindowFocus, "WindowFocus");
  EXPECT_EQ(ChromeServiceStates.ErrOnClient, "ErrOnClient");
}

TEST(ChromeServiceStates, GroupsHaveAnEmptySelf) {
  auto [groups, order] = ChromeServiceStates.StateGroups();
  EXPECT_EQ(order, (std::vector<std::string>{"self", "StateSourceStatesDef", "StateFields"}));
  EXPECT_TRUE(groups["self"].empty());
  // The numbers are positions in Names(): 1 is ErrOnClient and 2 to 9 run from TabsList to
  // Heartbeat. Position 0, Exception, is in none of the three groups.
  EXPECT_EQ(groups["StateSourceStatesDef"], std::vector<int>{1});
  EXPECT_EQ(groups["StateFields"], (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(ChromeServiceGroups.Tabs, (S{"TabsList", "TabPin", "TabMove"}));
  EXPECT_EQ(ChromeServiceGroups.Windows,
            (S{"WindowsList", "WindowNew", "WindowClose", "WindowFocus"}));
}

TEST(ChromeServiceStates, SchemaFlagsAndRelations) {
  struct Row {
    const char* state;
    bool multi;
    S require;
  };
  // The first two rows come from the merged StateSourceSchema; the other eight are the ones
  // MakeChromeServiceSchema lists itself.
  for (const Row& row :
       {Row{"Exception", true, {}}, Row{"ErrOnClient", false, {"Exception"}},
        Row{"TabsList", true, {}}, Row{"TabPin", false, {}}, Row{"TabMove", false, {}},
        Row{"WindowsList", true, {}}, Row{"WindowNew", false, {}}, Row{"WindowClose", false, {}},
        Row{"WindowFocus", false, {}}, Row{"Heartbeat", true, {}}}) {
    SCOPED_TRACE(row.state);
    const morvex::machine::State& state = ChromeServiceSchema.at(row.state);
    EXPECT_EQ(state.multi, row.multi);
    EXPECT_FALSE(state.auto_);
    // value_or lets a relation that was not set and one set to an empty list both match an empty
    // row.
    EXPECT_EQ(state.require.value_or(S{}), row.require);
    EXPECT_EQ(state.add.value_or(S{}), S{});
    EXPECT_EQ(state.remove.value_or(S{}), S{});
    EXPECT_EQ(state.after.value_or(S{}), S{});
    EXPECT_TRUE(state.tags.value_or(std::vector<std::string>{}).empty());
  }
}

TEST(ChromeServiceStates, WindowJsonKeysAndNullTabs) {
  struct Case {
    WindowInfo window;
    std::string json;
  };
  TabInfo tab{.ID = 3,
              .Index = 1,
              .Pinned = true,
              .Active = false,
              .URL = "about:blank#ulvane-gen",
              .Title = "t",
              .WindowID = 2};
  for (
      const Case& c : std::initializer_list<Case>{
          {WindowInfo{.ID = 2, .Focused = true, .Type = "normal", .State = "normal"},
           R"({"id":2,"focused":true,"incognito":false,"type":"normal","state":"normal","tabs":null})"},
          {WindowInfo{.ID = 9, .Incognito = true, .Tabs = std::vector<TabInfo>{tab}},
           R"({"id":9,"focused":false,"incognito":true,"type":"","state":"","tabs":[{"id":3,"index":1,"pinned":true,"active":false,"url":"about:blank#ulvane-gen","title":"t","windowId":2}]})"},
          {WindowInfo{.ID = 1, .Tabs = std::vector<TabInfo>{}},
           R"({"id":1,"focused":false,"incognito":false,"type":"","state":"","tabs":[]})"}}) {
    SCOPED_TRACE(c.json);
    // Comparing text rather than parsed JSON fixes the order of the keys and shows that false and
    // empty members are written out.
    EXPECT_EQ(*base::EncodeJson(c.window), c.json);
    WindowInfo back;
    ASSERT_TRUE(base::DecodeJson(c.json, &back).ok());
    // Absent tabs (null) and an empty list ([]) must stay apart on the way back, as the optional's
    // equality tells them apart.
    EXPECT_EQ(back, c.window);
  }
}

}  // namespace chrome_service_states_test
}  // namespace pkg::chrome_ext::states
