#include "base/js/js_engine.h"

#include <js-config.h>
#include <js/BuildId.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/Class.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/Transcoding.h>
#include <js/ValueArray.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/format/format.h"

namespace base {
namespace js_detail {

// The part that another thread may touch: Interrupt, and a context's
// cancellation callback, which may outlive the engine (it holds this by
// shared pointer and finds `cx` null once the engine is gone).
struct InterruptTarget {
  std::mutex mu;
  JSContext* cx = nullptr;  // guarded by mu; null after destruction
  // Set by an interrupt request, read by the interrupt callback on the
  // engine's thread; cleared by the engine thread before each run. Relaxed
  // order suffices: SpiderMonkey's own request flag orders the callback.
  std::atomic<bool> requested{false};
  // The run that a context's callback belongs to; guarded by mu. A late
  // callback of a finished run finds another number and does nothing.
  uint64_t run = 0;

  void Request() {
    std::lock_guard lock(mu);
    if (cx == nullptr) return;
    requested.store(true, std::memory_order_relaxed);
    JS_RequestInterruptCallback(cx);
  }
  void RequestFor(uint64_t for_run) {
    std::lock_guard lock(mu);
    if (cx == nullptr || for_run != run) return;
    requested.store(true, std::memory_order_relaxed);
    JS_RequestInterruptCallback(cx);
  }
  uint64_t NextRun() {
    std::lock_guard lock(mu);
    requested.store(false, std::memory_order_relaxed);
    return ++run;
  }
};

}  // namespace js_detail

using js_detail::InterruptTarget;

namespace {

// Kept free below the engine's native stack quota: SpiderMonkey stops a
// recursion at the quota, and the frames of its own error reporting and of
// our callers must still fit.
constexpr size_t kStackSafetyMargin = size_t{256} << 10;
// The quota when the thread's stack size cannot be read.
constexpr size_t kDefaultStackQuota = size_t{512} << 10;
// Scripts passed to Evaluate are bounded by SpiderMonkey's own source limit
// (about 1 GiB); names of files and functions are bounded here because they
// are copied into C strings.
constexpr size_t kMaxNameBytes = 4096;

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

// Engines alive now; SpiderMonkey may only shut down once none is.
std::atomic<int> live_engines{0};

// SpiderMonkey's own static state must be torn down by JS_ShutDown before
// the library unloads (its mutexes fail to destroy otherwise). Runs at exit,
// after the main thread's thread-local engines are gone; skipped while
// another thread still holds an engine.
void ShutDownAtExit() {
  if (live_engines.load() == 0) JS_ShutDown();
}

// Compilations are encoded only to be decoded by this same process, so one
// constant names the build.
bool BuildId(JS::BuildIdCharVector* id) {
  static constexpr std::string_view kId = "larimo base/js";
  return id->append(kId.data(), kId.size());
}

// JS_Init must run once per process, before any context exists.
bool InitOnce() {
  static const bool initialised = [] {
    JS::SetProcessBuildIdOp(&BuildId);
    if (!JS_Init()) return false;
    std::atexit(ShutDownAtExit);
    return true;
  }();
  return initialised;
}

constexpr uint32_t kNurseryMinBytes = uint32_t{32} << 20;
constexpr uint32_t kNurseryMaxBytes = uint32_t{64} << 20;

size_t NativeStackQuota() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return kDefaultStackQuota;
  size_t size = 0;
  void* address = nullptr;
  int rc = pthread_attr_getstack(&attr, &address, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || size <= 2 * kStackSafetyMargin) return kDefaultStackQuota;
  return size - kStackSafetyMargin;
}

// The compilations of large scripts, shared by the process's engines.
// Entries are never changed; a found entry is read without the lock, its
// reference keeping it while the store lets it go.
class SharedScriptStore {
 public:
  struct Script {
    std::string file_name;
    std::string source;  // matched in full: the same text, not a hash of it
    JS::TranscodeBuffer compiled;
  };

  static SharedScriptStore& Get() {
    // Never destroyed: engines of threads still running at exit may use it.
    static auto* store = new SharedScriptStore;
    return *store;
  }

  std::shared_ptr<const Script> Find(std::string_view file_name, std::string_view source) {
    std::lock_guard lock(mu_);
    for (const std::shared_ptr<const Script>& script : scripts_) {
      if (script->source.size() == source.size() && script->file_name == file_name &&
          script->source == source) {
        return script;
      }
    }
    return nullptr;
  }

  bool Full() {
    std::lock_guard lock(mu_);
    return scripts_.size() >= kMaxSharedScripts;
  }

  // Keeps `compiled` unless another engine kept the same text meanwhile or
  // the store is full.
  void Add(std::string_view file_name, std::string_view source, JS::TranscodeBuffer compiled) {
    auto script = std::make_shared<Script>();
    script->file_name = file_name;
    script->source = source;
    script->compiled = std::move(compiled);
    std::lock_guard lock(mu_);
    if (scripts_.size() >= kMaxSharedScripts) return;
    for (const std::shared_ptr<const Script>& kept : scripts_) {
      if (kept->file_name == file_name && kept->source == source) return;
    }
    scripts_.push_back(std::move(script));
    ++counts_.compiled;
  }

  // Drops every entry and zeroes the counts.
  void Clear() {
    std::vector<std::shared_ptr<const Script>> dropped;  // freed after the lock
    std::lock_guard lock(mu_);
    dropped.swap(scripts_);
    counts_ = {};
  }

  void CountReuse() {
    std::lock_guard lock(mu_);
    ++counts_.reused;
  }

  SharedScriptCounts Counts() {
    std::lock_guard lock(mu_);
    SharedScriptCounts counts = counts_;
    counts.kept = scripts_.size();
    return counts;
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<const Script>> scripts_;  // guarded by mu_
  SharedScriptCounts counts_;                           // guarded by mu_
};

}  // namespace

struct JsEngine::Impl {
  std::thread::id owner;
  JSContext* cx = nullptr;
  std::unique_ptr<JS::PersistentRootedObject> global;
  JS::Realm* previous_realm = nullptr;
  std::shared_ptr<InterruptTarget> interrupt = std::make_shared<InterruptTarget>();
  std::chrono::nanoseconds time_limit{0};
  bool outside_scripts = false;
  // Owned here, addressed from their JavaScript functions' reserved slots;
  // never removed while the context lives.
  std::vector<std::unique_ptr<HostFunction>> host_functions;
  // Counted and timed by the collector's callbacks, on the engine's thread.
  Collections collections;
  std::chrono::steady_clock::time_point minor_start;
  std::chrono::steady_clock::time_point slice_start;

  Impl() { live_engines.fetch_add(1); }
  ~Impl() {
    live_engines.fetch_sub(1);
    {
      std::lock_guard lock(interrupt->mu);
      interrupt->cx = nullptr;
    }
    if (cx == nullptr) return;
    if (global) {
      JS::LeaveRealm(cx, previous_realm);
      global.reset();
    }
    JS_DestroyContext(cx);
  }

  // The context's private pointer is its Impl, which destroys the context.
  static bool OnInterrupt(JSContext* cx) {
    auto* impl = static_cast<Impl*>(JS_GetContextPrivate(cx));
    // Returning false ends the running script with an uncatchable error.
    return impl == nullptr || !impl->interrupt->requested.load(std::memory_order_relaxed);
  }
  static void OnMinorCollection(JSContext* cx, JS::GCNurseryProgress progress, JS::GCReason) {
    auto* impl = static_cast<Impl*>(JS_GetContextPrivate(cx));
    if (impl == nullptr) return;
    auto now = std::chrono::steady_clock::now();
    if (progress == JS::GCNurseryProgress::GC_NURSERY_COLLECTION_START) {
      ++impl->collections.minor;
      impl->minor_start = now;
    } else {
      impl->collections.minor_time += now - impl->minor_start;
    }
  }
  static void OnMajorCollection(JSContext* cx, JS::GCProgress progress, const JS::GCDescription&) {
    auto* impl = static_cast<Impl*>(JS_GetContextPrivate(cx));
    if (impl == nullptr) return;
    auto now = std::chrono::steady_clock::now();
    if (progress == JS::GC_CYCLE_BEGIN) {
      ++impl->collections.major;
    } else if (progress == JS::GC_SLICE_BEGIN) {
      impl->slice_start = now;
    } else if (progress == JS::GC_SLICE_END) {
      impl->collections.major_time += now - impl->slice_start;
    }
  }

  Result<void> CheckThread() const {
    if (std::this_thread::get_id() != owner) return Error(ErrJsWrongThread);
    return Ok();
  }

  // The error for a failed run: the pending exception, or why the script was
  // stopped when nothing is pending.
  Error RunError(const Context& ctx) {
    bool interrupted = interrupt->requested.exchange(false, std::memory_order_relaxed);
    if (!JS_IsExceptionPending(cx)) {
      if (interrupted || ctx.Err()) {
        if (Error cause = ctx.Err()) {
          return Error::Wrap(std::string(ErrJsInterrupted.Message()) + ": " + cause.Message(),
                             {ErrJsInterrupted, cause});
        }
        return ErrJsInterrupted;
      }
      return ErrJsOutOfMemory;
    }
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) return ErrJsException;
    JS::ErrorReportBuilder report(cx);
    std::string text;
    if (report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects)) {
      if (const char* chars = report.toStringResult().c_str()) text = chars;
      if (const JSErrorReport* r = report.report(); r != nullptr && r->filename != nullptr) {
        text += Sprintf(" (%s:%d)", r->filename, static_cast<int>(r->lineno));
      }
    }
    JS_ClearPendingException(cx);
    if (text.find("out of memory") != std::string::npos) {
      return Error::Wrap(std::string(ErrJsOutOfMemory.Message()) + ": " + text, {ErrJsOutOfMemory});
    }
    if (text.empty()) text = "unknown exception";
    return Error::Wrap(std::string(ErrJsException.Message()) + ": " + text, {ErrJsException});
  }

  Result<std::string> ValueToString(const Context& ctx, JS::HandleValue value) {
    JS::RootedString string(cx, JS::ToString(cx, value));
    if (!string) return RunError(ctx);
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, string);
    if (!chars) return RunError(ctx);
    return std::string(chars.get());
  }

  // The script for `source`, instantiated from the process's kept
  // compilation when there is one; a large script of the program's own that
  // compiles is kept for the other engines. Null with the error pending.
  JSScript* CompileScript(const JS::CompileOptions& options, std::string_view source,
                          std::string_view file_name) {
    bool shared = !outside_scripts && source.size() >= kMinSharedScriptBytes;
    SharedScriptStore& store = SharedScriptStore::Get();
    if (shared) {
      if (std::shared_ptr<const SharedScriptStore::Script> kept = store.Find(file_name, source)) {
        RefPtr<JS::Stencil> stencil;
        JS::TranscodeRange range(kept->compiled.begin(), kept->compiled.length());
        JS::TranscodeResult decoded =
            JS::DecodeStencil(cx, JS::DecodeOptions(options), range, getter_AddRefs(stencil));
        if (decoded == JS::TranscodeResult::Ok) {
          store.CountReuse();
          return JS::InstantiateGlobalStencil(cx, JS::InstantiateOptions(options), stencil.get());
        }
        if (decoded == JS::TranscodeResult::Throw) return nullptr;
        // Any other failure: parse the text as if nothing were kept.
      }
    }
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) {
      return nullptr;
    }
    RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
    if (!stencil) return nullptr;
    if (shared && !store.Full()) {
      JS::TranscodeBuffer compiled;
      if (JS::EncodeStencil(cx, stencil.get(), compiled) == JS::TranscodeResult::Ok) {
        store.Add(file_name, source, std::move(compiled));
      } else if (JS_IsExceptionPending(cx)) {
        // Not kept; the script itself still runs.
        JS_ClearPendingException(cx);
      }
    }
    return JS::InstantiateGlobalStencil(cx, JS::InstantiateOptions(options), stencil.get());
  }

  // Runs `run` under the call's context and the engine's time limit: either
  // one, once done, interrupts the script.
  template <typename Run>
  Result<std::string> Guarded(const Context& parent, Run run) {
    TRY(CheckThread());
    if (Error err = parent.Err()) return err;
    Context ctx = parent;
    CancelFunc cancel;
    if (time_limit.count() > 0) {
      auto limited = WithTimeout(parent, time_limit);
      ctx = limited.ctx;
      cancel = limited.cancel;
    }
    uint64_t run_id = interrupt->NextRun();
    std::shared_ptr<InterruptTarget> target = interrupt;
    Subscription subscription =
        ctx.Done().OnClose([target, run_id] { target->RequestFor(run_id); });
    Result<std::string> result = run(ctx);
    // Promise jobs the script queued run now, under the same limits.
    js::RunJobs(cx);
    if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
    if (result.ok() && interrupt->requested.load(std::memory_order_relaxed)) {
      result = RunError(ctx);
    }
    subscription.Cancel();
    if (cancel) cancel();
    // A request that came in after the script ended must not stop the next
    // one; SpiderMonkey may still hold the request and call us once more,
    // which the cleared flag answers with "go on".
    interrupt->NextRun();
    return result;
  }
};

namespace {

// The native side of every host function: slot 0 of the function object
// holds its HostFunction.
bool CallHostFunction(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  const JS::Value& slot = js::GetFunctionNativeReserved(&args.callee(), 0);
  auto* function = static_cast<JsEngine::HostFunction*>(slot.toPrivate());
  std::string argument;
  if (args.length() > 0 && !args[0].isUndefined()) {
    JS::RootedString string(cx, JS::ToString(cx, args[0]));
    if (!string) return false;
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, string);
    if (!chars) return false;
    argument = chars.get();
  }
  Result<std::string> reply = Error::New("host function failed");
  try {
    reply = (*function)(argument);
  } catch (...) {
    // C++ exceptions may not unwind through the engine's frames.
    reply = Error::New("host function threw");
  }
  if (!reply.ok()) {
    JS_ReportErrorUTF8(cx, "%s", reply.error().Message().c_str());
    return false;
  }
  JSString* string = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(reply->data(), reply->size()));
  if (string == nullptr) return false;
  args.rval().setString(string);
  return true;
}

}  // namespace

JsEngine::JsEngine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

JsEngine::~JsEngine() {
  if (impl_ && std::this_thread::get_id() != impl_->owner) {
    std::fprintf(stderr, "base::JsEngine destroyed on a thread other than its own\n");
    std::abort();
  }
}

Result<std::unique_ptr<JsEngine>> JsEngine::Create(const Options& options) {
  if (!InitOnce()) return Errorf("%w: JS_Init failed", ErrJsStart);
  auto impl = std::make_unique<Impl>();
  impl->owner = std::this_thread::get_id();
  impl->time_limit = options.time_limit;
  impl->outside_scripts = options.outside_scripts;
  uint32_t heap_limit = options.heap_limit_bytes > UINT32_MAX
                            ? UINT32_MAX
                            : static_cast<uint32_t>(options.heap_limit_bytes);
  impl->cx = JS_NewContext(heap_limit);
  if (impl->cx == nullptr) return Errorf("%w: JS_NewContext failed", ErrJsStart);
  JSContext* cx = impl->cx;
  {
    std::lock_guard lock(impl->interrupt->mu);
    impl->interrupt->cx = cx;
  }
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, heap_limit);
  // A larger young generation: the bundled engines (the layout engines'
  // above all) make many short-lived records, and a nursery of 32 to 64 MiB
  // collects them a tenth faster than the default's.
  JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES, kNurseryMaxBytes);
  JS_SetGCParameter(cx, JSGC_MIN_NURSERY_BYTES, kNurseryMinBytes);
  // The collector's other settings stay at SpiderMonkey's defaults. On the
  // ELK layout of 200 objects (about 750 ms on two cores) collections take
  // about 65 ms: five minor ones (45 ms) and a major one every five to seven
  // layouts (60 to 125 ms). A young generation of 16 or 128 MiB, early or
  // late pretenuring, strings made in the old generation, incremental
  // collection in 10 ms slices, a major collection only past 100 or 300 MB,
  // one helper thread for the collector and Ion compiling on the engine's
  // thread all left a layout's time within the host's noise (two rounds or
  // more each, alternated with the defaults).
  // The JIT's Spectre mitigations guard a process against the scripts it
  // runs; ours are the program's own bundles, fed data only as text, and
  // run a tenth faster without them (a layout engine's hot loops most).
  // The options are the process's, so they are set once, before any other
  // engine can run code. The warm-up thresholds, the inlining limit and the
  // watchtower stay at SpiderMonkey's defaults: on the ELK layout no other
  // value of them saved as much as one instruction in twenty (counted under
  // callgrind), and turning the watchtower off cost 7% more.
  static std::once_flag jit_options;
  std::call_once(jit_options, [cx] {
    for (JSJitCompilerOption option :
         {JSJITCOMPILER_SPECTRE_INDEX_MASKING, JSJITCOMPILER_SPECTRE_OBJECT_MITIGATIONS,
          JSJITCOMPILER_SPECTRE_STRING_MITIGATIONS, JSJITCOMPILER_SPECTRE_VALUE_MASKING,
          JSJITCOMPILER_SPECTRE_JIT_TO_CXX_CALLS}) {
      JS_SetGlobalJitCompilerOption(cx, option, 0);
    }
  });
  if (options.outside_scripts) {
    JS::ContextOptionsRef(cx).setDisableIon().setAsmJS(false).setWasm(false);
  }
  JS_SetNativeStackQuota(cx, NativeStackQuota());
  JS_SetContextPrivate(cx, impl.get());
  JS::SetGCNurseryCollectionCallback(cx, &Impl::OnMinorCollection);
  JS::SetGCSliceCallback(cx, &Impl::OnMajorCollection);
  if (!js::UseInternalJobQueues(cx)) return Errorf("%w: no job queue", ErrJsStart);
  if (!JS::InitSelfHostedCode(cx)) return Errorf("%w: self-hosted code", ErrJsStart);
  if (!JS_AddInterruptCallback(cx, &Impl::OnInterrupt)) {
    return Errorf("%w: interrupt callback", ErrJsStart);
  }
  JS::RealmOptions realm_options;
  JSObject* global =
      JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realm_options);
  if (global == nullptr) return Errorf("%w: global object", ErrJsStart);
  impl->global = std::make_unique<JS::PersistentRootedObject>(cx, global);
  impl->previous_realm = JS::EnterRealm(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) return Errorf("%w: standard classes", ErrJsStart);
  return std::unique_ptr<JsEngine>(new JsEngine(std::move(impl)));
}

Result<std::string> JsEngine::Evaluate(const Context& ctx, std::string_view source,
                                       std::string_view file_name) {
  if (file_name.size() > kMaxNameBytes || file_name.find('\0') != std::string_view::npos) {
    return Errorf("javascript file name %q is not usable", file_name);
  }
  return impl_->Guarded(ctx, [&](const Context& run_ctx) -> Result<std::string> {
    JSContext* cx = impl_->cx;
    std::string name(file_name);
    JS::CompileOptions options(cx);
    options.setFileAndLine(name.c_str(), 1);
    JS::RootedScript script(cx, impl_->CompileScript(options, source, name));
    if (!script) return impl_->RunError(run_ctx);
    JS::RootedValue value(cx);
    if (!JS_ExecuteScript(cx, script, &value)) return impl_->RunError(run_ctx);
    return impl_->ValueToString(run_ctx, value);
  });
}

Result<std::string> JsEngine::CallWithString(const Context& ctx, std::string_view function,
                                             std::string_view argument) {
  if (function.size() > kMaxNameBytes || function.find('\0') != std::string_view::npos) {
    return Errorf("javascript function name %q is not usable", function);
  }
  return impl_->Guarded(ctx, [&](const Context& run_ctx) -> Result<std::string> {
    JSContext* cx = impl_->cx;
    std::string name(function);
    JS::RootedValue callee(cx);
    if (!JS_GetProperty(cx, *impl_->global, name.c_str(), &callee)) {
      return impl_->RunError(run_ctx);
    }
    if (!callee.isObject() || !JS::IsCallable(&callee.toObject())) {
      return Errorf("%w: %s is not a function", ErrJsException, name);
    }
    JS::RootedString string(
        cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(argument.data(), argument.size())));
    if (!string) return impl_->RunError(run_ctx);
    JS::RootedValueArray<1> args(cx);
    args[0].setString(string);
    JS::RootedValue value(cx);
    if (!JS_CallFunctionValue(cx, *impl_->global, callee, JS::HandleValueArray(args), &value)) {
      return impl_->RunError(run_ctx);
    }
    return impl_->ValueToString(run_ctx, value);
  });
}

Result<void> JsEngine::InstallFunction(std::string_view name, HostFunction function) {
  TRY(impl_->CheckThread());
  if (name.empty() || name.size() > kMaxNameBytes || name.find('\0') != std::string_view::npos) {
    return Errorf("javascript function name %q is not usable", name);
  }
  if (!function) return Errorf("javascript host function %q is empty", name);
  JSContext* cx = impl_->cx;
  std::string c_name(name);
  JSFunction* defined = js::DefineFunctionWithReserved(cx, *impl_->global, c_name.c_str(),
                                                       &CallHostFunction, 1, JSPROP_ENUMERATE);
  if (defined == nullptr) {
    JS_ClearPendingException(cx);
    return Errorf("%w: cannot define %s", ErrJsException, c_name);
  }
  auto held = std::make_unique<HostFunction>(std::move(function));
  js::SetFunctionNativeReserved(JS_GetFunctionObject(defined), 0, JS::PrivateValue(held.get()));
  impl_->host_functions.push_back(std::move(held));
  return Ok();
}

void JsEngine::Interrupt() { impl_->interrupt->Request(); }

Result<JsEngine::Collections> JsEngine::CollectionCounts() const {
  TRY(impl_->CheckThread());
  return impl_->collections;
}

SharedScriptCounts SharedScripts() { return SharedScriptStore::Get().Counts(); }
void ForgetSharedScripts() { SharedScriptStore::Get().Clear(); }

namespace thread_engine_detail {

struct ThreadEngineState {
  std::unique_ptr<JsEngine> engine;
  Error start_error;
  std::map<std::string, Error, std::less<>> libraries;  // set up, with their errors
};

}  // namespace thread_engine_detail

Result<JsEngine*> ThreadEngine(std::string_view library,
                               const std::function<Result<void>(JsEngine&)>& setup) {
  thread_local thread_engine_detail::ThreadEngineState state;
  if (!state.engine && !state.start_error) {
    Result<std::unique_ptr<JsEngine>> made =
        JsEngine::Create({.heap_limit_bytes = kThreadEngineHeapBytes});
    if (made.ok()) {
      state.engine = std::move(*made);
    } else {
      state.start_error = made.error();
    }
  }
  if (state.start_error) return state.start_error;
  auto found = state.libraries.find(library);
  if (found == state.libraries.end()) {
    Result<void> done = setup(*state.engine);
    found = state.libraries.emplace(std::string(library), done.ok() ? Error() : done.error()).first;
  }
  if (found->second) return found->second;
  return state.engine.get();
}

}  // namespace base
