#pragma once
// The schema text of an open SQLite database: every table, index, trigger
// and view statement (SQLite's own objects excluded) ordered by name, each
// without backticks and followed by ";" and a newline.
//
//   std::string schema = TRY(vantic::shared::GetSQLiteSchema(ctx, db));
#include <string>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/sqlite/sqlite.h"

namespace vantic::shared {

base::Result<std::string> GetSQLiteSchema(const base::Context& ctx, base::SqlDb& db);

}  // namespace vantic::shared
