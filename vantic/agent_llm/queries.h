#pragma once
// The LLM layer's named queries over the framework database's `characters`
// (generated characters as JSON, the newest is current) and `resources`
// (one row per phrase variant) tables.
//
//   Queries q(db);  // the database or a transaction; must outlive q
//   int64_t id = TRY(q.AddCharacter(ctx, json));
//   Character newest = TRY(q.GetCharacter(ctx));  // base::ErrNoRows when empty
#include <cstdint>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/record/record.h"
#include "base/sqlite/sqlite.h"

namespace vantic::agent_llm {

struct Character {
  int64_t ID = 0;
  std::string Result;
  LARIMO_RECORD(Character, "agent_llm.Character", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(Result, R"(json:"result")"))
};

struct Resource {
  int64_t ID = 0;
  std::string Key;
  std::string Value;
  LARIMO_RECORD(Resource, "agent_llm.Resource", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(Key, R"(json:"key")"), LARIMO_FIELD(Value, R"(json:"value")"))
};

struct AddResourceParams {
  std::string Key;
  std::string Value;
  LARIMO_RECORD(AddResourceParams, "agent_llm.AddResourceParams",
                LARIMO_FIELD(Key, R"(json:"key")"), LARIMO_FIELD(Value, R"(json:"value")"))
};

inline constexpr std::string_view kAddCharacterSql =
    "-- name: AddCharacter :one\nINSERT INTO characters (result)\nVALUES (?)\nRETURNING id\n";
inline constexpr std::string_view kAddResourceSql =
    "-- name: AddResource :one\nINSERT INTO resources (key, value)\nVALUES (?, ?)\nRETURNING id\n";
inline constexpr std::string_view kDeleteAllCharacterSql =
    "-- name: DeleteAllCharacter :exec\nDELETE\nFROM characters\n";
inline constexpr std::string_view kDeleteAllResourcesSql =
    "-- name: DeleteAllResources :exec\nDELETE\nFROM resources\n";
inline constexpr std::string_view kGetCharacterSql =
    "-- name: GetCharacter :one\nSELECT id, result\nFROM characters\nORDER BY id DESC\nLIMIT 1\n";
inline constexpr std::string_view kGetResourcesSql =
    "-- name: GetResources :many\nSELECT id, \"key\", value\nFROM resources\n";

class Queries {
 public:
  explicit Queries(base::SqlExecutor* db) : db_(db) {}
  Queries WithTx(base::SqlTx* tx) const;

  base::Result<int64_t> AddCharacter(const base::Context& ctx, const std::string& result);
  base::Result<int64_t> AddResource(const base::Context& ctx, const AddResourceParams& params);
  base::Result<void> DeleteAllCharacter(const base::Context& ctx);
  base::Result<void> DeleteAllResources(const base::Context& ctx);
  // The newest character; base::ErrNoRows when there is none.
  base::Result<Character> GetCharacter(const base::Context& ctx);
  // Every variant in the order the table gives them; empty when none.
  base::Result<std::vector<Resource>> GetResources(const base::Context& ctx);

 private:
  base::SqlExecutor* db_;  // not owned
};

}  // namespace vantic::agent_llm
