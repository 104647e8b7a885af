#pragma once
// `JsEngine`: a JavaScript engine (SpiderMonkey) behind a small interface.
//
// One engine is one SpiderMonkey context with its own heap and one global
// object. SpiderMonkey ties a context to the thread that made it, so an
// engine belongs to its creating thread: every call but `Interrupt` must
// come from that thread (others get ErrJsWrongThread), and it must be
// destroyed there. Code that runs on many threads keeps one engine per
// thread (a `thread_local`).
//
//   base::Result<std::unique_ptr<base::JsEngine>> engine =
//       base::JsEngine::Create({.heap_limit_bytes = 64 << 20});
//   TRY((*engine)->Evaluate(bundle_source, "bundle.js"));
//   std::string svg = TRY((*engine)->CallWithString(ctx, "render", "x^2"));
//
// Scripts get the standard library only: no files, no network, no timers.
// They are the program's own (bundles built into it); the JIT runs them
// without its Spectre mitigations (a process-wide setting). An engine made
// with `outside_scripts` may also run stored scripts written elsewhere (the
// page extractors an LLM wrote): it runs them without the optimising JIT,
// asm.js or WebAssembly, bounded by its time and heap limits.
// A script's uncaught exception, a heap that would pass its limit, too deep
// a recursion and an interruption are all errors; none stops the process.
// A large script of the program's own is parsed once per process: another
// engine, on any thread, that evaluates the same text under the same file
// name instantiates the kept compilation (see kMinSharedScriptBytes).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base {

// The script threw; the error's text is the exception as a script would
// print it, with file and line when known.
inline const Error& ErrJsException = Error::Sentinel("javascript exception");
// The script was stopped by `Interrupt`, its context or its time limit; the
// error also wraps the context's error when that was the reason.
inline const Error& ErrJsInterrupted = Error::Sentinel("javascript interrupted");
// The engine's heap limit was reached.
inline const Error& ErrJsOutOfMemory = Error::Sentinel("javascript out of memory");
// A call came from a thread other than the engine's own.
inline const Error& ErrJsWrongThread =
    Error::Sentinel("javascript engine used from another thread");
// The engine could not be created.
inline const Error& ErrJsStart = Error::Sentinel("javascript engine start failed");

class JsEngine {
 public:
  struct Options {
    // The garbage-collected heap (objects, strings, shapes) may not grow past
    // this; allocations beyond it fail with ErrJsOutOfMemory. Large element
    // and buffer storage is allocated outside it and only bounded by what
    // callers let scripts do (time limit, input limits).
    size_t heap_limit_bytes = size_t{256} << 20;
    // Each Evaluate or Call stops with ErrJsInterrupted after this long;
    // zero means no limit of its own (the call's context still applies).
    std::chrono::nanoseconds time_limit{0};
    // The engine runs scripts that the program did not build in.
    bool outside_scripts = false;
  };

  // A new engine owned by the calling thread.
  static Result<std::unique_ptr<JsEngine>> Create(const Options& options);
  static Result<std::unique_ptr<JsEngine>> Create() { return Create(Options{}); }
  ~JsEngine();
  JsEngine(const JsEngine&) = delete;
  JsEngine& operator=(const JsEngine&) = delete;

  // Runs a classic script in the global scope (its top-level declarations
  // become globals) and returns its completion value converted to a string.
  // An engine without `outside_scripts` shares the compilation of a script
  // of kMinSharedScriptBytes or more with every other engine of the process.
  Result<std::string> Evaluate(const Context& ctx, std::string_view source,
                               std::string_view file_name);
  Result<std::string> Evaluate(std::string_view source, std::string_view file_name) {
    return Evaluate(Background(), source, file_name);
  }

  // Calls the global function `function` with one string argument and
  // returns its result converted to a string. The argument must be valid
  // UTF-8.
  Result<std::string> CallWithString(const Context& ctx, std::string_view function,
                                     std::string_view argument);

  // A host function that scripts call as `name(text)`: it gets its first
  // argument converted to a string ("" when absent) and returns a string;
  // its error reaches the script as a thrown Error with the error's text.
  // It runs on the engine's thread, inside the call that reached it.
  using HostFunction = std::function<Result<std::string>(std::string_view argument)>;
  // Defines (or replaces) the global function `name`.
  Result<void> InstallFunction(std::string_view name, HostFunction function);

  // Stops the script that runs now, if any, with ErrJsInterrupted. Safe to
  // call from any thread while the engine lives; a call when nothing runs
  // has no effect on later calls.
  void Interrupt();

  // How often the engine's heap was collected since the engine was made,
  // and the time the collections held the engine's thread: a minor
  // collection moves what survives of the young generation into the old
  // one, a major one traces the whole heap (its time is that of its slices,
  // the young-generation collection that starts it included; the script
  // runs between slices). For measuring what scripts cost; from the
  // engine's thread only.
  struct Collections {
    uint64_t minor = 0;
    uint64_t major = 0;
    std::chrono::nanoseconds minor_time{0};
    std::chrono::nanoseconds major_time{0};
  };
  Result<Collections> CollectionCounts() const;

 private:
  struct Impl;
  explicit JsEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// SpiderMonkey lets a thread hold one context at a time, so every library
// that runs its scripts on the caller's thread shares that thread's engine
// (made on first use, heap limit kThreadEngineHeapBytes, no time limit of
// its own: callers bound their calls with a context deadline). `setup` runs
// the first time the thread asks for `library`, to load that library's
// script into the engine; its error is kept and returned again for that
// library on that thread. Library scripts share one global object, so
// each keeps to its own global names.
//
//   JsEngine* engine = TRY(base::ThreadEngine("mathjax", [](JsEngine& e) -> Result<void> {
//     TRY(e.Evaluate(bundle, "mathjax.js"));
//     return {};
//   }));
inline constexpr size_t kThreadEngineHeapBytes = size_t{512} << 20;

// Scripts this large (the bundled libraries, whose parse is a good part of
// a new engine's first call) are compiled once per process and the
// compilation is kept, as bytes, for the process's life; smaller ones are
// parsed by each engine.
inline constexpr size_t kMinSharedScriptBytes = size_t{64} << 10;
// At most this many texts are kept (the program has a handful of bundles);
// past it, a new large text is parsed by each engine like a small one.
inline constexpr size_t kMaxSharedScripts = 32;
// How often an engine compiled a large script and kept the compilation, and
// how often one instantiated a kept compilation instead of parsing: for
// tests and benchmarks; counted across all threads. `kept` is the number of
// texts kept now.
struct SharedScriptCounts {
  uint64_t compiled = 0;
  uint64_t reused = 0;
  uint64_t kept = 0;
};
SharedScriptCounts SharedScripts();
// Empties the store and zeroes its counts, for tests that count what it
// keeps. An engine instantiating a kept compilation meanwhile still has it;
// later engines parse the text again.
void ForgetSharedScripts();
Result<JsEngine*> ThreadEngine(std::string_view library,
                               const std::function<Result<void>(JsEngine&)>& setup);

}  // namespace base
