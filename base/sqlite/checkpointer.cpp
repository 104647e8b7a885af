#include "base/format/format.h"
#include "base/sqlite/checkpointer_internal.h"
#include "base/sqlite/sqlite.h"

namespace base::sqlite_internal {

Result<std::unique_ptr<Checkpointer>> Checkpointer::Start(const std::string& path,
                                                          std::function<void()> on_checkpoint) {
  sqlite3* db = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    Error err = Errorf("%w: open %s for checkpoints: %s (%d)", ErrSqlite, path,
                       db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code), code);
    sqlite3_close_v2(db);
    return err;
  }
  std::unique_ptr<Checkpointer> checkpointer(new Checkpointer(db, std::move(on_checkpoint)));
  Checkpointer* self = checkpointer.get();
  self->task_ = StartTask("sqlite-checkpoint", [self] { self->Run(); });
  return checkpointer;
}

Checkpointer::Checkpointer(sqlite3* db, std::function<void()> on_checkpoint)
    : db_(db), on_checkpoint_(std::move(on_checkpoint)) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  task_.Join();
  sqlite3_close_v2(db_);
}

int Checkpointer::OnCommit(void* self, sqlite3* db, const char* schema, int frames) {
  if (frames >= kHardWalFrames) {
    // A checkpoint of the task holds the log back from starting over, and
    // the tries below give way to it; a slow disk makes it long.
    std::lock_guard lock(static_cast<Checkpointer*>(self)->checkpoint_mu_);
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (frames >= kMaxWalFrames) {
    // Errors are left to the next commit's try, as SQLite's own hook does.
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (frames >= kCheckpointWalFrames) {
    static_cast<Checkpointer*>(self)->Wake();
  }
  return SQLITE_OK;
}

void Checkpointer::Wake() {
  bool idle = false;
  {
    std::lock_guard lock(mu_);
    pending_ = true;
    idle = idle_;
    idle_ = false;
  }
  // A task checkpointing or resting finds the request when it next looks;
  // waking it would cost a thread switch per commit for nothing.
  if (idle) wake_.notify_one();
}

void Checkpointer::Run() {
  std::unique_lock lock(mu_);
  while (true) {
    while (!pending_ && !stop_) {
      idle_ = true;
      wake_.wait(lock);
    }
    idle_ = false;
    if (stop_) return;
    pending_ = false;
    lock.unlock();
    // A connection finds the log only when it reads the database; until
    // then a checkpoint does nothing. PASSIVE never waits for readers or
    // writers: it copies what it can and a later wake-up copies the rest.
    // A busy answer (another connection checkpointing) is not an error here.
    {
      std::lock_guard checkpointing(checkpoint_mu_);
      sqlite3_exec(db_, "PRAGMA schema_version", nullptr, nullptr, nullptr);
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    if (on_checkpoint_) on_checkpoint_();
    lock.lock();
    // Commits during the checkpoint and the rest ask again; the next
    // checkpoint starts after the rest.
    wake_.wait_for(lock, kCheckpointPause, [this] { return stop_; });
  }
}

}  // namespace base::sqlite_internal
