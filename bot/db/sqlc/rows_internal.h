#pragma once
// Package-private: turns parameter records into bound values and result
// rows into row records, field by field in declaration order (models.h), and
// runs a statement for each of the three result kinds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/record/record.h"
#include "base/sqlite/sqlite.h"
#include "base/timex/rfc3339.h"

namespace bot::db::sqlc::internal {

// ---- values in ----

inline base::SqlValue ToSql(int64_t value) { return base::SqlValue(value); }
inline base::SqlValue ToSql(bool value) { return base::SqlValue(value); }
inline base::SqlValue ToSql(double value) { return base::SqlValue(value); }
inline base::SqlValue ToSql(const std::string& value) { return base::SqlValue(value); }
inline base::SqlValue ToSql(const std::optional<std::string>& value) {
  return base::SqlValue(value);
}
// Times are stored as RFC 3339 texts with up to nine fraction digits and
// the offset they carry.
inline base::SqlValue ToSql(const base::OffsetTime& value) {
  return base::SqlValue(base::FormatRfc3339Nano(value.time, value.utc_offset));
}
inline base::SqlValue ToSql(const std::optional<base::OffsetTime>& value) {
  return value ? ToSql(*value) : base::SqlValue();
}

// The record's fields as bound values, in placeholder order.
template <typename Params>
std::vector<base::SqlValue> Args(const Params& params) {
  std::vector<base::SqlValue> args;
  args.reserve(base::FieldCount<Params>());
  base::ForEachFlatField(
      params, [&](const base::FieldInfo&, const auto& value) { args.push_back(ToSql(value)); });
  return args;
}

// ---- values out ----

// Texts are moved out of the row, which is read once.
inline base::Result<void> FromSql(base::SqlValue& value, int64_t& out) {
  out = value.Int();
  return base::Ok();
}
inline base::Result<void> FromSql(base::SqlValue& value, bool& out) {
  out = value.Int() != 0;
  return base::Ok();
}
inline base::Result<void> FromSql(base::SqlValue& value, double& out) {
  out = value.Float();
  return base::Ok();
}
inline base::Result<void> FromSql(base::SqlValue& value, std::string& out) {
  out = value.TakeText();
  return base::Ok();
}
inline base::Result<void> FromSql(base::SqlValue& value, std::optional<std::string>& out) {
  if (value.IsNull()) {
    out.reset();
  } else {
    out = value.TakeText();
  }
  return base::Ok();
}
inline base::Result<void> FromSql(base::SqlValue& value, base::OffsetTime& out) {
  out = TRY(base::ParseRfc3339(value.Text()));
  return base::Ok();
}
inline base::Result<void> FromSql(base::SqlValue& value, std::optional<base::OffsetTime>& out) {
  if (value.IsNull()) {
    out.reset();
    return base::Ok();
  }
  out = TRY(base::ParseRfc3339(value.Text()));
  return base::Ok();
}

// Flat visits also name each embedded record before its fields; they are
// never read as one value.
template <base::DescribedRecord Record>
base::Result<void> FromSql(base::SqlValue&, Record&) {
  return base::Errorf("%w: a record is not one column", base::ErrSqlite);
}

template <typename Row>
size_t FlatFieldCount() {
  static const size_t count = [] {
    size_t n = 0;
    Row row;
    base::ForEachFlatField(row, [&](const base::FieldInfo&, const auto&) { ++n; });
    return n;
  }();
  return count;
}

// The row record of one result row; the columns must match its fields.
template <typename Row>
base::Result<Row> Decode(base::SqlRow& values) {
  if (values.size() != FlatFieldCount<Row>()) {
    return base::Errorf("%w: %s: %d columns for %d fields", base::ErrSqlite,
                        base::RecordName<Row>(), values.size(), FlatFieldCount<Row>());
  }
  Row row;
  size_t column = 0;
  base::Result<void> status = base::Ok();
  base::ForEachFlatField(row, [&](const base::FieldInfo& info, auto& field) {
    if (status.ok()) {
      base::Result<void> read = FromSql(values[column], field);
      if (!read.ok()) {
        status = base::Errorf("%s.%s: %w", base::RecordName<Row>(), info.name, read.error());
      }
    }
    ++column;
  });
  TRY(status);
  return row;
}

// ---- the three result kinds ----

template <typename Row>
base::Result<Row> One(base::SqlExecutor& db, const base::Context& ctx, std::string_view sql,
                      const std::vector<base::SqlValue>& args) {
  base::SqlRow values = TRY(db.QueryRow(ctx, sql, args));
  return Decode<Row>(values);
}

template <typename Row>
base::Result<std::vector<Row>> Many(base::SqlExecutor& db, const base::Context& ctx,
                                    std::string_view sql, const std::vector<base::SqlValue>& args) {
  std::vector<base::SqlRow> rows = TRY(db.Query(ctx, sql, args));
  std::vector<Row> out;
  out.reserve(rows.size());
  for (base::SqlRow& values : rows) out.push_back(TRY(Decode<Row>(values)));
  return out;
}

// An insert's RETURNING id.
inline base::Result<int64_t> Id(base::SqlExecutor& db, const base::Context& ctx,
                                std::string_view sql, const std::vector<base::SqlValue>& args) {
  base::SqlRow values = TRY(db.QueryRow(ctx, sql, args));
  return values.at(0).Int();
}

inline base::Result<void> Exec(base::SqlExecutor& db, const base::Context& ctx,
                               std::string_view sql, const std::vector<base::SqlValue>& args = {}) {
  TRY(db.Exec(ctx, sql, args));
  return base::Ok();
}

}  // namespace bot::db::sqlc::internal
