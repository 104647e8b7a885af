// Objects whose machine runs handlers on them go only once those handlers
// have returned, however late the last owner lets go.
#include "morvex/pkg/rpc/internal/until_disposed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "morvex/pkg/machine/machine.h"

namespace morvex::rpc {
namespace until_disposed_test {

using namespace std::chrono_literals;
constexpr auto kWait = 30s;  // only reached when something is broken

// A handler record that holds its machine's queue in AState until released,
// and tells when it is deleted.
struct Record {
  std::shared_ptr<machine::Machine> mach;
  base::Signal entered;
  base::Signal release;
  base::Signal* deleted = nullptr;
  ~Record() { deleted->Close(); }
  void AState(machine::Event*) {
    entered.Close();
    release.Wait();
  }
  LARIMO_METHODS(Record, LARIMO_METHOD(AState))
};

TEST(OwnUntilDisposed, TheLastOwnerLettingGoDeletesOnlyOnceHandlersReturned) {
  struct Case {
    const char* name;
    bool with_machine;
    bool handler_running;
  };
  for (const Case& c : {Case{"no machine", false, false}, Case{"idle machine", true, false},
                        Case{"handler running", true, true}}) {
    SCOPED_TRACE(c.name);
    base::Signal deleted;
    std::shared_ptr<Record> record = internal::OwnUntilDisposed(new Record());
    record->deleted = &deleted;
    std::thread adding;
    if (c.with_machine) {
      record->mach =
          machine::Machine::New(base::Background(), machine::Schema{{"A", {}}, {"B", {}}});
      record->mach->HandlerTimeout = kWait;
      record->mach->DisposeTimeout = 1ms;  // disposal ends while AState runs
      ASSERT_TRUE(record->mach->HandlersBind(record.get()).ok());
    }
    if (c.handler_running) {
      adding = std::thread([mach = record->mach] { (void)mach->Add1("A"); });
      ASSERT_TRUE(record->entered.WaitFor(kWait));
    }
    std::shared_ptr<machine::Machine> mach = record->mach;
    base::Signal release = record->release;
    record.reset();
    if (c.handler_running) {
      ASSERT_TRUE(mach->WhenDisposed().WaitFor(kWait));
      EXPECT_FALSE(deleted.IsClosed());  // AState still runs on it
      release.Close();
    }
    EXPECT_TRUE(deleted.WaitFor(kWait));
    if (adding.joinable()) adding.join();
  }
}

}  // namespace until_disposed_test
}  // namespace morvex::rpc
