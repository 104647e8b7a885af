#include "base/debug/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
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

// Frames resolved so far, by address: the same frames come back with every
// trace of one call site, and each dladdr walks a symbol table. Cleared
// when full, so it stays bounded; an address of a library unloaded since
// would keep its old name, which only a trace after a dlclose could show.
constexpr size_t kMaxCachedFrames = 1 << 16;
struct FrameCache {
  std::shared_mutex mu;
  std::unordered_map<void*, Frame> frames;  // guarded by mu
};
// Never destroyed: threads still running at exit may print a trace.
FrameCache& Cache() {
  static auto* cache = new FrameCache();
  return *cache;
}

Frame Lookup(void* address);

Frame Resolve(void* address) {
  FrameCache& cache = Cache();
  {
    std::shared_lock lock(cache.mu);
    auto found = cache.frames.find(address);
    if (found != cache.frames.end()) return found->second;
  }
  Frame frame = Lookup(address);
  std::unique_lock lock(cache.mu);
  if (cache.frames.size() >= kMaxCachedFrames) cache.frames.clear();
  cache.frames.emplace(address, frame);
  return frame;
}

Frame Lookup(void* address) {
  Dl_info info{};
  bool found = ::dladdr(address, &info) != 0;
  Frame frame;
  frame.function = found && info.dli_sname != nullptr ? Demangle(info.dli_sname) : "<unknown>";
  frame.object = found && info.dli_fname != nullptr ? info.dli_fname : "??";
  frame.offset = reinterpret_cast<uintptr_t>(address) -
                 (found ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0);
  return frame;
}

// The text of `count` frames from the one after `own` (the capturing
// function, found among the first kSkippedFrames) outward.
std::string FormatFrames(void* const* addresses, int count, int64_t thread, std::string_view own) {
  std::vector<Frame> resolved;
  resolved.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) resolved.push_back(Resolve(addresses[i]));
  // The trace starts at the capturer's caller: skip its own frame and
  // anything below it (sanitizers wrap backtrace in a frame of their own).
  size_t first = resolved.empty() ? 0 : 1;
  for (size_t i = 0; i < resolved.size() && i < kSkippedFrames; ++i) {
    if (resolved[i].function.rfind(own, 0) == 0) {
      first = i + 1;
      break;
    }
  }
  std::string text = "thread " + std::to_string(thread) + " [running]:\n";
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

// The frames of one walk of the unwinder, innermost (the capturing
// function) first: each frame's instruction address and its stack pointer
// where it called the next frame inward (on x86-64 the return address of
// each frame after the first sits just below that).
struct Walk {
  static constexpr size_t kCapacity = kMaxStackFrames + kSkippedFrames;
  std::array<uintptr_t, kCapacity> ips;  // the first `count` are set
  std::array<uintptr_t, kCapacity> sps;
  int count = 0;

  void CopyTo(StackFrames& frames) const {
    frames.count = std::min(count, static_cast<int>(frames.addresses.size()));
    for (size_t i = 0; i < static_cast<size_t>(frames.count); ++i) {
      frames.addresses[i] = reinterpret_cast<void*>(ips[i]);
    }
  }
  void CopyTo(Walk& other) const {
    auto n = static_cast<size_t>(count);
    std::copy_n(ips.begin(), n, other.ips.begin());
    std::copy_n(sps.begin(), n, other.sps.begin());
    other.count = count;
  }
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;  // the outermost frame's caller
  auto at = static_cast<size_t>(walk->count++);
  walk->ips[at] = ip;
  // The unwinder's "CFA" of a context is that of the frame it came from:
  // this frame's stack pointer.
  walk->sps[at] = _Unwind_GetCFA(context);
  return static_cast<size_t>(walk->count) == Walk::kCapacity ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// Walks of the stack taken again without the unwinder. Unwinding costs
// microseconds (each frame's unwind table is looked up and interpreted),
// yet a thread that captures its stack often does so from the same few
// call chains. How far a frame reaches follows from its instruction
// address (the unwind table says so per instruction), so the walk from a
// given position of the innermost frame is fixed by the return addresses
// alone: when the capturing function's caller stands where it stood and
// every frame's return address is again where it was found, the unwinder
// would find the same frames. The one exception is a function that sizes
// its frame at run time (alloca, variable-length arrays): a change of its
// size moves every frame inward of it, which the caller's position shows,
// unless two such frames change by opposite amounts at once. The walks are
// the thread's own and all of one stack (nothing here switches stacks).
constexpr size_t kKeptWalks = 8;

struct ThreadWalks {
  int64_t thread = ::gettid();
  std::array<Walk, kKeptWalks> walks;
  // What CaptureSharedStackFrames gave for each walk, made on first use,
  // and for the last capture whose walk was not kept.
  std::array<std::shared_ptr<const StackFrames>, kKeptWalks> shared;
  std::shared_ptr<const StackFrames> unkept;
  size_t next = 0;  // the one replaced next
  // The walks the last two shared captures found or kept: a loop that
  // captures from two chains in turn (an add, then a remove) finds the one
  // two captures ago first.
  size_t last = 0;
  size_t before_last = 0;
  void Matched(size_t walk) {
    before_last = last;
    last = walk;
  }
};

ThreadWalks& OwnWalks() {
  thread_local std::unique_ptr<ThreadWalks> walks = std::make_unique<ThreadWalks>();
  return *walks;
}

// Whether `walk` begins with the capturing function called from
// `caller_sp` and each later frame's return address is where the walk
// found it. Reads only the live part of this thread's stack, above the
// capturing frame, so every address is mapped; outer frames' bytes are no
// concern of the sanitizers.
[[gnu::no_sanitize_address, gnu::no_sanitize_thread]] bool StillOnTheStack(const Walk& walk,
                                                                           uintptr_t caller_sp) {
#if defined(__x86_64__)
  if (walk.count < 2 || walk.sps[1] != caller_sp) return false;
  // Nonzero when frame i's return address moved. Four frames are read
  // between two branches: a match reads them all anyway, and a frame read
  // past one that moved is still on the live stack (the walk's stack
  // pointers rise from caller_sp towards the stack's base).
  auto moved = [&](size_t i) {
    return *reinterpret_cast<const uintptr_t*>(walk.sps[i] - sizeof(uintptr_t)) ^ walk.ips[i];
  };
  const auto count = static_cast<size_t>(walk.count);
  size_t i = 1;
  for (; i + 4 <= count; i += 4) {
    if ((moved(i) | moved(i + 1) | moved(i + 2) | moved(i + 3)) != 0) return false;
  }
  for (; i < count; ++i) {
    if (moved(i) != 0) return false;
  }
  return true;
#else
  (void)walk;
  (void)caller_sp;
  return false;  // the return address need not be on the stack
#endif
}

}  // namespace

std::string StackTrace() {
  std::array<void*, kMaxStackFrames + kSkippedFrames> frames{};
  int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  return FormatFrames(frames.data(), count, ::gettid(), "base::StackTrace");
}

namespace {

// The body of the capturing functions, inlined into each so that the walk
// begins at the public function's frame. `kept` gets the index of the
// kept walk that was taken again or has just been kept, -1 for none.
[[gnu::always_inline]] inline void Capture(uintptr_t caller_sp, StackFrames& frames, int& kept) {
  ThreadWalks& own = OwnWalks();
  frames.thread = own.thread;
  for (size_t i = 0; i < kKeptWalks; ++i) {
    if (StillOnTheStack(own.walks[i], caller_sp)) {
      own.walks[i].CopyTo(frames);
      kept = static_cast<int>(i);
      return;
    }
  }
  Walk fresh;
  _Unwind_Backtrace(CollectFrame, &fresh);
  fresh.CopyTo(frames);
  kept = -1;
  // A walk that does not read as it was found (a frame whose return
  // address lives elsewhere, such as a signal handler's) is not kept.
  if (StillOnTheStack(fresh, caller_sp)) {
    kept = static_cast<int>(own.next);
    fresh.CopyTo(own.walks[own.next]);
    own.shared[own.next] = nullptr;
    own.next = (own.next + 1) % kKeptWalks;
  }
}

}  // namespace

[[gnu::noinline]] StackFrames CaptureStackFrames() {
  StackFrames frames;
  int kept = -1;
  // Where the caller stands: this frame's canonical frame address.
  Capture(reinterpret_cast<uintptr_t>(__builtin_dwarf_cfa()), frames, kept);
  return frames;
}

[[gnu::noinline]] const std::shared_ptr<const StackFrames>& CaptureSharedStackFrames() {
  ThreadWalks& own = OwnWalks();
  auto caller_sp = reinterpret_cast<uintptr_t>(__builtin_dwarf_cfa());
  // The walk two captures ago, then the last one, then each (a new chain
  // tries those two twice). One loop, so the check is inlined once.
  for (size_t n = 0; n < kKeptWalks + 2; ++n) {
    size_t i = n == 0 ? own.before_last : n == 1 ? own.last : n - 2;
    if (own.shared[i] != nullptr && StillOnTheStack(own.walks[i], caller_sp)) {
      own.Matched(i);
      return own.shared[i];
    }
  }
  auto frames = std::make_shared<StackFrames>();
  int kept = -1;
  Capture(caller_sp, *frames, kept);
  if (kept >= 0) own.Matched(static_cast<size_t>(kept));
  std::shared_ptr<const StackFrames>& held =
      kept >= 0 ? own.shared[static_cast<size_t>(kept)] : own.unkept;
  held = std::move(frames);
  return held;
}

std::string StackTraceOf(const StackFrames& frames) {
  // Either capturing function (a prefix of both names).
  return FormatFrames(frames.addresses.data(), frames.count, frames.thread, "base::Capture");
}

}  // namespace base
