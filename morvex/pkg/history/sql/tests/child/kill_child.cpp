// Records transitions into an SQL history until it is killed: the peer of
// the test that kills a writer mid-write. Usage: history_kill_child DB_NAME
#include <chrono>
#include <cstdio>
#include <thread>

#include "morvex/pkg/history/sql/memory.h"
#include "morvex/pkg/machine/machine.h"

int main(int argc, char** argv) {
  using namespace morvex;
  if (argc != 2) return 2;
  base::Context ctx = base::Background();
  machine::Schema schema{{"Exception", {.multi = true}}, {"A", {}}, {"B", {}}};
  auto mach = MUST(machine::Machine::NewCommon(ctx, "child", schema, {"Exception", "A", "B"}));
  auto db = history::sql::NewDb(argv[1], false);
  if (!db.ok()) {
    std::printf("ERR %s\n", db.error().Message().c_str());
    return 1;
  }
  history::sql::Config cfg{
      {.TrackedStates = {"A", "B"}, .StoreTransitions = true, .MaxRecords = 1'000'000}, 10};
  auto hist = history::sql::NewMemory(ctx, *db, mach, cfg, [](const base::Error& err) {
    std::printf("ERR %s\n", err.Message().c_str());
    std::fflush(stdout);
  });
  if (!hist.ok()) {
    std::printf("ERR %s\n", hist.error().Message().c_str());
    return 1;
  }
  std::printf("recording\n");
  std::fflush(stdout);
  for (uint64_t i = 0;; ++i) {
    mach->Toggle1("A");
    if (i % 3 == 0) mach->Toggle1("B");
    // Let the writer keep up.
    if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
