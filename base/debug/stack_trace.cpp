#include "base/debug/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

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

}  // namespace

std::string StackTrace() {
  std::array<void*, kMaxStackFrames + 1> frames{};
  int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::string text = "thread " + std::to_string(::gettid()) + " [running]:\n";
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    Dl_info info{};
    bool found = ::dladdr(frames[i], &info) != 0;
    text += found && info.dli_sname != nullptr ? Demangle(info.dli_sname) : "<unknown>";
    text += "\n\t";
    text += found && info.dli_fname != nullptr ? info.dli_fname : "??";
    text += '+';
    AppendHex(text, reinterpret_cast<uintptr_t>(frames[i]) -
                        (found ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0));
    text += '\n';
  }
  return text;
}

}  // namespace base
