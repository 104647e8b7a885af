#include "base/sqlite/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "base/format/format.h"
#include "base/sqlite/checkpointer_internal.h"
#include "base/sqlite/wal_writes_internal.h"
#include "base/text/text_hash.h"

namespace base {

namespace {

Error SqliteError(sqlite3* db, int code, std::string_view doing) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  Error err = Errorf("%w: %s: %s (%d)", ErrSqlite, doing, message, code);
  int primary = code & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    return Error::Wrap(err.Message(), {ErrSqlite, ErrSqliteBusy});
  }
  return err;
}

Error ClosedError() { return Errorf("%w: database is closed", ErrSqlite); }

// Hands each finished statement to the connection's hook.
int OnTrace(unsigned type, void* hook, void* statement, void* took) {
  if (type != SQLITE_TRACE_PROFILE) return 0;
  const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  (*static_cast<SqlStatementHook*>(hook))(
      text != nullptr ? text : "", std::chrono::nanoseconds(*static_cast<sqlite3_int64*>(took)));
  return 0;
}

// Interrupts a running statement once its context ends. Called by SQLite
// every kProgressSteps virtual-machine steps on the thread running the step.
constexpr int kProgressSteps = 1000;
int ProgressHandler(void* context) {
  const Context* ctx = static_cast<const Context*>(context);
  return ctx->Err() ? 1 : 0;
}

// Binds `args` to the parameters 1..n of a statement just reset. With
// SQLITE_STATIC the texts are not copied: the caller keeps `args` alive
// until the statement's bindings are cleared.
Result<void> BindArguments(sqlite3* db, sqlite3_stmt* stmt, const std::vector<SqlValue>& args,
                           sqlite3_destructor_type lifetime) {
  int wanted = sqlite3_bind_parameter_count(stmt);
  if (static_cast<int>(args.size()) != wanted) {
    return Errorf("%w: %d parameters given, the statement takes %d", ErrSqlite, args.size(),
                  wanted);
  }
  for (int i = 0; i < wanted; ++i) {
    const SqlValue& value = args[i];
    int code = SQLITE_OK;
    switch (value.kind()) {
      case SqlValue::Kind::kNull:
        code = sqlite3_bind_null(stmt, i + 1);
        break;
      case SqlValue::Kind::kInt:
        code = sqlite3_bind_int64(stmt, i + 1, value.Int());
        break;
      case SqlValue::Kind::kFloat:
        code = sqlite3_bind_double(stmt, i + 1, value.Float());
        break;
      case SqlValue::Kind::kText:
        code = sqlite3_bind_text64(stmt, i + 1, value.Text().data(), value.Text().size(), lifetime,
                                   SQLITE_UTF8);
        break;
      case SqlValue::Kind::kBlob:
        code = sqlite3_bind_blob64(stmt, i + 1, value.Text().data(), value.Text().size(), lifetime);
        break;
    }
    if (code != SQLITE_OK) return SqliteError(db, code, "bind");
  }
  return Ok();
}

// One step of a statement under `ctx`: true when a row is ready. On an
// error the statement is reset, and an interrupt caused by the context
// reports the context's error.
Result<bool> StepStatement(sqlite3* db, sqlite3_stmt* stmt, const Context& ctx) {
  if (Error err = ctx.Err()) return err;
  sqlite3_progress_handler(db, kProgressSteps, ProgressHandler, const_cast<Context*>(&ctx));
  int code = sqlite3_step(stmt);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  Error err = SqliteError(db, code, "step");
  sqlite3_reset(stmt);
  if ((code & 0xff) == SQLITE_INTERRUPT && ctx.Err()) return ctx.Err();
  return err;
}

// Steps `stmt` to its end and returns the rows it changed. sqlite3_changes
// keeps the count of the last INSERT, UPDATE or DELETE, so a statement that
// changes nothing (DDL, a pragma, a query) would report an older count; the
// total, which every change moves, tells the two apart. The caller holds
// the connection's lock throughout.
Result<int64_t> RunToEnd(sqlite3* db, sqlite3_stmt* stmt, const Context& ctx) {
  int64_t total_before = sqlite3_total_changes64(db);
  while (TRY(StepStatement(db, stmt, ctx))) {
  }
  if (sqlite3_total_changes64(db) == total_before) return 0;
  return static_cast<int64_t>(sqlite3_changes64(db));
}

SqlValue ColumnValue(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return SqlValue(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return SqlValue(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
      const unsigned char* text = sqlite3_column_text(stmt, column);
      int size = sqlite3_column_bytes(stmt, column);
      return SqlValue(std::string(reinterpret_cast<const char*>(text), size));
    }
    case SQLITE_BLOB: {
      const void* bytes = sqlite3_column_blob(stmt, column);
      int size = sqlite3_column_bytes(stmt, column);
      return SqlValue::Blob(std::string(static_cast<const char*>(bytes), size));
    }
    default:
      return SqlValue();
  }
}

SqlRow RowValues(sqlite3_stmt* stmt) {
  SqlRow row;
  int count = sqlite3_column_count(stmt);
  row.reserve(count);
  for (int i = 0; i < count; ++i) row.push_back(ColumnValue(stmt, i));
  return row;
}

// Resets a cached statement when its call ends, however it ends, so it
// holds no read lock and no bound text between calls.
struct ResetOnExit {
  sqlite3_stmt* stmt;
  ~ResetOnExit() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

}  // namespace

SqlValue SqlValue::Blob(std::string bytes) {
  SqlValue v(std::move(bytes));
  v.kind_ = Kind::kBlob;
  return v;
}

std::string SqlIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

// ---- connection ----

struct SqlDb::Impl {
  sqlite3* db = nullptr;  // null once closed
  std::string path;
  SqlStatementHook on_statement;  // read by SQLite's trace callback
  std::recursive_mutex mu;        // serialises every use of `db`
  // The statements of Exec, Query and QueryRow by their text, each prepared
  // on its first use and reused after; guarded by `mu`. A cached statement
  // is only used inside one of those calls, which never nest, and is reset
  // before the call returns.
  std::unordered_map<std::string, sqlite3_stmt*, base::TextHash, std::equal_to<>> statements;
  // Set with SqlDbOptions::background_checkpoint; `db`'s WAL hook points
  // at it, so it goes before `db` closes.
  std::unique_ptr<sqlite_internal::Checkpointer> checkpointer;
  // A writable WAL file: transactions without foreign keys run on a second
  // connection, opened with these options on the first of them. Turning
  // the pragma off and on for each would expire every statement in
  // `statements`, and SQLite would prepare each again at its next use.
  bool keyless_allowed = false;
  SqlDbOptions keyless_options;
  // That connection, guarded by `mu` (its own lock is taken after `mu`).
  // Its WAL hook points at `checkpointer` too, so it closes first.
  std::unique_ptr<SqlDb> without_keys;

  ~Impl() {
    without_keys.reset();
    ClearStatements();
    StopCheckpointer();
    if (db != nullptr) sqlite3_close_v2(db);
  }

  // Caller holds `mu` (or is the destructor): no commit runs meanwhile.
  void StopCheckpointer() {
    if (!checkpointer) return;
    if (db != nullptr) sqlite3_wal_hook(db, nullptr, nullptr);
    checkpointer.reset();
  }

  void ClearStatements() {
    for (auto& [text, stmt] : statements) sqlite3_finalize(stmt);
    statements.clear();
  }

  // The cached statement of `sql`, prepared now if it is new. Caller holds `mu`.
  Result<sqlite3_stmt*> Cached(std::string_view sql) {
    if (db == nullptr) return ClosedError();
    if (auto found = statements.find(sql); found != statements.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    int code = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                  SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (code != SQLITE_OK) return SqliteError(db, code, "prepare");
    if (stmt == nullptr) return Errorf("%w: prepare: empty statement", ErrSqlite);
    // Program texts are few; texts built at run time (a migrator's DDL) are
    // not worth keeping past this bound.
    if (statements.size() >= kMaxSqlCachedStatements) ClearStatements();
    statements.emplace(std::string(sql), stmt);
    return stmt;
  }
};

struct SqlStatement::Impl {
  SqlDb::Impl* db = nullptr;  // not owned; the connection outlives its statements
  sqlite3_stmt* stmt = nullptr;

  ~Impl() {
    if (stmt != nullptr) sqlite3_finalize(stmt);
  }
};

SqlDb::SqlDb(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SqlDb::SqlDb(SqlDb&&) noexcept = default;
SqlDb& SqlDb::operator=(SqlDb&&) noexcept = default;
SqlDb::~SqlDb() = default;

Result<SqlDb> SqlDb::Open(const std::string& path, SqlDbOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // A new file gets its mode here: SQLite would make it with 0644, and its
  // journal and WAL files follow the database file's mode.
  if (!options.read_only && !path.empty() && path != ":memory:" && !path.starts_with("file:")) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, options.create_mode);
    if (fd >= 0) ::close(fd);
  }
  int flags =
      SQLITE_OPEN_NOMUTEX |
      (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  bool file = !path.empty() && path != ":memory:" && !path.starts_with("file:");
  const char* vfs = options.wal && options.gather_wal_writes && file && !options.read_only
                        ? sqlite_internal::WalWritesVfs()
                        : nullptr;
  int code = sqlite3_open_v2(path.c_str(), &impl->db, flags, vfs);
  if (code != SQLITE_OK) {
    Error err = SqliteError(impl->db, code, "open " + path);
    return err;
  }
  sqlite3_extended_result_codes(impl->db, 1);
  sqlite3_busy_timeout(impl->db, static_cast<int>(options.busy_timeout.count()));
  SqlDbOptions keyless_options{.wal = true,
                               .busy_timeout = options.busy_timeout,
                               .create_mode = options.create_mode,
                               .on_statement = options.on_statement,
                               .gather_wal_writes = options.gather_wal_writes};
  if (options.on_statement) {
    impl->on_statement = std::move(options.on_statement);
    sqlite3_trace_v2(impl->db, SQLITE_TRACE_PROFILE, OnTrace, &impl->on_statement);
  }
  SqlDb db(std::move(impl));
  Context background = Background();
  TRY(db.ExecScript(background, "PRAGMA foreign_keys=ON"));
  if (options.wal && !options.read_only) {
    SqlRow mode = TRY(db.QueryRow(background, "PRAGMA journal_mode=WAL"));
    if (file && mode[0].Text() == "wal") {
      db.impl_->keyless_allowed = true;
      db.impl_->keyless_options = std::move(keyless_options);
    }
    if (options.background_checkpoint && file) {
      db.impl_->checkpointer =
          TRY(sqlite_internal::Checkpointer::Start(path, std::move(options.on_checkpoint)));
      sqlite3_wal_hook(db.impl_->db, sqlite_internal::Checkpointer::OnCommit,
                       db.impl_->checkpointer.get());
    }
  }
  return db;
}

const std::string& SqlDb::Path() const { return impl_->path; }

Result<void> SqlDb::Close() {
  std::lock_guard lock(impl_->mu);
  if (impl_->db == nullptr) return Ok();
  // Closed but kept: a transaction of this thread may still point at it,
  // and fails with ErrSqlite from now on.
  Result<void> keyless = impl_->without_keys ? impl_->without_keys->Close() : Ok();
  impl_->ClearStatements();
  impl_->StopCheckpointer();
  int code = sqlite3_close_v2(impl_->db);
  impl_->db = nullptr;
  if (code != SQLITE_OK) return SqliteError(nullptr, code, "close");
  return keyless;
}

Result<SqlDb*> SqlDb::WithoutForeignKeys() {
  if (impl_->without_keys) return impl_->without_keys.get();
  // Its commits sync as the connection's do, at the level set when it opens.
  int64_t synchronous = TRY(QueryRow(Background(), "PRAGMA synchronous"))[0].Int();
  // The file this connection has open, by its full name: the name it was
  // opened by may be relative to a working directory since left.
  const char* file = sqlite3_db_filename(impl_->db, "main");
  SqlDb db = TRY(Open(file != nullptr && *file != '\0' ? std::string(file) : impl_->path,
                      impl_->keyless_options));
  // One statement each, so that a busy answer is reported as one.
  TRY(db.Exec(Background(), "PRAGMA foreign_keys=OFF"));
  TRY(db.Exec(Background(), Sprintf("PRAGMA synchronous=%d", synchronous)));
  if (impl_->checkpointer) {
    sqlite3_wal_hook(db.impl_->db, sqlite_internal::Checkpointer::OnCommit,
                     impl_->checkpointer.get());
  }
  impl_->without_keys = std::make_unique<SqlDb>(std::move(db));
  return impl_->without_keys.get();
}

Result<bool> SqlDb::HasColumn(std::string_view table, std::string_view column) {
  std::lock_guard lock(impl_->mu);
  if (impl_->db == nullptr) return ClosedError();
  std::string table_name(table), column_name(column);
  int code =
      sqlite3_table_column_metadata(impl_->db, "main", table_name.c_str(), column_name.c_str(),
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) return true;
  // SQLITE_ERROR is how a missing table or column is told.
  if (code == SQLITE_ERROR) return false;
  return SqliteError(impl_->db, code, "column metadata");
}

int64_t SqlDb::LastInsertRowId() const {
  std::lock_guard lock(impl_->mu);
  return impl_->db != nullptr ? sqlite3_last_insert_rowid(impl_->db) : 0;
}

Result<SqlStatement> SqlDb::Prepare(std::string_view sql) {
  std::lock_guard lock(impl_->mu);
  if (impl_->db == nullptr) return ClosedError();
  auto statement = std::make_unique<SqlStatement::Impl>();
  statement->db = impl_.get();
  int code = sqlite3_prepare_v2(impl_->db, sql.data(), static_cast<int>(sql.size()),
                                &statement->stmt, nullptr);
  if (code != SQLITE_OK) return SqliteError(impl_->db, code, "prepare");
  if (statement->stmt == nullptr) return Errorf("%w: prepare: empty statement", ErrSqlite);
  return SqlStatement(std::move(statement));
}

Result<std::optional<SqlStatement>> SqlDb::PrepareNext(std::string_view& sql) {
  std::lock_guard lock(impl_->mu);
  if (impl_->db == nullptr) return ClosedError();
  auto statement = std::make_unique<SqlStatement::Impl>();
  statement->db = impl_.get();
  if (sql.size() > kMaxStatementTextBytes) {
    return Errorf("%w: prepare: a text of %d bytes, more than %d", ErrSqlite,
                  static_cast<int64_t>(sql.size()), static_cast<int64_t>(kMaxStatementTextBytes));
  }
  const char* tail = nullptr;
  int code = sqlite3_prepare_v2(impl_->db, sql.data(), static_cast<int>(sql.size()),
                                &statement->stmt, &tail);
  if (code != SQLITE_OK) return SqliteError(impl_->db, code, "prepare");
  size_t used = tail != nullptr ? static_cast<size_t>(tail - sql.data()) : sql.size();
  // SQLite reads a text only up to its first NUL byte: whatever follows
  // would be dropped without a word.
  if (used < sql.size() && sql[used] == '\0') {
    return Errorf("%w: prepare: a NUL byte at offset %d of the text", ErrSqlite,
                  static_cast<int64_t>(used));
  }
  sql.remove_prefix(std::min(used, sql.size()));
  if (statement->stmt == nullptr) {
    // Nothing but blanks and comments was left.
    sql = {};
    return std::optional<SqlStatement>();
  }
  return std::optional<SqlStatement>(SqlStatement(std::move(statement)));
}

Result<void> SqlDb::ExecScript(const Context& ctx, std::string_view sql) {
  std::lock_guard lock(impl_->mu);
  if (impl_->db == nullptr) return ClosedError();
  std::string text(sql);
  sqlite3_progress_handler(impl_->db, kProgressSteps, ProgressHandler, const_cast<Context*>(&ctx));
  char* message = nullptr;
  int code = sqlite3_exec(impl_->db, text.c_str(), nullptr, nullptr, &message);
  sqlite3_progress_handler(impl_->db, 0, nullptr, nullptr);
  std::string detail = message != nullptr ? message : "";
  sqlite3_free(message);
  if (code == SQLITE_INTERRUPT && ctx.Err()) return ctx.Err();
  if (code != SQLITE_OK) return Errorf("%w: exec: %s (%d)", ErrSqlite, detail, code);
  return Ok();
}

Result<int64_t> SqlDb::Exec(const Context& ctx, std::string_view sql,
                            const std::vector<SqlValue>& args) {
  std::lock_guard lock(impl_->mu);
  sqlite3_stmt* stmt = TRY(impl_->Cached(sql));
  ResetOnExit reset{stmt};
  TRY(BindArguments(impl_->db, stmt, args, SQLITE_STATIC));
  return RunToEnd(impl_->db, stmt, ctx);
}

Result<std::vector<SqlRow>> SqlDb::Query(const Context& ctx, std::string_view sql,
                                         const std::vector<SqlValue>& args) {
  std::lock_guard lock(impl_->mu);
  sqlite3_stmt* stmt = TRY(impl_->Cached(sql));
  ResetOnExit reset{stmt};
  TRY(BindArguments(impl_->db, stmt, args, SQLITE_STATIC));
  std::vector<SqlRow> rows;
  while (TRY(StepStatement(impl_->db, stmt, ctx))) {
    if (rows.size() >= kMaxSqlRows) {
      return Errorf("%w: query returns more than %d rows", ErrSqlite, kMaxSqlRows);
    }
    rows.push_back(RowValues(stmt));
  }
  return rows;
}

Result<SqlRow> SqlDb::QueryRow(const Context& ctx, std::string_view sql,
                               const std::vector<SqlValue>& args) {
  std::lock_guard lock(impl_->mu);
  sqlite3_stmt* stmt = TRY(impl_->Cached(sql));
  ResetOnExit reset{stmt};
  TRY(BindArguments(impl_->db, stmt, args, SQLITE_STATIC));
  if (!TRY(StepStatement(impl_->db, stmt, ctx))) return ErrNoRows;
  return RowValues(stmt);
}

// ---- statements ----

SqlStatement::SqlStatement(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SqlStatement::SqlStatement(SqlStatement&&) noexcept = default;
SqlStatement& SqlStatement::operator=(SqlStatement&&) noexcept = default;
SqlStatement::~SqlStatement() {
  if (impl_) {
    std::lock_guard lock(impl_->db->mu);
    impl_.reset();
  }
}

Result<void> SqlStatement::Bind(const std::vector<SqlValue>& args) {
  std::lock_guard lock(impl_->db->mu);
  if (impl_->db->db == nullptr) return ClosedError();
  sqlite3_reset(impl_->stmt);
  sqlite3_clear_bindings(impl_->stmt);
  return BindArguments(impl_->db->db, impl_->stmt, args, SQLITE_TRANSIENT);
}

Result<bool> SqlStatement::Step(const Context& ctx) {
  std::lock_guard lock(impl_->db->mu);
  if (impl_->db->db == nullptr) return ClosedError();
  return StepStatement(impl_->db->db, impl_->stmt, ctx);
}

Result<int64_t> SqlStatement::Run(const Context& ctx) {
  std::lock_guard lock(impl_->db->mu);
  if (impl_->db->db == nullptr) return ClosedError();
  return RunToEnd(impl_->db->db, impl_->stmt, ctx);
}

// The column readers take the connection's lock too: the connection is
// opened without SQLite's own mutex, and reading a value may convert it
// with the connection's allocator while another thread steps.
int SqlStatement::ColumnCount() const {
  std::lock_guard lock(impl_->db->mu);
  return sqlite3_column_count(impl_->stmt);
}

std::string SqlStatement::ColumnName(int column) const {
  std::lock_guard lock(impl_->db->mu);
  const char* name = sqlite3_column_name(impl_->stmt, column);
  return name != nullptr ? name : "";
}

SqlValue SqlStatement::Column(int column) const {
  std::lock_guard lock(impl_->db->mu);
  return ColumnValue(impl_->stmt, column);
}

SqlRow SqlStatement::Row() const {
  std::lock_guard lock(impl_->db->mu);
  return RowValues(impl_->stmt);
}

// ---- transactions ----

struct SqlTx::Lock {
  std::unique_lock<std::recursive_mutex> lock;
  std::unique_lock<std::recursive_mutex> keyless;  // released first
};

SqlTx::SqlTx(SqlDb* db, std::unique_ptr<Lock> lock, bool restore_keys)
    : db_(db), lock_(std::move(lock)), restore_keys_(restore_keys) {}
SqlTx::SqlTx(SqlTx&& other) noexcept
    : db_(other.db_),
      lock_(std::move(other.lock_)),
      restore_keys_(other.restore_keys_),
      done_(other.done_) {
  other.done_ = true;
}

SqlTx::~SqlTx() {
  if (!done_) (void)Rollback();
}

namespace {

constexpr std::string_view kForeignKeysOff = "PRAGMA foreign_keys=OFF";
constexpr std::string_view kForeignKeysOn = "PRAGMA foreign_keys=ON";

}  // namespace

Result<SqlTx> SqlTx::Start(SqlDb* db, const Context& ctx, std::string_view begin,
                           SqlTxOptions options) {
  auto lock = std::make_unique<SqlTx::Lock>();
  lock->lock = std::unique_lock(db->impl_->mu);
  if (!options.foreign_keys && db->impl_->keyless_allowed) {
    if (db->impl_->db == nullptr) return ClosedError();
    // An open transaction of the connection holds the write lock the
    // second connection would wait for.
    if (sqlite3_get_autocommit(db->impl_->db) == 0) {
      return Errorf("%w: a transaction is already open on the connection", ErrSqlite);
    }
    SqlDb* keyless = TRY(db->WithoutForeignKeys());
    lock->keyless = std::unique_lock(keyless->impl_->mu);
    TRY(keyless->Exec(ctx, begin));
    return SqlTx(keyless, std::move(lock), false);
  }
  // SQLite applies the pragma when it prepares it, so an Exec that fails
  // after preparing (an ended context) may still have turned the keys off:
  // the pragma runs whatever the caller's context, and the keys are set
  // back on whenever the transaction does not start.
  Result<int64_t> begun =
      options.foreign_keys ? Result<int64_t>(int64_t{0}) : db->Exec(Background(), kForeignKeysOff);
  if (begun.ok()) begun = db->Exec(ctx, begin);
  if (!begun.ok()) {
    if (!options.foreign_keys) (void)db->Exec(Background(), kForeignKeysOn);
    return begun.error();
  }
  return SqlTx(db, std::move(lock), !options.foreign_keys);
}

Result<SqlTx> SqlDb::Begin(const Context& ctx) { return SqlTx::Start(this, ctx, "BEGIN", {}); }

Result<SqlTx> SqlDb::BeginImmediate(const Context& ctx, SqlTxOptions options) {
  return SqlTx::Start(this, ctx, "BEGIN IMMEDIATE", options);
}

Result<int64_t> SqlTx::Exec(const Context& ctx, std::string_view sql,
                            const std::vector<SqlValue>& args) {
  if (done_) return Errorf("%w: transaction already finished", ErrSqlite);
  return db_->Exec(ctx, sql, args);
}

Result<std::vector<SqlRow>> SqlTx::Query(const Context& ctx, std::string_view sql,
                                         const std::vector<SqlValue>& args) {
  if (done_) return Errorf("%w: transaction already finished", ErrSqlite);
  return db_->Query(ctx, sql, args);
}

Result<SqlRow> SqlTx::QueryRow(const Context& ctx, std::string_view sql,
                               const std::vector<SqlValue>& args) {
  if (done_) return Errorf("%w: transaction already finished", ErrSqlite);
  return db_->QueryRow(ctx, sql, args);
}

Result<void> SqlTx::Commit() {
  if (done_) return Errorf("%w: transaction already finished", ErrSqlite);
  Result<int64_t> result = db_->Exec(Background(), "COMMIT");
  if (!result.ok()) {
    (void)Rollback();
    return result.error();
  }
  return End();
}

Result<void> SqlTx::Rollback() {
  if (done_) return Ok();
  Result<int64_t> result = db_->Exec(Background(), "ROLLBACK");
  Result<void> ended = End();
  if (!result.ok()) return result.error();
  return ended;
}

Result<void> SqlTx::End() {
  done_ = true;
  // Back on before the lock lets any other statement of the connection run.
  // Inside a transaction the pragma does nothing: a ROLLBACK that failed and
  // left one open is reported, since the keys are still off.
  Result<int64_t> restored =
      restore_keys_ ? db_->Exec(Background(), kForeignKeysOn) : Result<int64_t>(int64_t{0});
  if (restored.ok() && restore_keys_ && db_->impl_->db != nullptr &&
      sqlite3_get_autocommit(db_->impl_->db) == 0) {
    restored = Errorf("%w: transaction still open, foreign keys still off", ErrSqlite);
  }
  lock_.reset();
  if (!restored.ok()) return restored.error();
  return Ok();
}

}  // namespace base
