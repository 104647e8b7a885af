#pragma once
// Tests' check of a handler record's kQuickHandlers: a listed name that is
// none of the record's methods (a typo, a renamed handler) makes nothing
// quick, and the machine goes on handing that handler over unnoticed.
//
//   EXPECT_EQ(morvex::machine::testing::UnknownQuickHandlers<Chat>(), std::vector<std::string>{});
#include <string>
#include <string_view>
#include <vector>

#include "base/record/record.h"

namespace morvex::machine::testing {

// The names H lists as quick that are none of its methods (inherited ones
// included), in the list's order.
template <typename H>
std::vector<std::string> UnknownQuickHandlers() {
  std::vector<std::string> unknown;
  for (std::string_view quick : H::kQuickHandlers) {
    bool found = false;
    base::ForEachMethod<H>([&](std::string_view name, auto) { found = found || name == quick; });
    if (!found) unknown.emplace_back(quick);
  }
  return unknown;
}

}  // namespace morvex::machine::testing
