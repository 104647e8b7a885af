#pragma once
// Checkpoints a WAL database from a task of its own, on a second connection,
// so that a commit never waits for a checkpoint's disk syncs. The writing
// connection installs OnCommit as its WAL hook in place of SQLite's automatic
// checkpoint; the hook wakes the task once the log holds
// kCheckpointWalFrames frames, and the task rests kCheckpointPause after each
// checkpoint. A writer that outruns the task checkpoints in its own commit
// once the log reaches kMaxWalFrames, as SQLite's own hook would at the lower
// mark; that try gives way to a checkpoint of the task under way, so past
// kHardWalFrames the writer waits for the task's checkpoint to end before
// its own, and the log stays bounded however long the task's syncs take.
//
// Lock order: the writing connection's lock (held while OnCommit runs), then
// checkpoint_mu_, then mu_. Only checkpoint_mu_ is held while a checkpoint
// runs on the task's connection.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/errors/result.h"
#include "base/task/task.h"

namespace base::sqlite_internal {

// SQLite's own automatic checkpoint mark, in frames (pages) of the log.
inline constexpr int kCheckpointWalFrames = 1000;
// Where the writer stops waiting for the task: 40 MB of log at 4 KB pages.
inline constexpr int kMaxWalFrames = 10 * kCheckpointWalFrames;
// Where the writer waits for the task's checkpoint under way, if any, so as
// to checkpoint itself.
inline constexpr int kHardWalFrames = 2 * kMaxWalFrames;
// The task's rest after each checkpoint. Under steady commits the log seldom
// starts over (that needs a checkpoint to reach its end between two
// commits), so every commit past the mark asks again; each checkpoint syncs
// the log to disk and walks its index, and without the rest a writer that
// never pauses would have that done after nearly every commit. A writer at
// 60 frames a millisecond adds about 600 frames meanwhile, well below
// kMaxWalFrames; the last commits before a pause are copied by the
// checkpoint they asked for, after the rest.
inline constexpr std::chrono::milliseconds kCheckpointPause{10};

class Checkpointer {
 public:
  // Opens the second connection to `path` and starts the task;
  // `on_checkpoint` (may be empty) runs on the task after each checkpoint.
  static Result<std::unique_ptr<Checkpointer>> Start(const std::string& path,
                                                     std::function<void()> on_checkpoint);
  // Stops the task (a checkpoint under way ends first) and closes its
  // connection.
  ~Checkpointer();

  // The writing connection's WAL hook; `self` is the Checkpointer.
  static int OnCommit(void* self, sqlite3* db, const char* schema, int frames);

 private:
  Checkpointer(sqlite3* db, std::function<void()> on_checkpoint);
  void Run();
  void Wake();

  sqlite3* db_;  // the task's own connection; used by the task only
  const std::function<void()> on_checkpoint_;
  // Held by the task while it checkpoints, and by a writer past
  // kHardWalFrames while it does.
  std::mutex checkpoint_mu_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool pending_ = false;  // guarded by mu_: a commit asked for a checkpoint
  // Guarded by mu_: the task waits for a request (not checkpointing, not
  // resting), so a request must wake it.
  bool idle_ = false;
  bool stop_ = false;  // guarded by mu_
  Task task_;
};

}  // namespace base::sqlite_internal
