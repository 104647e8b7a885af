#include "base/debug/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace base {
namespace {

std::string Demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
  if (status == 0 && name != nullptr) return name.get();
  return symbol;  // a C function, or a name the demangler does not know
}

void AppendHex(std::string& out, uintptr_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buffer[2 * sizeof value];
  size_t length = 0;
  do {
    buffer[length++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out += "0x";
  while (length > 0) out += buffer[--length];
}

// Frames that may sit below the caller: this function and a sanitizer's
// wrapper of backtrace.
constexpr size_t kSkippedFrames = 3;

struct Frame {
  std::string function;
  std::string object;
  uintptr_t offset = 0;
};

Frame Resolve(void* address) {
  Dl_info info{};
  bool found = ::dladdr(address, &info) != 0;
  Frame frame;
  frame.function = found && info.dli_sname != nullptr ? Demangle(info.dli_sname) : "<unknown>";
  frame.object = found && info.dli_fname != nullptr ? info.dli_fname : "??";
  frame.offset = reinterpret_cast<uintptr_t>(address) -
                 (found ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0);
  return frame;
}

}  // namespace

std::string StackTrace() {
  std::array<void*, kMaxStackFrames + kSkippedFrames> frames{};
  int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::vector<Frame> resolved;
  resolved.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) resolved.push_back(Resolve(frames[i]));
  // The trace starts at our caller: skip this function's own frame and
  // anything below it (sanitizers wrap backtrace in a frame of their own).
  size_t first = resolved.empty() ? 0 : 1;
  for (size_t i = 0; i < resolved.size() && i < kSkippedFrames; ++i) {
    if (resolved[i].function.rfind("base::StackTrace", 0) == 0) {
      first = i + 1;
      break;
    }
  }
  std::string text = "thread " + std::to_string(::gettid()) + " [running]:\n";
  for (size_t i = first; i < resolved.size() && i < first + kMaxStackFrames; ++i) {
    text += resolved[i].function;
    text += "\n\t";
    text += resolved[i].object;
    text += '+';
    AppendHex(text, resolved[i].offset);
    text += '\n';
  }
  return text;
}

}  // namespace base
