#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "base/sqlite/wal_writes_internal.h"

namespace base::sqlite_internal {

namespace wal_writes_detail {

constexpr char kName[] = "larimo-wal-writes";
// A log starts with a header of its own; each frame with one of these.
constexpr sqlite3_int64 kLogHeaderBytes = 32;
constexpr int kFrameHeaderBytes = 24;
// Held bytes of one log, at most; a longer run of writes goes out in
// chunks. The default layer writes at most 128 KiB - 1 bytes a call (it
// masks the length), so a chunk stays below that.
constexpr size_t kMaxHeldWalBytes = (128u << 10) - 1;
// The shared-memory lock a writer holds from its first frame to the end
// of its transaction.
constexpr int kWriteLock = 0;

struct File;

// The writes held for one log. A log and its database file belong to one
// connection, and SQLite makes a connection's calls one at a time, so
// nothing here is shared between threads.
struct HeldLog {
  enum class Phase {
    kGathering,
    kCommitPageNext,  // the last write was a commit frame's header
    kWritingThrough,  // the commit page is written; the rest of the commit follows it
  };

  sqlite3_file* real = nullptr;
  File* db = nullptr;  // the connection's database file, linked to this log
  std::string bytes;
  sqlite3_int64 at = 0;  // file offset of bytes[0]
  Phase phase = Phase::kGathering;

  // Bytes the file refused stay held: the log's next call writes them
  // again and fails as the write did while they cannot be written.
  int Flush() {
    if (bytes.empty()) return SQLITE_OK;
    int rc = real->pMethods->xWrite(real, bytes.data(), static_cast<int>(bytes.size()), at);
    if (rc == SQLITE_OK) bytes.clear();
    return rc;
  }

  // At the end of a write transaction: nothing of it is written any more.
  void Drop() {
    bytes.clear();
    phase = Phase::kGathering;
  }

  int Write(const void* data, int amount, sqlite3_int64 offset);
};

// What SQLite allocates for each open file: this, then the wrapped layer's
// file at kRealOffset. Built in Open, destroyed in Close.
struct File {
  sqlite3_file base;  // base.pMethods is one of kMethods
  sqlite3_file* real = nullptr;
  std::unique_ptr<HeldLog> log;  // WAL logs of a linked database file only
  HeldLog* wal = nullptr;        // a database file: its connection's log while open
  int lock = SQLITE_LOCK_NONE;   // a database file: the lock it holds
};
constexpr size_t kRealOffset = (sizeof(File) + 7) & ~size_t{7};

File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Of(file)->real; }
sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int HeldLog::Write(const void* data, int amount, sqlite3_int64 offset) {
  // A database file locked exclusively (exclusive locking mode, which may
  // keep the log's index in the heap) makes no shared-memory calls: no
  // write lock is released where held bytes could be dropped, so nothing
  // is held; nor once the database file is closed.
  if (phase == Phase::kWritingThrough || db == nullptr || db->lock >= SQLITE_LOCK_EXCLUSIVE) {
    if (int rc = Flush(); rc != SQLITE_OK) return rc;
    return real->pMethods->xWrite(real, data, amount, offset);
  }
  size_t size = static_cast<size_t>(amount);
  bool follows = at + static_cast<sqlite3_int64>(bytes.size()) == offset;
  if (!bytes.empty() && (!follows || bytes.size() + size > kMaxHeldWalBytes)) {
    if (int rc = Flush(); rc != SQLITE_OK) return rc;
  }
  bool commit_page = phase == Phase::kCommitPageNext;
  if (commit_page) phase = Phase::kWritingThrough;
  if (size > kMaxHeldWalBytes) return real->pMethods->xWrite(real, data, amount, offset);
  if (bytes.empty()) at = offset;
  bytes.append(static_cast<const char*>(data), size);
  if (commit_page) {
    // A commit the file refused has failed and is rolled back: its bytes
    // are dropped, never written later as a whole transaction that
    // recovery would take for committed.
    int rc = Flush();
    if (rc != SQLITE_OK) bytes.clear();
    return rc;
  }
  if (amount == kFrameHeaderBytes && offset >= kLogHeaderBytes) {
    // A frame's second word is the database's size after a commit, 0 in
    // the other frames.
    const unsigned char* header = static_cast<const unsigned char*>(data);
    if ((header[4] | header[5] | header[6] | header[7]) != 0) phase = Phase::kCommitPageNext;
  }
  return SQLITE_OK;
}

// Runs `call` on the wrapped file with the log's writes flushed first.
// SQLite writes a commit frame's page right after its header, so no call
// comes between them; if one did, the page would still find the phase
// kCommitPageNext and be written at once.
template <typename Call>
int Flushed(sqlite3_file* file, Call call) {
  File* f = Of(file);
  if (HeldLog* log = f->log.get()) {
    if (int rc = log->Flush(); rc != SQLITE_OK) return rc;
  }
  return call(f->real);
}

int Close(sqlite3_file* file) {
  File* f = Of(file);
  // A log's held bytes go unwritten: its transaction ended without them.
  if (f->log != nullptr && f->log->db != nullptr) f->log->db->wal = nullptr;
  if (f->wal != nullptr) f->wal->db = nullptr;
  int rc = f->real->pMethods->xClose(f->real);
  std::destroy_at(f);
  return rc;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return Flushed(
      file, [&](sqlite3_file* real) { return real->pMethods->xRead(real, out, amount, offset); });
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (f->log == nullptr) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  return f->log->Write(data, amount, offset);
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

// SQLite takes, releases and checks locks on database files only, never
// on a log, so these hold nothing back.
int Lock(sqlite3_file* file, int level) {
  File* f = Of(file);
  int rc = f->real->pMethods->xLock(f->real, level);
  if (rc == SQLITE_OK) f->lock = level;
  return rc;
}

// At the end of an exclusive lock the log held nothing under it; it starts
// gathering afresh.
int Unlock(sqlite3_file* file, int level) {
  File* f = Of(file);
  int rc = f->real->pMethods->xUnlock(f->real, level);
  if (rc == SQLITE_OK) {
    if (f->wal != nullptr && f->lock >= SQLITE_LOCK_EXCLUSIVE && level < SQLITE_LOCK_EXCLUSIVE) {
      f->wal->Drop();
    }
    f->lock = level;
  }
  return rc;
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  sqlite3_file* real = Real(file);
  return real->pMethods->xCheckReservedLock(real, out);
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

// Called on the database file. Releasing the write lock ends the write
// transaction: a commit's bytes are all in the file by then (its page and
// what follows it are written through), so what the log still holds
// belongs to a transaction that rolled back or failed, and is dropped
// before another writer may put its frames at the same offsets.
int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
  File* f = Of(file);
  bool write_lock = offset <= kWriteLock && kWriteLock < offset + count;
  if (f->wal != nullptr && (flags & SQLITE_SHM_UNLOCK) != 0 && write_lock) f->wal->Drop();
  return f->real->pMethods->xShmLock(f->real, offset, count, flags);
}

// Called on the database file, before SQLite publishes a commit in the
// shared index and when it looks at the index: the connection's own log
// holds nothing a commit needs by then; this only keeps the file in step.
// The barrier cannot fail: bytes the file refuses stay held for the log's
// next call, which writes them or fails the transaction.
void ShmBarrier(sqlite3_file* file) {
  File* f = Of(file);
  if (f->wal != nullptr) (void)f->wal->Flush();
  f->real->pMethods->xShmBarrier(f->real);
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

// The calls of version `version`, the wrapped file's: the shared-memory
// calls (version 2) and the fetch calls (version 3) exist only where it
// has them.
constexpr sqlite3_io_methods Methods(int version) {
  sqlite3_io_methods methods{};
  methods.iVersion = version;
  methods.xClose = Close;
  methods.xRead = Read;
  methods.xWrite = Write;
  methods.xTruncate = Truncate;
  methods.xSync = Sync;
  methods.xFileSize = FileSize;
  methods.xLock = Lock;
  methods.xUnlock = Unlock;
  methods.xCheckReservedLock = CheckReservedLock;
  methods.xFileControl = FileControl;
  methods.xSectorSize = SectorSize;
  methods.xDeviceCharacteristics = DeviceCharacteristics;
  if (version >= 2) {
    methods.xShmMap = ShmMap;
    methods.xShmLock = ShmLock;
    methods.xShmBarrier = ShmBarrier;
    methods.xShmUnmap = ShmUnmap;
  }
  if (version >= 3) {
    methods.xFetch = Fetch;
    methods.xUnfetch = Unfetch;
  }
  return methods;
}
constexpr int kMaxVersion = 3;
constexpr sqlite3_io_methods kMethods[kMaxVersion] = {Methods(1), Methods(2), Methods(3)};

bool Ours(const sqlite3_file* file) {
  return file->pMethods >= &kMethods[0] && file->pMethods < &kMethods[0] + kMaxVersion;
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  file->pMethods = nullptr;
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  sqlite3_vfs* real_vfs = RealVfs(vfs);
  int rc = real_vfs->xOpen(real_vfs, name, real, flags, out_flags);
  if (rc != SQLITE_OK || real->pMethods == nullptr) {
    if (real->pMethods != nullptr) real->pMethods->xClose(real);
    return rc;
  }
  File* f = std::construct_at(Of(file));
  f->real = real;
  // A log is gathered only when its connection's database file is one of
  // ours: its write lock's release is where held bytes are dropped.
  if ((flags & SQLITE_OPEN_WAL) != 0) {
    sqlite3_file* db = sqlite3_database_file_object(name);
    if (db != nullptr && Ours(db)) {
      f->log = std::make_unique<HeldLog>();
      f->log->real = real;
      f->log->db = Of(db);
      Of(db)->wal = f->log.get();
    }
  }
  f->base.pMethods = &kMethods[std::clamp(real->pMethods->iVersion, 1, kMaxVersion) - 1];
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
