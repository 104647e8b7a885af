#include "morvex/internal/utils/stack_trace.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "base/debug/stack_trace.h"

namespace morvex::utils {
namespace {

// Function lines that end the walk: the frame where a panic began, and the
// machine's mutation methods (the parenthesis keeps Add apart from Add1).
constexpr std::array<std::string_view, 9> kStopPrefixes = {
    "panic(",
    "morvex::machine::Panic::Panic(",
    "morvex::machine::Machine::AddErr(",
    "morvex::machine::Machine::AddErrState(",
    "morvex::machine::Machine::Remove(",
    "morvex::machine::Machine::Remove1(",
    "morvex::machine::Machine::Add(",
    "morvex::machine::Machine::Add1(",
    "morvex::machine::Machine::Set(",
};

bool IsStopLine(std::string_view line) {
  for (std::string_view prefix : kStopPrefixes) {
    if (line.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace

std::string RawStackTrace() {
  std::string text = base::StackTrace();
  if (text.size() > kStackTraceMaxBytes) text.resize(kStackTraceMaxBytes);
  return text;
}

std::string CutStackTrace(std::string_view trace) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t end = trace.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(trace.substr(start));
      break;
    }
    lines.push_back(trace.substr(start, end - start));
    start = end + 1;
  }
  // From the outermost frame inward, to the first stopping function line.
  size_t keep_from = 0;
  for (size_t i = lines.size(); i-- > 0;) {
    if (IsStopLine(lines[i])) {
      keep_from = i + 2;  // the stopping line and its position line go
      break;
    }
  }
  std::string out;
  for (size_t i = keep_from; i < lines.size(); ++i) {
    if (i > keep_from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string FilterStackTrace(std::string_view trace, std::string_view filter) {
  std::string out(trace);
  if (filter.empty()) return out;
  for (size_t at = out.find(filter); at != std::string::npos; at = out.find(filter, at)) {
    out.erase(at, filter.size());
  }
  return out;
}

std::string CaptureStackTrace() {
  std::string trace = CutStackTrace(RawStackTrace());
  const char* filter = std::getenv("SM_TRACE_FILTER");
  if (filter != nullptr && *filter != '\0') return FilterStackTrace(trace, filter);
  return trace;
}

// The number in the header of the thread's trace, without capturing one.
int64_t ThreadNum() { return ::gettid(); }

}  // namespace morvex::utils
