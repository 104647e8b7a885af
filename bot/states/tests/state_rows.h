#pragma once
// One row of a schema table for the schema tests: a state's flags and
// relations as the table gives them, and the check against a schema.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"

namespace bot::states::testing {

struct StateRow {
  const char* state;
  const char* flags;  // "", "Auto" or "Multi"
  morvex::machine::S require, add, remove, after;
  std::vector<std::string> tags;
};

inline morvex::machine::S Or(const std::optional<morvex::machine::S>& list) {
  return list.value_or(morvex::machine::S{});
}

inline void ExpectState(const morvex::machine::Schema& schema, const StateRow& row) {
  SCOPED_TRACE(row.state);
  auto found = schema.find(row.state);
  ASSERT_NE(found, schema.end());
  const morvex::machine::State& state = found->second;
  EXPECT_EQ(state.auto_, std::string(row.flags) == "Auto");
  EXPECT_EQ(state.multi, std::string(row.flags) == "Multi");
  EXPECT_EQ(Or(state.require), row.require);
  EXPECT_EQ(Or(state.add), row.add);
  EXPECT_EQ(Or(state.remove), row.remove);
  EXPECT_EQ(Or(state.after), row.after);
  EXPECT_EQ(state.tags.value_or(std::vector<std::string>{}), row.tags);
}

}  // namespace bot::states::testing
