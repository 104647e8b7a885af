#include "morvex/pkg/helpers/args_log.h"

#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

#include "base/timex/duration.h"
#include "morvex/internal/utils/utils.h"

namespace morvex::helpers {
namespace internal {
namespace {

struct AnyLogRegistry {
  std::shared_mutex mu;
  std::unordered_map<std::type_index, AnyLogFn> by_type;  // guarded by mu
};

AnyLogRegistry& Registry() {
  static AnyLogRegistry* registry = new AnyLogRegistry();  // used until exit
  return *registry;
}

}  // namespace

std::string CutText(std::string text, size_t max_len) {
  return utils::TruncateStr(text, static_cast<int>(max_len));
}

void ReplaceNewlines(std::string& text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
}

std::string MoreSuffix(size_t count) { return base::Sprintf(" ... (%d more)", count); }

std::string DurationText(std::chrono::nanoseconds duration) {
  return base::FormatDuration(duration);
}

size_t EffectiveMaxLen(int max_len) {
  return static_cast<size_t>(max_len <= 0 ? kLogArgsMaxLen : max_len);
}

void RegisterAnyLog(const std::type_info& type, AnyLogFn log) {
  AnyLogRegistry& registry = Registry();
  std::unique_lock lock(registry.mu);
  registry.by_type.emplace(std::type_index(type), log);
}

AnyLogFn FindAnyLog(const std::type_info& type) {
  AnyLogRegistry& registry = Registry();
  std::shared_lock lock(registry.mu);
  auto found = registry.by_type.find(std::type_index(type));
  return found == registry.by_type.end() ? nullptr : found->second;
}

}  // namespace internal

LogMap LogArgs(const machine::A& args, int max_len) {
  const size_t limit = internal::EffectiveMaxLen(max_len);
  LogMap out;
  for (const auto& [key, value] : args) {
    if (internal::AnyLogFn log = internal::FindAnyLog(value.Type())) {
      LogMap one;
      log(value, limit, one);
      for (auto& [tag, text] : one) out.insert_or_assign(tag, std::move(text));
      continue;
    }
    // A record that only the machine's mapper knows.
    std::optional<std::map<std::string, std::string>> known =
        machine::LogArgsMapper(machine::A{{key, value}});
    if (!known) continue;
    for (auto& [tag, text] : *known) out.insert_or_assign(tag, std::move(text));
  }
  return out;
}

std::optional<LogMap> LogArgsMapper(const machine::A& args) { return LogArgs(args, 0); }

}  // namespace morvex::helpers
