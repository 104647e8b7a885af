#include "morvex/pkg/machine/args.h"

#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "base/format/format.h"
#include "morvex/internal/utils/stack_trace.h"
#include "morvex/internal/utils/utils.h"

namespace morvex::machine {
namespace {

// Hashed when the stack is too short to name the caller.
constexpr std::string_view kPrefixFallback = "morvex.machine.ArgsBase";
constexpr int kPrefixHashLength = 10;

struct ArgsLogRegistry {
  std::mutex mu;
  std::unordered_map<std::type_index, internal::ArgsLogFn> by_type;  // guarded by mu
};

ArgsLogRegistry& TheRegistry() {
  static ArgsLogRegistry* registry = new ArgsLogRegistry();  // used until exit
  return *registry;
}

}  // namespace

// Not inlined: the fourth line of the trace must name the caller.
[[gnu::noinline]] std::string ArgsBase::ArgsPrefix() const {
  std::string trace = utils::RawStackTrace();
  // A header, then a function line and a position line per frame, innermost
  // (this function) first: the fourth line names the caller.
  size_t start = 0;
  for (int line = 0; line < 3; ++line) {
    size_t end = trace.find('\n', start);
    if (end == std::string::npos) return utils::Hash(kPrefixFallback, kPrefixHashLength);
    start = end + 1;
  }
  size_t end = trace.find('\n', start);
  if (end == std::string::npos) return utils::Hash(kPrefixFallback, kPrefixHashLength);
  return utils::Hash(std::string_view(trace).substr(start, end - start), kPrefixHashLength);
}

LogArgsMapperFn NewLogArgsMapper(int max_len, std::vector<std::string> names) {
  return [max_len, names = std::move(names)](
             const A& args) -> std::optional<std::map<std::string, std::string>> {
    if (names.empty()) return std::nullopt;
    std::map<std::string, std::string> shown;
    for (const std::string& name : names) {
      auto found = args.find(name);
      if (found == args.end()) continue;
      shown.insert_or_assign(name, utils::TruncateStr(base::Sprintf("%v", found->second), max_len));
    }
    return shown;
  };
}

std::string MutationFormatArgs(const std::optional<std::map<std::string, std::string>>& args) {
  if (!args || args->empty()) return "";
  std::string out = " (";
  bool first = true;
  for (const auto& [key, value] : *args) {  // std::map keeps byte order
    if (!first) out += ' ';
    first = false;
    out += key;
    out += '=';
    out += value;
  }
  out += ')';
  return out;
}

std::optional<std::map<std::string, std::string>> LogArgsMapper(const A& args) {
  std::map<std::string, std::string> shown;
  ArgsLogRegistry& registry = TheRegistry();
  for (const auto& [key, value] : args) {
    internal::ArgsLogFn log = nullptr;
    {
      std::lock_guard lock(registry.mu);
      auto found = registry.by_type.find(std::type_index(value.Type()));
      if (found != registry.by_type.end()) log = found->second;
    }
    if (log != nullptr) log(value, shown);
  }
  return shown;
}

namespace internal {

void RegisterArgsLog(const std::type_info& type, ArgsLogFn log) {
  ArgsLogRegistry& registry = TheRegistry();
  std::lock_guard lock(registry.mu);
  registry.by_type.emplace(std::type_index(type), log);
}

std::string CutLogValue(std::string text, size_t max_len) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "\r\n" became "\r ": a line break is one space.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == ' ') continue;
    out += text[i] == '\r' ? ' ' : text[i];
  }
  return utils::TruncateStr(out, static_cast<int>(max_len));
}

}  // namespace internal
}  // namespace morvex::machine
