/*
 * Creates or opens the SQLite file, migrates it to the table list below and runs the `prompts`
 * statements on it. Open builds on OpenMigrated and then reads the schema back, so the text it
 * returns describes the migrated tables. The queries bind values and read columns by position: a
 * change to a statement's column order must be made in the matching method too. Failures leave
 * through TRY as error results, and the handle opened so far is released with them.
 */
#include "vantic/db/db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format/format.h"
#include "base/timex/rfc3339.h"
#include "vantic/shared/sqlite_schema.h"

namespace vantic::db {

namespace {

using base::SqlColumn;

// Leaves out response, usage and h_time_taken, which stay NULL until AddPromptResponse fills them
// in.
constexpr std::string_view kAddPrompt = R"(-- name: AddPrompt :one
INSERT INTO prompts (session_id, agent, state, history_len, system, request, cache, created_at,
                     mach_time_sum, mach_time, thread)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
RETURNING id)";

// The id is bound last because its placeholder stands in the WHERE clause.
constexpr std::string_view kAddPromptResponse = R"(-- name: AddPromptResponse :exec
UPDATE prompts SET response = ?, usage = ?, h_time_taken = ? WHERE id = ?
RETURNING id)";

// The column order here fixes the row indexes in ListPromptsBySessID: system is 4 and history_len
// 5, while the insert above binds history_len before system.
constexpr std::string_view kListPromptsBySessID = R"(-- name: ListPromptsBySessID :one
SELECT id, session_id, agent, state, system, history_len, request, cache, response, usage,
       thread, created_at, mach_time_sum, mach_time, h_time_taken
FROM prompts WHERE session_id = ? LIMIT 1)";

// Times are stored as RFC 3339 texts in UTC with nanoseconds.
std::string TimeText(std::chrono::system_clock::time_point time) {
  // ListPromptsBySessID parses this text back, so the two must keep to one format.
  return base::FormatRfc3339Nano(time);
}

}  // namespace

// Built once, on the first call, and shared by reference afterwards. Columns without kNotNull are
// the ones held as optionals in Prompt; the last list of a table names its indexes and their
// columns.
const std::vector<base::SqlTable>& Tables() {
  static const std::vector<base::SqlTable> tables = {
      {"prompts",
       {{"id", "integer", SqlColumn::kPrimaryKeyAutoIncrement},
        {"session_id", "text", SqlColumn::kNotNull},
        {"agent", "text", SqlColumn::kNotNull},
        {"state", "text", SqlColumn::kNotNull},
        {"system", "text", SqlColumn::kNotNull},
        {"history_len", "integer", SqlColumn::kNotNull},
        {"request", "text", SqlColumn::kNotNull},
        {"cache", "text"},
        {"response", "text"},
        {"usage", "text"},
        {"thread", "text"},
        {"created_at", "datetime", SqlColumn::kNotNull},
        {"mach_time_sum", "integer", SqlColumn::kNotNull},
        {"mach_time", "text", SqlColumn::kNotNull},
        {"h_time_taken", "text"}},
       {{"session", {"session_id"}}}},
      {"characters",
       {{"id", "integer", SqlColumn::kPrimaryKeyAutoIncrement},
        {"result", "text", SqlColumn::kNotNull}}},
      {"resources",
       {{"id", "integer", SqlColumn::kPrimaryKeyAutoIncrement},
        {"key", "text", SqlColumn::kNotNull},
        {"value", "text", SqlColumn::kNotNull}}},
      {"key_values",
       {{"key", "text", SqlColumn::kNotNull},
        {"value", "text", SqlColumn::kNotNull},
        {"group", "text"}},
       {{"keys", {"key"}}, {"groups", {"group"}}}},
  };
  return tables;
}

base::Result<int64_t> Queries::AddPrompt(const base::Context& ctx, const AddPromptParams& p) {
  base::SqlRow row =
      TRY(db_->QueryRow(ctx, kAddPrompt,
                        {p.SessionID, p.Agent, p.State, p.HistoryLen, p.System, p.Request, p.Cache,
                         TimeText(p.CreatedAt), p.MachTimeSum, p.MachTime, p.Thread}));
  // RETURNING yields a single column, so index 0 is the new id.
  return row[0].Int();
}

base::Result<void> Queries::AddPromptResponse(const base::Context& ctx,
                                              const AddPromptResponseParams& p) {
  // All three columns are set on each call, so an empty optional replaces an earlier value with
  // NULL.
  TRY(db_->Exec(ctx, kAddPromptResponse, {p.Response, p.Usage, p.HTimeTaken, p.ID}));
  return base::Ok();
}

base::Result<Prompt> Queries::ListPromptsBySessID(const base::Context& ctx,
                                                  const std::string& session_id) {
  // A session without rows ends here with the query's error, before any column is read.
  base::SqlRow row = TRY(db_->QueryRow(ctx, kListPromptsBySessID, {session_id}));
  Prompt prompt;
  prompt.ID = row[0].Int();
  prompt.SessionID = row[1].Text();
  prompt.Agent = row[2].Text();
  prompt.State = row[3].Text();
  prompt.System = row[4].Text();
  prompt.HistoryLen = row[5].Int();
  prompt.Request = row[6].Text();
  // OptionalText keeps NULL apart from an empty text, so an unset cache comes back without a
  // value.
  prompt.Cache = row[7].OptionalText();
  prompt.Response = row[8].OptionalText();
  prompt.Usage = row[9].OptionalText();
  prompt.Thread = row[10].OptionalText();
  // A created_at that does not parse fails the whole read. Only the instant is kept, not the
  // offset.
  base::OffsetTime created = TRY(base::ParseRfc3339(row[11].Text()));
  prompt.CreatedAt = created.time;
  prompt.MachTimeSum = row[12].Int();
  prompt.MachTime = row[13].Text();
  prompt.HTimeTaken = row[14].OptionalText();
  return prompt;
}

base::Result<std::unique_ptr<base::SqlDb>> OpenMigrated(const std::string& path) {
  // Created private before SQLite opens it; SQLite gives its journal files
  // the same mode.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // There is no O_EXCL or O_TRUNC, so an existing file keeps its content and its mode; 0600
  // applies only when the file is created here.
  if (fd < 0) return base::Errorf("open %s: %s", path, std::strerror(errno));
  ::close(fd);
  // On the heap, the handle keeps its address when ownership moves, so a Queries that points to it
  // stays valid.
  auto db = std::make_unique<base::SqlDb>(TRY(base::SqlDb::Open(path)));
  base::Context ctx = base::Background();
  TRY(base::MigrateSql(ctx, *db, Tables()));
  return db;
}

base::Result<Opened> Open(const std::string& path) {
  Opened opened;
  opened.db = TRY(OpenMigrated(path));
  opened.schema = TRY(shared::GetSQLiteSchema(base::Background(), *opened.db));
  return opened;
}

}  // namespace vantic::db
