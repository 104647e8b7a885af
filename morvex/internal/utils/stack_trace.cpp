#include "morvex/internal/utils/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace morvex::utils {
namespace {

// Frames read from the unwinder; the text limit cuts long traces anyway.
constexpr int kMaxFrames = 128;

std::atomic<int64_t> next_thread_number{1};

int64_t CurrentThreadNumber() {
  thread_local const int64_t number = next_thread_number.fetch_add(1, std::memory_order_relaxed);
  return number;
}

std::string Demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
  if (status == 0 && name) return name.get();
  return std::string(symbol) + "()";
}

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
  std::array<void*, kMaxFrames> frames{};
  int count = ::backtrace(frames.data(), kMaxFrames);
  std::string text = "thread " + std::to_string(CurrentThreadNumber()) + " [running]:\n";
  // Frame 0 is this function; the trace starts at its caller's side.
  for (int i = 1; i < count && text.size() < kStackTraceMaxBytes; ++i) {
    Dl_info info{};
    char offset[32];
    if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr) {
      text += Demangle(info.dli_sname);
    } else {
      text += "<unknown>()";
    }
    text += "\n\t";
    text += info.dli_fname != nullptr ? info.dli_fname : "??";
    uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    std::snprintf(offset, sizeof(offset), "+0x%zx",
                  static_cast<size_t>(reinterpret_cast<uintptr_t>(frames[i]) - base));
    text += offset;
    text += '\n';
  }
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
int64_t ThreadNum() { return CurrentThreadNumber(); }

}  // namespace morvex::utils
