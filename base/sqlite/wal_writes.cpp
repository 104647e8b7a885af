#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite/wal_writes_internal.h"

namespace base::sqlite_internal {

namespace wal_writes_detail {

constexpr char kName[] = "larimo-wal-writes";
// A log starts with a header of its own; each frame with one of these.
constexpr sqlite3_int64 kLogHeaderBytes = 32;
constexpr int kFrameHeaderBytes = 24;

// The writes held for one log. Lock: `mu` guards every field and every
// call on `real`; the registry's lock is never taken while `mu` is held.
struct HeldLog {
  std::mutex mu;
  sqlite3_file* real = nullptr;
  std::string bytes;
  sqlite3_int64 at = 0;           // file offset of bytes[0]
  bool listed = false;            // in the registry's pending list
  bool commit_page_next = false;  // the last write was a commit frame's header

  // Caller holds `mu`. Bytes the file refused stay held: the log's next
  // call writes them again, and fails as the write did while they cannot
  // be written, so no frame goes missing from under a later commit.
  int Flush() {
    if (bytes.empty()) return SQLITE_OK;
    int rc = real->pMethods->xWrite(real, bytes.data(), static_cast<int>(bytes.size()), at);
    if (rc == SQLITE_OK) bytes.clear();
    return rc;
  }
};

// Logs that may hold bytes, for the shared-memory barrier: whatever path
// led to a commit, its frames are in the file before the index publishes
// them. Never destroyed, so connections closing at exit still find it.
struct Registry {
  std::mutex mu;
  std::vector<std::shared_ptr<HeldLog>> pending;  // guarded by mu
};
Registry& Pending() {
  static Registry* registry = new Registry;
  return *registry;
}

// What SQLite allocates for each open file: this, then the wrapped layer's
// file at kRealOffset.
struct File {
  sqlite3_file base;  // base.pMethods points at `methods`
  sqlite3_io_methods methods;
  sqlite3_file* real;
  std::shared_ptr<HeldLog>* log;  // WAL logs only; owned
};
constexpr size_t kRealOffset = (sizeof(File) + 7) & ~size_t{7};

File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Of(file)->real; }
sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

void FlushPending() {
  std::vector<std::shared_ptr<HeldLog>> logs;
  {
    std::lock_guard lock(Pending().mu);
    logs.swap(Pending().pending);
  }
  for (const std::shared_ptr<HeldLog>& log : logs) {
    std::lock_guard lock(log->mu);
    log->listed = false;
    // The barrier cannot fail. Bytes held here belong to a transaction
    // not yet committed (a commit's are written with its last page); a
    // write the file refuses keeps them for the log's next call, which
    // writes them again or returns the failure to that transaction.
    if (log->real != nullptr) (void)log->Flush();
  }
}

// Runs `call` on the wrapped file with the log's writes flushed first.
template <typename Call>
int Flushed(sqlite3_file* file, Call call) {
  File* f = Of(file);
  if (f->log == nullptr) return call(f->real);
  HeldLog& log = **f->log;
  std::lock_guard lock(log.mu);
  log.commit_page_next = false;
  if (int rc = log.Flush(); rc != SQLITE_OK) return rc;
  return call(f->real);
}

int Close(sqlite3_file* file) {
  File* f = Of(file);
  if (f->log == nullptr) return f->real->pMethods->xClose(f->real);
  int rc = SQLITE_OK;
  {
    HeldLog& log = **f->log;
    std::lock_guard lock(log.mu);
    int flushed = log.Flush();
    rc = f->real->pMethods->xClose(f->real);
    if (flushed != SQLITE_OK) rc = flushed;
    // The registry may still list the log; with no file it holds nothing
    // (bytes a failed write left belong to a transaction never committed).
    log.bytes.clear();
    log.real = nullptr;
  }
  delete f->log;
  f->log = nullptr;
  return rc;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return Flushed(
      file, [&](sqlite3_file* real) { return real->pMethods->xRead(real, out, amount, offset); });
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (f->log == nullptr) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  std::shared_ptr<HeldLog> held = *f->log;
  bool list = false;
  int rc = SQLITE_OK;
  {
    std::lock_guard lock(held->mu);
    bool commit_page = std::exchange(held->commit_page_next, false);
    size_t size = static_cast<size_t>(amount);
    bool follows = held->at + static_cast<sqlite3_int64>(held->bytes.size()) == offset;
    if (!held->bytes.empty() && (!follows || held->bytes.size() + size > kMaxHeldWalBytes)) {
      rc = held->Flush();
      if (rc != SQLITE_OK) return rc;
    }
    if (size > kMaxHeldWalBytes)
      return held->real->pMethods->xWrite(held->real, data, amount, offset);
    if (held->bytes.empty()) held->at = offset;
    held->bytes.append(static_cast<const char*>(data), size);
    if (amount == kFrameHeaderBytes && offset >= kLogHeaderBytes) {
      // A frame's second word is the database's size after a commit, 0 in
      // the other frames.
      const unsigned char* header = static_cast<const unsigned char*>(data);
      held->commit_page_next = (header[4] | header[5] | header[6] | header[7]) != 0;
    }
    if (commit_page) {
      // A commit the file refused has failed and is rolled back: its
      // bytes are dropped, never written later as a whole transaction
      // that recovery would take for committed.
      rc = held->Flush();
      if (rc != SQLITE_OK) held->bytes.clear();
      return rc;
    }
    list = !held->listed;
    held->listed = true;
  }
  if (list) {
    std::lock_guard lock(Pending().mu);
    Pending().pending.push_back(std::move(held));
  }
  return rc;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return Flushed(file, [&](sqlite3_file* real) { return real->pMethods->xTruncate(real, size); });
}

int Sync(sqlite3_file* file, int flags) {
  return Flushed(file, [&](sqlite3_file* real) { return real->pMethods->xSync(real, flags); });
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Flushed(file, [&](sqlite3_file* real) { return real->pMethods->xFileSize(real, size); });
}

int Lock(sqlite3_file* file, int level) {
  return Flushed(file, [&](sqlite3_file* real) { return real->pMethods->xLock(real, level); });
}

int Unlock(sqlite3_file* file, int level) {
  return Flushed(file, [&](sqlite3_file* real) { return real->pMethods->xUnlock(real, level); });
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  return Flushed(file,
                 [&](sqlite3_file* real) { return real->pMethods->xCheckReservedLock(real, out); });
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  return Flushed(file,
                 [&](sqlite3_file* real) { return real->pMethods->xFileControl(real, op, arg); });
}

int SectorSize(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xSectorSize(real);
}

int DeviceCharacteristics(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xDeviceCharacteristics(real);
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xShmMap(real, region, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xShmLock(real, offset, count, flags);
}

void ShmBarrier(sqlite3_file* file) {
  FlushPending();
  sqlite3_file* real = Real(file);
  real->pMethods->xShmBarrier(real);
}

int ShmUnmap(sqlite3_file* file, int delete_flag) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xShmUnmap(real, delete_flag);
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xFetch(real, offset, amount, out);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xUnfetch(real, offset, page);
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  File* f = Of(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  f->log = nullptr;
  sqlite3_vfs* real_vfs = RealVfs(vfs);
  int rc = real_vfs->xOpen(real_vfs, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK || f->real->pMethods == nullptr) return rc;
  const sqlite3_io_methods& real = *f->real->pMethods;
  // The wrapped file's version: the shared-memory calls (version 2) and
  // the fetch calls (version 3) exist only where it has them.
  f->methods = sqlite3_io_methods{};
  f->methods.iVersion = real.iVersion;
  f->methods.xClose = Close;
  f->methods.xRead = Read;
  f->methods.xWrite = Write;
  f->methods.xTruncate = Truncate;
  f->methods.xSync = Sync;
  f->methods.xFileSize = FileSize;
  f->methods.xLock = Lock;
  f->methods.xUnlock = Unlock;
  f->methods.xCheckReservedLock = CheckReservedLock;
  f->methods.xFileControl = FileControl;
  f->methods.xSectorSize = SectorSize;
  f->methods.xDeviceCharacteristics = DeviceCharacteristics;
  if (real.iVersion >= 2) {
    f->methods.xShmMap = ShmMap;
    f->methods.xShmLock = ShmLock;
    f->methods.xShmBarrier = ShmBarrier;
    f->methods.xShmUnmap = ShmUnmap;
  }
  if (real.iVersion >= 3) {
    f->methods.xFetch = Fetch;
    f->methods.xUnfetch = Unfetch;
  }
  if ((flags & SQLITE_OPEN_WAL) != 0) {
    auto log = std::make_shared<HeldLog>();
    log->real = f->real;
    f->log = new std::shared_ptr<HeldLog>(std::move(log));
  }
  f->base.pMethods = &f->methods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return RealVfs(vfs)->xDelete(RealVfs(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return RealVfs(vfs)->xAccess(RealVfs(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return RealVfs(vfs)->xFullPathname(RealVfs(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return RealVfs(vfs)->xDlOpen(RealVfs(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
  RealVfs(vfs)->xDlError(RealVfs(vfs), size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return RealVfs(vfs)->xDlSym(RealVfs(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { RealVfs(vfs)->xDlClose(RealVfs(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return RealVfs(vfs)->xRandomness(RealVfs(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
  return RealVfs(vfs)->xSleep(RealVfs(vfs), microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  return RealVfs(vfs)->xCurrentTime(RealVfs(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return RealVfs(vfs)->xGetLastError(RealVfs(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return RealVfs(vfs)->xCurrentTimeInt64(RealVfs(vfs), out);
}

sqlite3_vfs* Register() {
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr) return nullptr;
  auto* vfs = new sqlite3_vfs{};
  // Version 2 at most: the system-call hooks of version 3 stay the wrapped
  // layer's own.
  vfs->iVersion = real->iVersion < 2 ? real->iVersion : 2;
  vfs->szOsFile = static_cast<int>(kRealOffset) + real->szOsFile;
  vfs->mxPathname = real->mxPathname;
  vfs->zName = kName;
  vfs->pAppData = real;
  vfs->xOpen = Open;
  vfs->xDelete = Delete;
  vfs->xAccess = Access;
  vfs->xFullPathname = FullPathname;
  vfs->xDlOpen = DlOpen;
  vfs->xDlError = DlError;
  vfs->xDlSym = DlSym;
  vfs->xDlClose = DlClose;
  vfs->xRandomness = Randomness;
  vfs->xSleep = Sleep;
  vfs->xCurrentTime = CurrentTime;
  vfs->xGetLastError = GetLastError;
  if (vfs->iVersion >= 2) vfs->xCurrentTimeInt64 = CurrentTimeInt64;
  if (sqlite3_vfs_register(vfs, 0) != SQLITE_OK) {
    delete vfs;
    return nullptr;
  }
  return vfs;
}

}  // namespace wal_writes_detail

const char* WalWritesVfs() {
  static sqlite3_vfs* vfs = wal_writes_detail::Register();
  return vfs != nullptr ? vfs->zName : nullptr;
}

}  // namespace base::sqlite_internal
