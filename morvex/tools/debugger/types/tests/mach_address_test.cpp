/*
 * Pins the exact text of machine addresses, the fields that Clone carries over and the reduction
 * of group labels. The address forms run through one table that checks the short and the full text
 * of each case side by side.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "morvex/tools/debugger/types/types.h"

namespace morvex::tools::debugger::types {
namespace {

TEST(MachAddress, TextForms) {
  using namespace std::chrono;
  // A fixed day keeps the expected text independent of the clock; one hour and 500 ms on top of it
  // must print as "01:00:00.5".
  sys_days day = sys_days{year{2026} / 12 / 19};
  struct Case {
    MachAddress at;
    std::string_view base, full;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{}, "", ""},
           {{.MachId = "m"}, "", ""},
           {{.MachId = "m1",
           .TxId = "tx9",
           .Step = 3,
           .MachTime = 5,
           .QueueTick = 7,
           .State = "Ready"},
            "mach://m1/tx9/3",
            "mach://m1/tx9/3?q=7&state=Ready&t=5"},
           {{.MachId = "m", .TxId = "t1", .Group = "my-group:x", .State = "S"},
            "mach://m/t1",
            "mach://m/t1?group=mygroup&state=S"},
           {{.MachId = "m", .MachTime = 1234567},
            "mach://m/?t=1234567",
            "mach://m/?t=1234567?t=1234567"},
           {{.MachId = "m", .QueueTick = 4}, "mach://m/?q=4", "mach://m/?q=4?q=4"},
           {{.MachId = "m", .HumanTime = day + hours(1) + milliseconds(500)},
            "mach://m/?ht=2026-12-19 01:00:00.5 +0000 UTC",
            "mach://m/?ht=2026-12-19 01:00:00.5 +0000 UTC?ht=2026-12-19 01:00:00.5 +0000 UTC"},
           {{.MachId = "m1", .State = "Ready", .IsCtx = true, .StateTick = 5},
            "ctx://m1/Ready/5",
            "ctx://m1/Ready/5"}}) {
    // Names the failing row by its expected short form; the first two rows share an empty one.
    SCOPED_TRACE(c.base);
    EXPECT_EQ(c.at.StringBase(), c.base);
    EXPECT_EQ(c.at.String(), c.full);
  }
}

// Sets each field to something other than its default, so the comparison notices both a field that
// Clone loses and one that it should have left out. The current time serves for HumanTime because
// its value never reaches the expected side.
TEST(MachAddress, CloneKeepsThePlaceOnly) {
  MachAddress at{.MachId = "m",
                 .TxId = "t",
                 .Step = 2,
                 .MachTime = 3,
                 .QueueTick = 4,
                 .HumanTime = std::chrono::system_clock::now(),
                 .Group = "g",
                 .State = "S",
                 .IsCtx = true,
                 .StateTick = 9};
  EXPECT_EQ(
      at.Clone(),
      (MachAddress{
          .MachId = "m", .TxId = "t", .Step = 2, .MachTime = 3, .IsCtx = true, .StateTick = 9}));
}

// The first case needs the cut at the colon and the removal of the blank and the dash; the last
// shows that a label made only of the suffix ends up empty.
TEST(NormalizeGroupName, Forms) {
  EXPECT_EQ(NormalizeGroupName("My Group-1:rest"), "MyGroup1");
  EXPECT_EQ(NormalizeGroupName("DebuggerStatesDef"), "Debugger");
  EXPECT_EQ(NormalizeGroupName("StatesDef"), "");
}

}  // namespace
}  // namespace morvex::tools::debugger::types
