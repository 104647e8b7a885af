#include "base/sqlite/sqlite.h"

#include <sqlite3.h>

#include <mutex>

#include "base/format/format.h"

namespace base {

namespace {

Error SqliteError(sqlite3* db, int code, std::string_view doing) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return Errorf("%w: %s: %s (%d)", ErrSqlite, doing, message, code);
}

// Interrupts a running statement once its context ends. Called by SQLite
// every kProgressSteps virtual-machine steps on the thread running the step.
constexpr int kProgressSteps = 1000;
int ProgressHandler(void* context) {
  const Context* ctx = static_cast<const Context*>(context);
  return ctx->Err() ? 1 : 0;
}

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
  sqlite3* db = nullptr;
  std::string path;
  std::recursive_mutex mu;  // serialises every use of `db`

  ~Impl() {
    if (db != nullptr) sqlite3_close_v2(db);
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
  int flags =
      SQLITE_OPEN_NOMUTEX |
      (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  int code = sqlite3_open_v2(path.c_str(), &impl->db, flags, nullptr);
  if (code != SQLITE_OK) {
    Error err = SqliteError(impl->db, code, "open " + path);
    return err;
  }
  sqlite3_extended_result_codes(impl->db, 1);
  sqlite3_busy_timeout(impl->db, static_cast<int>(options.busy_timeout.count()));
  SqlDb db(std::move(impl));
  Context background = Background();
  TRY(db.ExecScript(background, "PRAGMA foreign_keys=ON"));
  if (options.wal && !options.read_only) {
    TRY(db.ExecScript(background, "PRAGMA journal_mode=WAL"));
  }
  return db;
}

const std::string& SqlDb::Path() const { return impl_->path; }

int64_t SqlDb::LastInsertRowId() const {
  std::lock_guard lock(impl_->mu);
  return sqlite3_last_insert_rowid(impl_->db);
}

Result<SqlStatement> SqlDb::Prepare(std::string_view sql) {
  std::lock_guard lock(impl_->mu);
  auto statement = std::make_unique<SqlStatement::Impl>();
  statement->db = impl_.get();
  int code = sqlite3_prepare_v2(impl_->db, sql.data(), static_cast<int>(sql.size()),
                                &statement->stmt, nullptr);
  if (code != SQLITE_OK) return SqliteError(impl_->db, code, "prepare");
  if (statement->stmt == nullptr) return Errorf("%w: prepare: empty statement", ErrSqlite);
  return SqlStatement(std::move(statement));
}

Result<void> SqlDb::ExecScript(const Context& ctx, std::string_view sql) {
  std::lock_guard lock(impl_->mu);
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
  SqlStatement statement = TRY(Prepare(sql));
  TRY(statement.Bind(args));
  while (TRY(statement.Step(ctx))) {
  }
  return static_cast<int64_t>(sqlite3_changes64(impl_->db));
}

Result<std::vector<SqlRow>> SqlDb::Query(const Context& ctx, std::string_view sql,
                                         const std::vector<SqlValue>& args) {
  std::lock_guard lock(impl_->mu);
  SqlStatement statement = TRY(Prepare(sql));
  TRY(statement.Bind(args));
  std::vector<SqlRow> rows;
  while (TRY(statement.Step(ctx))) {
    if (rows.size() >= kMaxSqlRows) {
      return Errorf("%w: query returns more than %d rows", ErrSqlite, kMaxSqlRows);
    }
    rows.push_back(statement.Row());
  }
  return rows;
}

Result<SqlRow> SqlDb::QueryRow(const Context& ctx, std::string_view sql,
                               const std::vector<SqlValue>& args) {
  std::lock_guard lock(impl_->mu);
  SqlStatement statement = TRY(Prepare(sql));
  TRY(statement.Bind(args));
  if (!TRY(statement.Step(ctx))) return ErrNoRows;
  return statement.Row();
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
  sqlite3_stmt* stmt = impl_->stmt;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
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
        code = sqlite3_bind_text64(stmt, i + 1, value.Text().data(), value.Text().size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case SqlValue::Kind::kBlob:
        code = sqlite3_bind_blob64(stmt, i + 1, value.Text().data(), value.Text().size(),
                                   SQLITE_TRANSIENT);
        break;
    }
    if (code != SQLITE_OK) return SqliteError(impl_->db->db, code, "bind");
  }
  return Ok();
}

Result<bool> SqlStatement::Step(const Context& ctx) {
  std::lock_guard lock(impl_->db->mu);
  sqlite3* db = impl_->db->db;
  if (Error err = ctx.Err()) return err;
  sqlite3_progress_handler(db, kProgressSteps, ProgressHandler, const_cast<Context*>(&ctx));
  int code = sqlite3_step(impl_->stmt);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  Error err = SqliteError(db, code, "step");
  sqlite3_reset(impl_->stmt);
  if ((code & 0xff) == SQLITE_INTERRUPT && ctx.Err()) return ctx.Err();
  return err;
}

int SqlStatement::ColumnCount() const { return sqlite3_column_count(impl_->stmt); }

std::string SqlStatement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(impl_->stmt, column);
  return name != nullptr ? name : "";
}

SqlValue SqlStatement::Column(int column) const {
  sqlite3_stmt* stmt = impl_->stmt;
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

SqlRow SqlStatement::Row() const {
  std::lock_guard lock(impl_->db->mu);
  SqlRow row;
  int count = ColumnCount();
  row.reserve(count);
  for (int i = 0; i < count; ++i) row.push_back(Column(i));
  return row;
}

// ---- transactions ----

struct SqlTx::Lock {
  std::unique_lock<std::recursive_mutex> lock;
};

SqlTx::SqlTx(SqlDb* db, std::unique_ptr<Lock> lock) : db_(db), lock_(std::move(lock)) {}
SqlTx::SqlTx(SqlTx&& other) noexcept
    : db_(other.db_), lock_(std::move(other.lock_)), done_(other.done_) {
  other.done_ = true;
}

SqlTx::~SqlTx() {
  if (!done_) (void)Rollback();
}

Result<SqlTx> SqlDb::Begin(const Context& ctx) {
  auto lock = std::make_unique<SqlTx::Lock>();
  lock->lock = std::unique_lock(impl_->mu);
  TRY(Exec(ctx, "BEGIN"));
  return SqlTx(this, std::move(lock));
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
  done_ = true;
  lock_.reset();
  return Ok();
}

Result<void> SqlTx::Rollback() {
  if (done_) return Ok();
  done_ = true;
  Result<int64_t> result = db_->Exec(Background(), "ROLLBACK");
  lock_.reset();
  if (!result.ok()) return result.error();
  return Ok();
}

}  // namespace base
