#include <ctime>

#include "base/slog/line_handler_internal.h"
#include "base/timex/rfc3339.h"

namespace base::slog::internal {
namespace {

void Resolve(const HandlerOptions& options, std::vector<std::string>& groups, const Attr& attr,
             std::vector<Item>& out) {
  if (const std::vector<Attr>* members = attr.GroupAttrs()) {
    if (attr.key.empty()) {
      for (const Attr& member : *members) Resolve(options, groups, member, out);
      return;
    }
    Item group{attr.key, {}, true, {}};
    groups.push_back(attr.key);
    for (const Attr& member : *members) Resolve(options, groups, member, group.members);
    groups.pop_back();
    if (!group.members.empty()) out.push_back(std::move(group));
    return;
  }
  if (attr.key.empty() && attr.value.IsNil()) return;
  if (!options.replace_attr) {
    out.push_back(Item{attr.key, attr.value, false, {}});
    return;
  }
  Attr replaced = options.replace_attr(groups, attr);
  if (replaced.key.empty()) return;
  out.push_back(Item{std::move(replaced.key), std::move(replaced.value), false, {}});
}

// The items from depth `depth` of the bound groups inward.
std::vector<Item> CollectFrom(const HandlerState& state, const Record& record, size_t depth,
                              std::vector<std::string>& groups) {
  std::vector<Item> items;
  for (const Attr& attr : state.bound[depth]) Resolve(state.options, groups, attr, items);
  if (depth == state.groups.size()) {
    for (const Attr& attr : record.attrs) Resolve(state.options, groups, attr, items);
    return items;
  }
  groups.push_back(state.groups[depth]);
  Item group{state.groups[depth], {}, true, CollectFrom(state, record, depth + 1, groups)};
  groups.pop_back();
  if (!group.members.empty()) items.push_back(std::move(group));
  return items;
}

void AddBuiltIn(const HandlerOptions& options, std::string_view key, base::Any value,
                std::vector<Item>& out) {
  Attr attr(std::string(key), std::move(value));
  if (options.replace_attr) {
    attr = options.replace_attr({}, std::move(attr));
    if (attr.key.empty()) return;
  }
  out.push_back(Item{std::move(attr.key), std::move(attr.value), false, {}});
}

}  // namespace

std::shared_ptr<const HandlerState> StateWithAttrs(const HandlerState& state,
                                                   std::vector<Attr> attrs) {
  auto derived = std::make_shared<HandlerState>(state);
  std::vector<Attr>& innermost = derived->bound.back();
  for (Attr& attr : attrs) innermost.push_back(std::move(attr));
  return derived;
}

std::shared_ptr<const HandlerState> StateWithGroup(const HandlerState& state, std::string name) {
  auto derived = std::make_shared<HandlerState>(state);
  derived->groups.push_back(std::move(name));
  derived->bound.emplace_back();
  return derived;
}

Line CollectLine(const HandlerState& state, const Record& record) {
  Line line;
  if (record.time != std::chrono::system_clock::time_point()) {
    AddBuiltIn(state.options, kTimeKey, record.time, line.built_ins);
  }
  AddBuiltIn(state.options, kLevelKey, record.level, line.built_ins);
  AddBuiltIn(state.options, kMessageKey, record.message, line.built_ins);
  std::vector<std::string> groups;
  line.items = CollectFrom(state, record, 0, groups);
  return line;
}

std::string LocalRfc3339(std::chrono::system_clock::time_point time, TimePrecision precision) {
  std::chrono::minutes offset = base::LocalUtcOffset(time);
  if (precision == TimePrecision::kNanoseconds) return base::FormatRfc3339Nano(time, offset);
  std::string text = base::FormatRfc3339(time, offset);
  auto fraction = time - std::chrono::floor<std::chrono::seconds>(time);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(fraction).count();
  std::string digits = std::to_string(1000 + millis).substr(1);  // three digits
  // After "2006-01-02T15:04:05": the four-digit years of the clock's range.
  constexpr size_t kSecondsEnd = 19;
  text.insert(kSecondsEnd, "." + digits);
  return text;
}

}  // namespace base::slog::internal
