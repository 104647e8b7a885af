#include "bot/db/db.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/format/format.h"

namespace bot::db {

namespace internal {
std::string_view SeedBytes();  // seed_data.cpp, generated
}  // namespace internal

namespace {

using base::SqlColumn;

constexpr SqlColumn kId{"id", "integer", SqlColumn::kPrimaryKeyAutoIncrement};

SqlColumn NotNull(const char* name, const char* type = "text") {
  return {name, type, SqlColumn::kNotNull};
}
SqlColumn Nullable(const char* name, const char* type = "text") {
  return {name, type, SqlColumn::kNullable};
}
SqlColumn Flag(const char* name, const char* default_value) {
  return {name, "boolean", SqlColumn::kNotNull, default_value};
}

}  // namespace

const std::vector<base::SqlTable>& Models() {
  static const std::vector<base::SqlTable> models = {
      {"hushposts",
       {kId, NotNull("url"), NotNull("first_lang"), NotNull("second_lang"),
        NotNull("profanities", "numeric"), NotNull("english_words", "numeric")}},
      {"hushpost_checks", {{"hash", "text", SqlColumn::kPrimaryKey}, NotNull("date", "datetime")}},
      {"paglooms",
       {kId, NotNull("page_data_id", "integer"), Flag("enabled", "true"), NotNull("template_url"),
        NotNull("html"), NotNull("target_query"), NotNull("js_func"), NotNull("js_func_html"),
        NotNull("url"), NotNull("gen_data"), Nullable("name"), Nullable("model"),
        Nullable("user_comment"), Nullable("explanation")},
       {{"idx_paglooms_page_data_id", {"page_data_id"}}}},
      {"pagloom_page_data",
       {kId, NotNull("hostname"), NotNull("disqualifying_queries"), NotNull("url"),
        NotNull("model"), Flag("enabled", "true"), Flag("rss_only", "false")}},
      {"pagloom_queries",
       {kId, NotNull("page_data_id", "integer"), NotNull("name"), NotNull("reason"),
        NotNull("query"), NotNull("score", "integer"), NotNull("js_func"), NotNull("url"),
        Nullable("js_merge_func"), Nullable("js_return"), Nullable("js_rss_func"),
        Nullable("js_rss_return"), Flag("enabled", "true"), Nullable("model")},
       {{"idx_pagloom_queries_page_data_id", {"page_data_id"}}}},
      {"pagloom_previews",
       {kId, NotNull("page_data_id", "integer"), NotNull("html"), NotNull("template_url"),
        Flag("enabled", "true"), NotNull("hostname"), NotNull("url"), Nullable("explanation"),
        Nullable("gen_data"), Nullable("user_comment"), Nullable("model")},
       {{"idx_pagloom_previews_page_data_id", {"page_data_id"}}}},
      {"pagloom_page_feeds",
       {kId, NotNull("page_data_id", "integer"), Nullable("title"), Nullable("url"),
        NotNull("frequency"), Flag("enabled", "true"), Nullable("last_refresh", "datetime")},
       {{"idx_pagloom_page_feeds_page_data_id", {"page_data_id"}}}},
      {"pagloom_query_feeds",
       {kId, NotNull("pagloom_page_feed_id", "integer"), NotNull("pagloom_query_id", "integer"),
        Nullable("content")},
       {{"idx_pagloom_query_feeds_pagloom_page_feed_id", {"pagloom_page_feed_id"}},
        {"idx_pagloom_query_feeds_pagloom_query_id", {"pagloom_query_id"}},
        {"idx_pagloom_query_feeds_page_feed_query",
         {"pagloom_page_feed_id", "pagloom_query_id"},
         true}}},
  };
  return models;
}

std::string_view Seed() { return internal::SeedBytes(); }

base::Result<void> WriteSeed(const std::string& path,
                             const std::function<void(size_t written)>& on_written) {
  // A name of its own per write: two writers never share a temporary file.
  static std::atomic<uint64_t> writes{0};
  std::string temporary =
      base::Sprintf("%s.%d.%d.seed-tmp", path, static_cast<int64_t>(getpid()), writes.fetch_add(1));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return base::Errorf("write seed %s: %s", path, std::strerror(errno));
  auto fail = [&](std::string_view what) {
    base::Error err = base::Errorf("write seed %s: %s: %s", path, what, std::strerror(errno));
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return err;
  };
  std::string_view bytes = Seed();
  size_t written_total = 0;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), kSeedChunkBytes));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail("write");
    bytes.remove_prefix(static_cast<size_t>(written));
    written_total += static_cast<size_t>(written);
    if (on_written) on_written(written_total);
  }
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    fd = -1;
    return fail("close");
  }
  fd = -1;
  // link, unlike rename, never replaces a file that appeared meanwhile.
  if (::link(temporary.c_str(), path.c_str()) != 0) return fail("link");
  ::unlink(temporary.c_str());
  return base::Ok();
}

namespace {

bool Present(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

base::Result<bool> SeedUnlessPresent(const std::string& path,
                                     const std::function<void(size_t written)>& on_written) {
  if (Present(path) || Seed().empty()) return false;
  base::Result<void> written = WriteSeed(path, on_written);
  if (written.ok()) return true;
  if (Present(path)) return false;  // made meanwhile: theirs is kept
  return written.error();
}

base::Result<std::unique_ptr<base::SqlDb>> Open(const std::string& path) {
  auto db = std::make_unique<base::SqlDb>(TRY(base::SqlDb::Open(path)));
  TRY(base::MigrateSql(base::Background(), *db, Models()));
  return db;
}

}  // namespace bot::db
