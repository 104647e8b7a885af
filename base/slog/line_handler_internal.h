#pragma once
// What the text and JSON handlers share: the attributes and groups bound by
// WithAttrs and WithGroup, and the tree of items one record writes.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/any/any.h"
#include "base/slog/handler.h"

namespace base::slog::internal {

// Immutable once made; shared by a handler and the loggers holding it.
struct HandlerState {
  Sink sink;
  HandlerOptions options;
  std::vector<std::string> groups;  // opened by WithGroup, outermost first
  // bound[d]: the attributes bound while d groups were open; one entry more
  // than there are groups.
  std::vector<std::vector<Attr>> bound = {{}};
};

std::shared_ptr<const HandlerState> StateWithAttrs(const HandlerState& state,
                                                   std::vector<Attr> attrs);
std::shared_ptr<const HandlerState> StateWithGroup(const HandlerState& state, std::string name);

// One attribute ready to write: a value, or a non-empty group of items.
struct Item {
  std::string key;
  base::Any value;
  bool is_group = false;
  std::vector<Item> members;
};

struct Line {
  std::vector<Item> built_ins;  // time, level, msg: those that are written
  std::vector<Item> items;      // bound attributes and groups, then the record's
};

// The record's line with replace_attr applied, empty groups and nil
// attributes with an empty key left out, and groups with an empty key merged
// into the level that holds them.
Line CollectLine(const HandlerState& state, const Record& record);

enum class TimePrecision { kMilliseconds, kNanoseconds };

// RFC 3339 with the local time zone's offset at that instant; milliseconds
// are always three digits, nanoseconds drop trailing zeros.
std::string LocalRfc3339(std::chrono::system_clock::time_point time, TimePrecision precision);

}  // namespace base::slog::internal
