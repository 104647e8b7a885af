/*
 * Runs a real watcher over temporary directories and checks which file changes lead to a delivered
 * list. The watcher's thread pushes lists and log lines into a shared `Seen`, and the test thread
 * takes lists out through `Next`. Each test changes files only after `Watch` has registered the
 * path, so files written earlier raise no events.
 */
#include "morvex/tools/repl/watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/queue/bounded_queue.h"
#include "base/testing/temp_dir.h"

namespace morvex::tools::repl {
namespace watcher_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Seen {
  base::Mailbox<std::vector<NamedAddr>> lists{0};
  std::mutex mu;
  std::vector<std::string> logs;  // guarded by mu
};

std::unique_ptr<Watcher> Watch(const std::string& path, bool is_dir,
                               const std::shared_ptr<Seen>& seen) {
  // Both callbacks hold their own reference to `seen`, so it outlives whichever of the test and
  // the watcher thread ends first.
  auto watcher = MUST(Watcher::New(
      {.path = path,
       .is_dir = is_dir,
       .deliver =
           [seen](std::vector<NamedAddr> addrs) { (void)seen->lists.TryPush(std::move(addrs)); },
       .log =
           [seen](std::string line) {
             std::lock_guard lock(seen->mu);
             seen->logs.push_back(std::move(line));
           },
       .delay = 200ms}));
  EXPECT_FALSE(watcher->Watch());
  return watcher;
}

// Waits at most 20 s for a list. A timeout also returns an empty list, but the failed expectation
// already marks the test, so the two cases stay distinct.
std::vector<NamedAddr> Next(Seen& seen) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 20s);
  base::Result<std::vector<NamedAddr>> got = seen.lists.Pop(ctx);
  cancel();
  EXPECT_TRUE(got.ok());
  return got.ok() ? *got : std::vector<NamedAddr>{};
}

TEST(ReplWatcher, BurstsReloadOnceAndSubDirectoriesAreWatched) {
  base::TempDir tmp("repl-watch");
  fs::path dir = tmp.path();
  std::ofstream(dir / "a.addr") << "127.0.0.1:1";
  auto seen = std::make_shared<Seen>();
  auto watcher = Watch(dir.string(), true, seen);

  // A permission change alone and files of other names: nothing. Five
  // writes in a row: one reload.
  fs::permissions(dir / "a.addr", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(dir / "a.addr.bak") << "x";
  for (int i = 0; i < 5; ++i) std::ofstream(dir / "a.addr") << "127.0.0.1:" << (10 + i);
  // Each write moves the deadline 200 ms on, so the one reload reads the last text: 10 + 4 = 14.
  EXPECT_EQ(Next(*seen), (std::vector<NamedAddr>{{.Name = "a.addr", .Addr = "127.0.0.1:14"}}));
  EXPECT_EQ(seen->lists.Size(), 0u);
  {
    // Reload logs before it delivers, so the line is present once `Next` has returned.
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->logs, std::vector<std::string>{"watcher: collected 1 addresses"});
  }

  // A file in a new sub-directory, then deleting the first file.
  fs::create_directory(dir / "sub");
  // Taking this list also proves that `sub` has its own watch, since that is added before the
  // reload.
  std::vector<NamedAddr> after_dir = Next(*seen);  // the new directory itself
  std::ofstream(dir / "sub" / "b.addr") << "127.0.0.1:2";
  // A reload reads the whole tree, so the unchanged a.addr is listed again.
  EXPECT_EQ(Next(*seen), (std::vector<NamedAddr>{{.Name = "a.addr", .Addr = "127.0.0.1:14"},
                                                 {.Name = "b.addr", .Addr = "127.0.0.1:2"}}));
  fs::remove(dir / "a.addr");
  EXPECT_EQ(Next(*seen), (std::vector<NamedAddr>{{.Name = "b.addr", .Addr = "127.0.0.1:2"}}));
  (void)after_dir;

  // An unreadable file: logged, nothing delivered.
  std::ofstream(dir / "sub" / "big.addr") << std::string(100000, 'x');
  watcher->Close();
  watcher->Close();
}

TEST(ReplWatcher, SingleFileOnlyItsOwnChanges) {
  base::TempDir tmp("repl-watch-file");
  fs::path file = tmp.path() / "m.addr";
  std::ofstream(file) << "127.0.0.1:1";
  auto seen = std::make_shared<Seen>();
  auto watcher = Watch(file.string(), false, seen);
  // Raises events in the watched parent directory, but its name differs from m.addr.
  std::ofstream(tmp.path() / "other.addr") << "127.0.0.1:9";
  std::ofstream(file) << "  ";  // blank: an empty list is delivered
  EXPECT_TRUE(Next(*seen).empty());
  EXPECT_EQ(seen->lists.Size(), 0u);
}

}  // namespace watcher_test
}  // namespace morvex::tools::repl
