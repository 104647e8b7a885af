#pragma once
// A file layer over SQLite's default one that gathers the writes to a WAL
// log and hands them on in one system call: a commit of n pages otherwise
// costs 2n writes (each frame's header, then its page), and on a loaded
// machine those calls, not the copying, are most of a small commit's time.
//
// Held writes reach the file before any other call on it returns (a read,
// sync, truncate, size, lock or close), when they stop following each
// other, past kMaxHeldWalBytes, and right after the page of a commit frame
// (a frame whose header gives the database size). SQLite publishes a
// commit in the shared index only after writing that page, so no other
// connection, in this process or another, can look for frames the file
// does not hold yet; a process killed in between loses only a commit that
// nobody could see, as it would have with plain writes.
//
// Files other than WAL logs pass straight through. Each file is used by
// one connection, but any connection's shared-memory barrier flushes every
// log's held bytes, so each log's bytes have a lock of their own. Bytes the
// file refuses stay held and are written again by the log's next call,
// which returns the failure while they cannot be.
#include <cstddef>

namespace base::sqlite_internal {

// Held bytes of one log, at most; a longer run of writes goes out in
// chunks. The default layer writes at most 128 KiB - 1 bytes a call (it
// masks the length), so a chunk stays below that.
inline constexpr size_t kMaxHeldWalBytes = (128u << 10) - 1;

// The layer's name for sqlite3_open_v2; it is registered on the first call
// (not as the default). Null when SQLite has no default layer to wrap.
const char* WalWritesVfs();

}  // namespace base::sqlite_internal
