#pragma once
// A thin layer over SQLite: a connection (`SqlDb`), prepared statements with
// bound parameters (`SqlStatement`), transactions (`SqlTx`), a busy timeout
// and cancellation of a running statement through a context. Every
// connection runs `PRAGMA foreign_keys=ON` (a transaction may go without
// them: SqlTxOptions); WAL journaling on request.
//
//   base::SqlDb db = TRY(base::SqlDb::Open(path, {.wal = true}));
//   TRY(db.Exec(ctx, "INSERT INTO t(a, b) VALUES (?, ?)", {1, "x"}));
//   base::SqlRow row = TRY(db.QueryRow(ctx, "SELECT b FROM t WHERE a = ?", {1}));
//   std::string b = row[0].Text();
//   {
//     base::SqlTx tx = TRY(db.Begin(ctx));
//     TRY(tx.Exec(ctx, "DELETE FROM t"));
//     TRY(tx.Commit());  // a transaction left uncommitted rolls back
//   }
//
// SQL text is always a constant of the program; values go in as bound
// parameters, never pasted into the text.
//
// Exec, Query and QueryRow keep each statement prepared per connection, by
// its text, and reuse it on the next call with the same text.
//
// Lock: one recursive mutex per connection serialises its statements; a
// transaction holds it from Begin to Commit or Rollback, so other threads
// wait while the owning thread may still use the connection directly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base {

// Wraps every error of the SQLite library; the text carries its message.
inline const Error& ErrSqlite = Error::Sentinel("sqlite");
// A query for one row found none.
inline const Error& ErrNoRows = Error::Sentinel("sql: no rows in result set");
// Wrapped, beside ErrSqlite, when SQLite answered SQLITE_BUSY or
// SQLITE_LOCKED (in any extended form): another connection holds the lock.
inline const Error& ErrSqliteBusy = Error::Sentinel("sqlite: database busy");

// A bound parameter or a column value.
class SqlValue {
 public:
  enum class Kind { kNull, kInt, kFloat, kText, kBlob };

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}                                                 // NOLINT: SQL NULL
  SqlValue(int value) : kind_(Kind::kInt), int_(value) {}                     // NOLINT
  SqlValue(int64_t value) : kind_(Kind::kInt), int_(value) {}                 // NOLINT
  SqlValue(bool value) : kind_(Kind::kInt), int_(value ? 1 : 0) {}            // NOLINT
  SqlValue(double value) : kind_(Kind::kFloat), float_(value) {}              // NOLINT
  SqlValue(const char* text) : kind_(Kind::kText), text_(text) {}             // NOLINT
  SqlValue(std::string text) : kind_(Kind::kText), text_(std::move(text)) {}  // NOLINT
  SqlValue(std::string_view text) : kind_(Kind::kText), text_(text) {}        // NOLINT
  // NULL when absent.
  SqlValue(const std::optional<std::string>& text)  // NOLINT
      : kind_(text ? Kind::kText : Kind::kNull), text_(text.value_or("")) {}
  static SqlValue Blob(std::string bytes);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  int64_t Int() const {
    return kind_ == Kind::kInt ? int_ : kind_ == Kind::kFloat ? int64_t(float_) : 0;
  }
  double Float() const {
    return kind_ == Kind::kFloat ? float_ : kind_ == Kind::kInt ? double(int_) : 0;
  }
  // Text or blob bytes; empty for other kinds.
  const std::string& Text() const { return text_; }
  // Moves the text or blob bytes out, leaving the value's text empty.
  std::string TakeText() { return std::move(text_); }
  // The text, or nullopt for NULL.
  std::optional<std::string> OptionalText() const {
    return kind_ == Kind::kNull ? std::nullopt : std::optional<std::string>(text_);
  }

  bool operator==(const SqlValue&) const = default;

 private:
  Kind kind_ = Kind::kNull;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
};

using SqlRow = std::vector<SqlValue>;

// Told of every statement the connection finished, with its text (its
// parameters left as they are written) and how long it ran. Called on the
// thread that ran it, with the connection's lock held: it must not use the
// connection.
using SqlStatementHook = std::function<void(std::string_view sql, std::chrono::nanoseconds took)>;

struct SqlDbOptions {
  bool wal = false;  // journal_mode=WAL
  bool read_only = false;
  // How long a statement waits for another connection's lock; 0 answers
  // SQLITE_BUSY (ErrSqliteBusy) at once.
  std::chrono::milliseconds busy_timeout{5000};
  // A new file is created with these permission bits (before the umask).
  int create_mode = 0644;
  SqlStatementHook on_statement;
  // With `wal` on a file: checkpoints run on a task of the connection's own
  // (over a second connection) instead of inside the commit that fills the
  // log past SQLite's mark, so a commit does not wait for their disk syncs.
  // A writer that outruns the task checkpoints itself at a higher mark.
  // "PRAGMA wal_autocheckpoint" on the connection undoes this.
  bool background_checkpoint = false;
  // Called on that task after each of its checkpoints; for tests.
  std::function<void()> on_checkpoint;
  // With `wal` on a file: a commit's writes to the log go to the file in
  // one system call instead of two a page; they are in the file before the
  // commit is visible to any other connection or process. Writes of a
  // transaction that rolls back or fails are dropped when it ends, so other
  // writers of the file, in this process or another, are safe beside it.
  // In exclusive locking mode nothing is gathered.
  bool gather_wal_writes = false;
};

class SqlDb;

// A prepared statement of one connection; used by one thread at a time.
class SqlStatement {
 public:
  SqlStatement(SqlStatement&&) noexcept;
  SqlStatement& operator=(SqlStatement&&) noexcept;
  ~SqlStatement();

  // Resets the statement and binds the parameters 1..n.
  Result<void> Bind(const std::vector<SqlValue>& args);
  // Runs to the next row: true when a row is ready, false when done. A
  // cancelled context interrupts the statement with the context's error.
  Result<bool> Step(const Context& ctx);
  // Runs the statement to completion, rows and all, and returns the number
  // of rows it changed: 0 for a statement that changes no rows (a query,
  // DDL, a pragma), never a count left over from an earlier statement.
  Result<int64_t> Run(const Context& ctx);
  int ColumnCount() const;
  std::string ColumnName(int column) const;
  SqlValue Column(int column) const;
  SqlRow Row() const;

 private:
  friend class SqlDb;
  struct Impl;
  explicit SqlStatement(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What both a connection and a transaction offer.
class SqlExecutor {
 public:
  virtual ~SqlExecutor() = default;
  // Runs the statement to completion; returns the number of rows changed.
  virtual Result<int64_t> Exec(const Context& ctx, std::string_view sql,
                               const std::vector<SqlValue>& args = {}) = 0;
  // Every row (at most kMaxSqlRows).
  virtual Result<std::vector<SqlRow>> Query(const Context& ctx, std::string_view sql,
                                            const std::vector<SqlValue>& args = {}) = 0;
  // The first row, or ErrNoRows.
  virtual Result<SqlRow> QueryRow(const Context& ctx, std::string_view sql,
                                  const std::vector<SqlValue>& args = {}) = 0;
};

// Query() reads whole results into memory; a larger one is refused.
inline constexpr size_t kMaxSqlRows = 1'000'000;
// Exec, Query and QueryRow prepare each text once per connection and keep
// the statement; past this many texts the kept statements are dropped.
inline constexpr size_t kMaxSqlCachedStatements = 256;
// PrepareNext hands SQLite a text's length as an int; a longer text is
// refused before the length could wrap.
inline constexpr size_t kMaxStatementTextBytes = std::numeric_limits<int>::max();

class SqlTx;

struct SqlTxOptions {
  // Off: no foreign key is checked from BEGIN to the end of the
  // transaction. For statements whose own order keeps every reference
  // whole, such as deleting children before their parents, where the check
  // of each deleted parent row costs a probe of every child table.
  //
  // On a WAL file the transaction runs on a second connection to the file,
  // opened on the first such transaction and kept, whose keys stay off;
  // the connection's lock is held throughout as for any transaction. The
  // connection's own statements inside it see none of its changes (and
  // its writes would wait for it), so the owning thread goes through the
  // transaction only. Elsewhere the pragma is set before BEGIN and back
  // after COMMIT or ROLLBACK, under the connection's lock; SQLite then
  // prepares every kept statement of the connection anew, twice.
  bool foreign_keys = true;
};

class SqlDb final : public SqlExecutor {
 public:
  static Result<SqlDb> Open(const std::string& path, SqlDbOptions options = {});
  SqlDb(SqlDb&&) noexcept;
  SqlDb& operator=(SqlDb&&) noexcept;
  ~SqlDb() override;

  Result<int64_t> Exec(const Context& ctx, std::string_view sql,
                       const std::vector<SqlValue>& args = {}) override;
  Result<std::vector<SqlRow>> Query(const Context& ctx, std::string_view sql,
                                    const std::vector<SqlValue>& args = {}) override;
  Result<SqlRow> QueryRow(const Context& ctx, std::string_view sql,
                          const std::vector<SqlValue>& args = {}) override;
  // Runs several ;-separated statements without parameters.
  Result<void> ExecScript(const Context& ctx, std::string_view sql);
  Result<SqlStatement> Prepare(std::string_view sql);
  // Prepares the first statement of `sql` and moves `sql` past it; nullopt
  // (and `sql` emptied) when only white space and comments remain. For
  // texts of several statements, and for refusing text after the first.
  // A NUL byte where a statement or the space between them would go, and a
  // text over kMaxStatementTextBytes, are errors.
  Result<std::optional<SqlStatement>> PrepareNext(std::string_view& sql);
  Result<SqlTx> Begin(const Context& ctx);
  // BEGIN IMMEDIATE: takes the write lock at once, so a writer meets a busy
  // database at its start rather than inside the transaction.
  Result<SqlTx> BeginImmediate(const Context& ctx, SqlTxOptions options = {});
  // Closes the connection; every later use fails with ErrSqlite. Prepared
  // statements still held close with it once they are destroyed.
  Result<void> Close();
  // Whether the table of the main database has the column (false when the
  // table is missing). Reads the loaded schema: no statement runs.
  Result<bool> HasColumn(std::string_view table, std::string_view column);
  int64_t LastInsertRowId() const;
  const std::string& Path() const;

 private:
  friend class SqlTx;
  friend class SqlStatement;
  struct Impl;
  explicit SqlDb(std::unique_ptr<Impl> impl);
  // The second connection of a WAL file, without foreign keys; opened on
  // first use. Caller holds the connection's lock.
  Result<SqlDb*> WithoutForeignKeys();
  std::unique_ptr<Impl> impl_;
};

// A transaction; rolled back when destroyed without Commit. It keeps a
// pointer to its connection, which must outlive it.
class SqlTx final : public SqlExecutor {
 public:
  SqlTx(SqlTx&&) noexcept;
  SqlTx& operator=(SqlTx&&) = delete;
  ~SqlTx() override;

  Result<int64_t> Exec(const Context& ctx, std::string_view sql,
                       const std::vector<SqlValue>& args = {}) override;
  Result<std::vector<SqlRow>> Query(const Context& ctx, std::string_view sql,
                                    const std::vector<SqlValue>& args = {}) override;
  Result<SqlRow> QueryRow(const Context& ctx, std::string_view sql,
                          const std::vector<SqlValue>& args = {}) override;
  Result<void> Commit();
  Result<void> Rollback();

 private:
  friend class SqlDb;
  struct Lock;
  SqlTx(SqlDb* db, std::unique_ptr<Lock> lock, bool restore_keys);
  static Result<SqlTx> Start(SqlDb* db, const Context& ctx, std::string_view begin,
                             SqlTxOptions options);
  // After COMMIT or ROLLBACK: foreign keys back on when they were turned
  // off, then the lock released.
  Result<void> End();
  SqlDb* db_;  // not owned: the connection, or its second one without keys
  // The connection's mutex (and the second connection's), held while open.
  std::unique_ptr<Lock> lock_;
  bool restore_keys_ = false;  // the keys were turned off on db_
  bool done_ = false;
};

// Quotes an identifier with backticks (doubling any inside).
std::string SqlIdentifier(std::string_view name);

}  // namespace base
