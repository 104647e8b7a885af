#pragma once
// The framework's own database, vantic.sqlite in the agent directory: the
// LLM calls of the prompt engine (`prompts`), the LLM layer's generated
// character and phrase resources (`characters`, `resources`) and general
// key-value data (`key_values`), with the named queries on `prompts`.
//
//   vantic::db::Opened opened = TRY(vantic::db::Open(dir + "/vantic.sqlite"));
//   vantic::db::Queries queries = vantic::db::New(opened.db.get());
//   int64_t id = TRY(queries.AddPrompt(ctx, params));
//
// A new file is created readable by its owner only (0600): it holds
// prompts and responses.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/record/record.h"
#include "base/sqlite/migrator.h"
#include "base/sqlite/sqlite.h"

namespace vantic::db {

// A row of `prompts`.
struct Prompt {
  int64_t ID = 0;
  std::string SessionID;
  std::string Agent;
  std::string State;
  std::string System;
  int64_t HistoryLen = 0;
  std::string Request;
  std::optional<std::string> Cache;
  std::optional<std::string> Response;
  std::optional<std::string> Usage;
  std::optional<std::string> Thread;
  std::chrono::system_clock::time_point CreatedAt;
  int64_t MachTimeSum = 0;
  std::string MachTime;
  std::optional<std::string> HTimeTaken;

  LARIMO_RECORD(Prompt, "db.Prompt", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(SessionID, R"(json:"session_id")"),
                LARIMO_FIELD(Agent, R"(json:"agent")"), LARIMO_FIELD(State, R"(json:"state")"),
                LARIMO_FIELD(System, R"(json:"system")"),
                LARIMO_FIELD(HistoryLen, R"(json:"history_len")"),
                LARIMO_FIELD(Request, R"(json:"request")"), LARIMO_FIELD(Cache, R"(json:"cache")"),
                LARIMO_FIELD(Response, R"(json:"response")"),
                LARIMO_FIELD(Usage, R"(json:"usage")"), LARIMO_FIELD(Thread, R"(json:"thread")"),
                LARIMO_FIELD(CreatedAt, R"(json:"created_at")"),
                LARIMO_FIELD(MachTimeSum, R"(json:"mach_time_sum")"),
                LARIMO_FIELD(MachTime, R"(json:"mach_time")"),
                LARIMO_FIELD(HTimeTaken, R"(json:"h_time_taken")"))
};

struct AddPromptParams {
  std::string SessionID;
  std::string Agent;
  std::string State;
  int64_t HistoryLen = 0;
  std::string System;
  std::string Request;
  std::optional<std::string> Cache;
  std::chrono::system_clock::time_point CreatedAt;
  int64_t MachTimeSum = 0;
  std::string MachTime;
  std::optional<std::string> Thread;
};

struct AddPromptResponseParams {
  std::optional<std::string> Response;
  std::optional<std::string> Usage;
  std::optional<std::string> HTimeTaken;
  int64_t ID = 0;
};

// The tables, in migration order.
const std::vector<base::SqlTable>& Tables();

// The named queries over one handle: the database or a transaction, which
// must outlive the Queries.
class Queries {
 public:
  explicit Queries(base::SqlExecutor* db) : db_(db) {}
  Queries WithTx(base::SqlTx* tx) const { return Queries(tx); }

  // The new row's id.
  base::Result<int64_t> AddPrompt(const base::Context& ctx, const AddPromptParams& params);
  // No row of that id is no error.
  base::Result<void> AddPromptResponse(const base::Context& ctx,
                                       const AddPromptResponseParams& params);
  // One row of the session (no order); base::ErrNoRows when there is none.
  base::Result<Prompt> ListPromptsBySessID(const base::Context& ctx, const std::string& session_id);

 private:
  base::SqlExecutor* db_;  // not owned
};

inline Queries New(base::SqlExecutor* db) { return Queries(db); }

struct Opened {
  std::unique_ptr<base::SqlDb> db;
  std::string schema;  // GetSQLiteSchema after migration
};

// Opens (creating when missing) and migrates the database; on error no
// handle is returned and the tables made so far stay.
base::Result<Opened> Open(const std::string& path);
// Open without reading the schema back, for callers that only use the
// connection.
base::Result<std::unique_ptr<base::SqlDb>> OpenMigrated(const std::string& path);

}  // namespace vantic::db
