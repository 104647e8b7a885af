// The JSON of the viewer's requests and answers. Answers are written by
// hand: a page of a table is the hot path, and its rows are objects whose
// keys (the result's column names) are written in ascending byte order.
#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <numeric>

#include "base/format/format.h"
#include "base/http/message.h"
#include "base/json/escape.h"
#include "base/json/scan.h"
#include "base/text/ascii.h"
#include "tabrook/api.h"

namespace tabrook {

namespace api_json_detail {

// Writes a complete JSON string: the escaper fills in only the text between the quotes, so both
// quotes are added here. Column names, types, defaults and values all come through this function,
// which keeps one escaping rule for the whole answer.
void AppendString(std::string& out, std::string_view text) {
  out += '"';
  base::AppendJsonString(out, text, base::kHtmlSafeJson);
  out += '"';
}

// Only the real case can fail. On an error `out` already holds part of the answer, so callers
// return the error and drop the text.
base::Result<void> AppendValue(std::string& out, const base::SqlValue& value) {
  switch (value.kind()) {
    case base::SqlValue::Kind::kNull:
      out += "null";
      return base::Ok();
    case base::SqlValue::Kind::kInt:
      base::AppendJsonInt(out, value.Int());
      return base::Ok();
    case base::SqlValue::Kind::kFloat:
      return base::AppendJsonFloat(out, value.Float());
    default:
      // Takes text and also blobs, though ReadRows has turned the blobs of a result into text
      // before they get here.
      AppendString(out, value.Text());
      return base::Ok();
  }
}

// Each fragment carries its own leading comma and the last one also closes the object, so a new
// member has to go before "unique".
void AppendColumn(std::string& out, const Column& column) {
  out += "{\"cid\":";
  base::AppendJsonInt(out, column.CID);
  out += ",\"name\":";
  AppendString(out, column.Name);
  out += ",\"type\":";
  AppendString(out, column.Type);
  out += column.NotNull ? ",\"not_null\":true" : ",\"not_null\":false";
  out += ",\"default_value\":";
  // No default is written as null, which a client can tell from a default whose text is empty,
  // written as "".
  if (column.DefaultValue) {
    AppendString(out, *column.DefaultValue);
  } else {
    out += "null";
  }
  out += column.PrimaryKey ? ",\"primary_key\":true" : ",\"primary_key\":false";
  out += column.Unique ? ",\"unique\":true}" : ",\"unique\":false}";
}

// Reads an integer as Go's strconv.Atoi does: an optional sign and decimal
// digits, within 64 bits.
std::optional<int64_t> ParseInt(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so one plus is taken off by hand: "+5" leaves "5"
  // and gives 5, while "++5" still starts with a plus and is refused.
  bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping before the end means stray characters, so "12x" is refused instead of read as 12. A
  // number beyond 64 bits sets `error`.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (plus && value < 0) return std::nullopt;  // "+-5"
  return value;
}

base::Result<ValueMap> DecodeValues(const nlohmann::json& object, std::string_view key) {
  ValueMap values;
  // An explicit null counts as an object without members, the same result as leaving the member
  // out.
  if (object.is_null()) return values;
  if (!object.is_object()) return base::Errorf("\"%s\" must be an object", key);
  for (const auto& [name, value] : object.items()) {
    switch (value.type()) {
      case nlohmann::json::value_t::null:
        values.emplace(name, base::SqlValue());
        break;
      case nlohmann::json::value_t::boolean:
        values.emplace(name, base::SqlValue(int64_t{value.get<bool>() ? 1 : 0}));
        break;
      case nlohmann::json::value_t::number_integer:
      case nlohmann::json::value_t::number_unsigned:
      case nlohmann::json::value_t::number_float:
        values.emplace(name, base::SqlValue(value.get<double>()));
        break;
      case nlohmann::json::value_t::string:
        values.emplace(name, base::SqlValue(value.get<std::string>()));
        break;
      default:
        // One bad value refuses the whole object: {"a":1,"b":[2]} gives an error naming "b", and
        // the value already read for "a" is dropped.
        return base::Errorf("\"%s\": the value of \"%s\" is not a number, text, bool or null", key,
                            name);
    }
  }
  return values;
}

// The member of `object` named `key`, matched exactly first and then
// without regard to ASCII case; null when there is none.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key) {
  // The pointer leads into `object`, so it is valid only while the caller keeps the parsed body
  // alive and unchanged.
  if (auto found = object.find(key); found != object.end()) return &*found;
  // Members are visited in ascending key order, not in the order of the body: looking for "data"
  // among "Data" and "DATA" finds "DATA", because upper case sorts first.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (base::EqualFoldAscii(it.key(), key)) return &*it;
  }
  return nullptr;
}

base::Result<nlohmann::json> ParseObject(std::string_view body) {
  // Checked before parsing: the parser would build every level first.
  if (base::JsonNestingDepth(body) > kMaxBodyNesting) {
    return base::Errorf("invalid request body: nested deeper than %d", kMaxBodyNesting);
  }
  // The last argument turns exceptions off: a malformed body comes back as a discarded value,
  // which is tested next.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    // A blank body is malformed JSON too; it is told apart only to give a clearer message.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return base::Error::New("invalid request body: empty");
    }
    return base::Error::New("invalid request body: not valid JSON");
  }
  // Member relies on this, since asking an iterator for its key throws when the value is an array.
  if (!parsed.is_object()) return base::Error::New("invalid request body: not a JSON object");
  return parsed;
}

}  // namespace api_json_detail

using namespace api_json_detail;

base::Result<DataQuery> ParseDataQuery(std::string_view raw_query, bool paged) {
  DataQuery query;
  std::optional<std::string> limit, offset;
  bool have_column = false, have_direction = false, have_where = false;
  // The first value of a repeated parameter counts.
  for (auto& [name, value] : base::http::ParseQuery(raw_query)) {
    if (name == "limit" && !limit) {
      // Kept as text until the loop is done, because without `paged` it is never parsed:
      // "limit=abc" is an error for a page but not for an export.
      limit = value;
    } else if (name == "offset" && !offset) {
      offset = value;
    } else if (name == "sort_column" && !have_column) {
      query.sort_column = value;
      // The flag is needed because the first value may be empty: in
      // "sort_column=&sort_column=name" the empty one counts, and testing the string itself would
      // let "name" replace it.
      have_column = true;
    } else if (name == "sort_direction" && !have_direction) {
      query.sort_direction = value;
      have_direction = true;
    } else if (name == "where_clause" && !have_where) {
      query.where_clause = value;
      have_where = true;
    }
  }
  if (paged) {
    // The default stands in only for a missing parameter. "limit=" is present with an empty text,
    // which ParseInt refuses.
    std::optional<int64_t> l = ParseInt(limit.value_or("100"));
    if (!l) return base::Error::New("invalid limit parameter");
    std::optional<int64_t> o = ParseInt(offset.value_or("0"));
    if (!o) return base::Error::New("invalid offset parameter");
    query.limit = *l;
    query.offset = *o;
  }
  // Checked for pages and exports alike, and in lower case only, so "DESC" is refused. An empty
  // direction passes and means no ordering.
  if (!query.sort_direction.empty() && query.sort_direction != "asc" &&
      query.sort_direction != "desc") {
    return base::Error::New("invalid sort_direction parameter, must be 'asc' or 'desc'");
  }
  return query;
}

base::Result<RowRequest> DecodeRowRequest(std::string_view body) {
  nlohmann::json object = TRY(ParseObject(body));
  RowRequest request;
  // A missing member leaves its map empty without an error here; InsertRow, UpdateRow and
  // DeleteRow refuse the empty maps they cannot work with.
  if (const nlohmann::json* data = Member(object, "data")) {
    request.data = TRY(DecodeValues(*data, "data"));
  }
  if (const nlohmann::json* where = Member(object, "where")) {
    request.where = TRY(DecodeValues(*where, "where"));
  }
  return request;
}

base::Result<std::string> DecodeExecuteSQL(std::string_view body) {
  nlohmann::json object = TRY(ParseObject(body));
  const nlohmann::json* sql = Member(object, "sql");
  // A missing or null "sql" becomes an empty text, which SQLiteDB::ExecuteSQL refuses with its own
  // message.
  if (sql == nullptr || sql->is_null()) return std::string();
  if (!sql->is_string()) return base::Error::New("invalid request body: \"sql\" must be a text");
  return sql->get<std::string>();
}

base::Result<std::string> TableDataJson(const TableData& data) {
  std::string out = "{\"columns\":";
  out += ColumnsJson(data.Columns);
  out += ",\"rows\":";
  // An empty page is written as null, not as [], just as ColumnsJson does for an empty list.
  if (data.Rows.empty()) {
    out += "null";
  } else {
    // Keys in ascending byte order: the column positions sorted by name.
    std::vector<size_t> order(data.ResultColumns.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions, not names, so the rows need not be rearranged: for the columns id, b, a the
    // order becomes 2, 1, 0. The stable sort keeps equal names in result order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return data.ResultColumns[a] < data.ResultColumns[b];
    });
    // The keys repeat in each row, so they are escaped once here, with their quotes and colon, and
    // then only copied.
    std::vector<std::string> keys;
    keys.reserve(order.size());
    for (size_t i : order) {
      std::string key;
      AppendString(key, data.ResultColumns[i]);
      keys.push_back(std::move(key) + ":");
    }
    out += '[';
    for (size_t r = 0; r < data.Rows.size(); ++r) {
      if (r > 0) out += ',';
      out += '{';
      for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0) out += ',';
        out += keys[k];
        // Each row must hold one value for every entry of ResultColumns, since `order` indexes
        // straight into it.
        TRY(AppendValue(out, data.Rows[r][order[k]]));
      }
      out += '}';
    }
    out += ']';
  }
  out += ",\"total\":";
  base::AppendJsonInt(out, data.Total);
  // Written only when true, so a client has to read a missing member as false.
  if (data.Truncated) out += ",\"truncated\":true";
  out += '}';
  return out;
}

base::Result<std::string> QueryResultJson(const SQLQueryResult& result) {
  std::string out = "{\"columns\":[";
  for (size_t i = 0; i < result.Columns.size(); ++i) {
    if (i > 0) out += ',';
    AppendString(out, result.Columns[i]);
  }
  out += "],\"rows\":";
  if (result.Rows.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t r = 0; r < result.Rows.size(); ++r) {
      if (r > 0) out += ',';
      // Rows are arrays here, not objects, because a typed statement may name two columns alike:
      // SELECT 1 AS a, 2 AS a gives [1,2], and both values survive.
      out += '[';
      for (size_t c = 0; c < result.Rows[r].size(); ++c) {
        if (c > 0) out += ',';
        TRY(AppendValue(out, result.Rows[r][c]));
      }
      out += ']';
    }
    out += ']';
  }
  out += ",\"rowCount\":";
  base::AppendJsonInt(out, result.RowCount);
  // Zero is left out: an UPDATE that matches nothing has no "rowsAffected", while its one result
  // row still shows 0.
  if (result.RowsAffected != 0) {
    out += ",\"rowsAffected\":";
    base::AppendJsonInt(out, result.RowsAffected);
  }
  if (result.Truncated) out += ",\"truncated\":true";
  out += '}';
  return out;
}

std::string ColumnsJson(const std::vector<Column>& columns) {
  // Without columns the text is null, also where TableDataJson puts it in as a member.
  if (columns.empty()) return "null";
  std::string out = "[";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    AppendColumn(out, columns[i]);
  }
  out += ']';
  return out;
}

std::string TablesJson(const std::vector<Table>& tables) {
  // The same form as the other lists: null when there is nothing to list.
  if (tables.empty()) return "null";
  std::string out = "[";
  for (size_t i = 0; i < tables.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    AppendString(out, tables[i].Name);
    out += ",\"type\":";
    AppendString(out, tables[i].Type);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace tabrook
