#pragma once
// The SQL history's column forms: wall-clock times as fixed-width UTC text
// (so text order is time order and range queries compare bound text of the
// same form), and the JSON columns: tick vectors and index lists as arrays
// of numbers, state names as an array of strings, the schema as an object
// keyed by state name, arguments as an object of strings.
//
//   std::string at = FormatDbTime(now);           // "2024-05-01 12:00:00.000000001Z"
//   machine::Time ticks = TRY(ParseTicksJson("[1,0,3]"));
//
// Parsers take text read back from a file anyone may have written: each
// fails with ErrColumn on text that is not its form or passes the limits.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/history/records.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/time.h"

namespace morvex::history::sql {

inline const base::Error& ErrColumn = base::Error::Sentinel("history column");

// One JSON column; a schema of 65536 states with long names and relations
// stays below it.
inline constexpr size_t kMaxJsonColumnBytes = 16u << 20;
// Entries of one array or object column.
inline constexpr size_t kMaxJsonColumnItems = 1u << 16;

// "YYYY-MM-DD HH:MM:SS.nnnnnnnnnZ" in UTC; a time point of nanoseconds
// lies within the years 1677 to 2262, so the year always has four digits.
std::string FormatDbTime(WallTime time);
base::Result<WallTime> ParseDbTime(std::string_view text);

std::string TicksJson(const machine::Time& ticks);
base::Result<machine::Time> ParseTicksJson(std::string_view text);
std::string IndexesJson(const std::vector<int>& indexes);
base::Result<std::vector<int>> ParseIndexesJson(std::string_view text);
std::string NamesJson(const machine::S& names);
base::Result<machine::S> ParseNamesJson(std::string_view text);
std::string ArgumentsJson(const std::map<std::string, std::string>& arguments);
base::Result<std::map<std::string, std::string>> ParseArgumentsJson(std::string_view text);
base::Result<std::string> SchemaJson(const machine::Schema& schema);
base::Result<machine::Schema> ParseSchemaJson(std::string_view text);

}  // namespace morvex::history::sql
