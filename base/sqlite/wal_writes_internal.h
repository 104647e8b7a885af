#pragma once
// A file layer over SQLite's default one that gathers the writes to a WAL
// log and hands them on in one system call: a commit of n pages otherwise
// costs 2n writes (each frame's header, then its page), and on a loaded
// machine those calls, not the copying, are most of a small commit's time.
//
// A log holds the bytes of its connection's write transaction only. Held
// bytes reach the file before any other call on the log returns (a read,
// sync, truncate, size or file control), when a write does not follow
// them, when they would grow past the bound of one call, and with the
// page of the commit frame (a frame whose header gives the database
// size); from there on until the transaction ends, every write of the
// commit (the frames that pad it to a sector, the checksums written anew
// over frames it rewrote) goes straight through. SQLite publishes a commit
// in the shared index only after all of that, so no connection, in this
// process or another, can look for frames the file does not hold; a
// process killed before the commit page loses only a commit nobody could
// see, as it would with plain writes.
//
// When the connection releases the log's write lock, whatever is still
// held is dropped, never written: it belongs to a transaction that rolled
// back or failed, and the next writer's frames go to the same offsets. So
// does a commit whose page the file refused. While the database file is
// locked exclusively (exclusive locking mode takes no write lock in shared
// memory) the log is written straight through. Files other than WAL logs
// pass straight through.
namespace base::sqlite_internal {

// The layer's name for sqlite3_open_v2; it is registered on the first call
// (not as the default). Null when SQLite has no default layer to wrap.
const char* WalWritesVfs();

}  // namespace base::sqlite_internal
