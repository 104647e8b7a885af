#pragma once
// The application store: larimo.sqlite in the agent's directory, holding what
// the Pagloom workflow learned about pages (page data, content queries,
// layouts, previews, page and query feeds) and what the Hushpost workflow
// checked and muted. The named queries are in bot/db/sqlc.
//
//   std::string path = dir + "/" + std::string(bot::db::kFileName);
//   TRY(bot::db::SeedUnlessPresent(path));
//   std::unique_ptr<base::SqlDb> db = TRY(bot::db::Open(path));
//   bot::db::sqlc::Queries queries(db.get());
//
// Every connection enforces foreign keys. Only a database that started from
// the seed declares any (layouts, content queries and previews refer to
// their page data); migration creates none.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/sqlite/migrator.h"
#include "base/sqlite/sqlite.h"

namespace bot::db {

inline constexpr std::string_view kFileName = "larimo.sqlite";

// The eight tables in the order Open migrates them: hushposts,
// hushpost_checks, paglooms, pagloom_page_data, pagloom_queries,
// pagloom_previews, pagloom_page_feeds, pagloom_query_feeds.
const std::vector<base::SqlTable>& Models();

// The bytes of the seed database file (4096-byte pages, rollback journal,
// UTF-8).
std::string_view Seed();

// Writes the seed as a new file at `path` with mode 0644. An existing file
// is never replaced: it fails then, and leaves that file as it was. The
// bytes go to a temporary file in the same directory, which gets the name
// only once it is complete and on disk: a write killed half-way leaves no
// file at `path`, so the next start seeds afresh. `on_written`, when set,
// is called after each chunk with the bytes written so far.
base::Result<void> WriteSeed(const std::string& path,
                             const std::function<void(size_t written)>& on_written = {});

// Writes the seed at `path` unless a file is there, and tells whether it
// did. A file there before, or one another program made while the seed was
// being written (a sqlite3 shell opened on the path creates it empty), is
// kept as it is, for Open to use as it would any existing file; the write
// fails only when no file is left at `path`.
base::Result<bool> SeedUnlessPresent(const std::string& path,
                                     const std::function<void(size_t written)>& on_written = {});

// Chunks of the seed's write; a kill between two leaves only the temporary
// file.
inline constexpr size_t kSeedChunkBytes = 64 << 10;

// Opens the database at `path` (SQLite creates a missing file empty) and
// adds the tables, columns and indexes of Models() that it lacks, keeping
// every row. Returns the first error of opening or migrating, and then no
// handle. The handle is shared by every task: it serialises their
// statements.
base::Result<std::unique_ptr<base::SqlDb>> Open(const std::string& path);

}  // namespace bot::db
