#include "base/sync/shared_cell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/signal/signal.h"

namespace base {
namespace {

// A value whose destructor checks that the cell it was held by is free:
// another thread loads the cell, and the destructor waits for that load.
// Run under the cell's lock, the load could only finish after the
// destructor had returned, so the reader is joined by the test afterwards.
struct Probe {
  SharedCell<Probe>* cell = nullptr;
  bool* cell_was_free = nullptr;
  std::thread* reader = nullptr;

  ~Probe() {
    if (cell == nullptr) return;
    Signal loaded;
    *reader = std::thread([cell = cell, loaded] {
      (void)cell->load();
      loaded.Close();
    });
    *cell_was_free = loaded.WaitFor(std::chrono::seconds(2));
  }
};

// Whichever operation lets go of the last reference to a value, its
// destructor runs after the cell's lock is released, so it may use the cell.
TEST(SharedCell, AValueLetGoLastIsDestroyedOutsideTheLock) {
  struct Case {
    const char* name;
    // Drops the cell's hold on `old`, or the caller's, and makes `old`'s
    // holder here the last one: `old` is destroyed inside.
    std::function<void(SharedCell<Probe>& cell, std::shared_ptr<Probe> old)> drop;
  };
  const Case cases[] = {
      {"store over it",
       [](SharedCell<Probe>& cell, std::shared_ptr<Probe> old) {
         old.reset();
         cell.store(std::make_shared<Probe>());
       }},
      {"a compare-and-swap that replaces it",
       [](SharedCell<Probe>& cell, std::shared_ptr<Probe> old) {
         std::shared_ptr<Probe> expected = cell.load();
         old.reset();
         EXPECT_TRUE(cell.compare_exchange_strong(expected, std::make_shared<Probe>()));
         expected.reset();
       }},
      {"a failed compare-and-swap whose expected value was its last holder",
       [](SharedCell<Probe>& cell, std::shared_ptr<Probe> old) {
         cell.store(std::make_shared<Probe>());  // `old` now held here only
         std::shared_ptr<Probe> expected = std::move(old);
         EXPECT_FALSE(cell.compare_exchange_strong(expected, std::make_shared<Probe>()));
         EXPECT_EQ(expected, cell.load());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedCell<Probe> cell;
    bool cell_was_free = false;
    std::thread reader;
    auto old = std::make_shared<Probe>();
    old->cell = &cell;
    old->cell_was_free = &cell_was_free;
    old->reader = &reader;
    cell.store(old);
    c.drop(cell, std::move(old));
    EXPECT_TRUE(cell_was_free);
    ASSERT_TRUE(reader.joinable());  // the value was destroyed
    reader.join();
  }
}

}  // namespace
}  // namespace base
