#pragma once
// The agent's structured log and value files. An agent embeds one
// AgentLog: the first configuration opens the JSON log (one object per
// line, "time" in UTC, rotated by size with gzip backups), and the logging
// family below writes to it from any thread. Warnings and errors can also
// activate WarnLog and ErrLog once the agent's machine is attached.
//
//   vantic::AgentLog log;
//   TRY(log.Start(cfg));                    // once: opens <Dir>/logs/<ID>.jsonl
//   log.AttachMachine(mach);                // forwarding and value-file tasks
//   log.Log("page loaded", "url", url, "bytes", size);
//   log.LogErr("save failed", err, slog::Int("tries", 3));
//   log.LogTrace("step", "n", n);           // nothing, not even attributes, unless Verbose
//   log.ValFile(nullptr, "page", page, shared::ValEncTxt);
//
// Attributes come as ready slog::Attr values, whole lists of them, or
// alternating keys and values.
//
// Lock: mu_ guards the logger, the configuration switches and the machine;
// it is never held while a line is written or a state added.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/json/codec.h"
#include "base/slog/logger.h"
#include "vantic/shared/config.h"
#include "vantic/shared/records.h"

namespace morvex::machine {
class Machine;
struct Event;
}  // namespace morvex::machine

namespace vantic {

class RotatingWriter;

namespace internal {

inline void AppendAttrs(std::vector<base::slog::Attr>&) {}

template <typename First, typename... Rest>
void AppendAttrs(std::vector<base::slog::Attr>& out, First&& first, Rest&&... rest);

template <typename Key, typename Value, typename... Rest>
void AppendPair(std::vector<base::slog::Attr>& out, Key&& key, Value&& value, Rest&&... rest) {
  out.emplace_back(std::string(std::string_view(key)), std::forward<Value>(value));
  AppendAttrs(out, std::forward<Rest>(rest)...);
}

template <typename First, typename... Rest>
void AppendAttrs(std::vector<base::slog::Attr>& out, First&& first, Rest&&... rest) {
  using F = std::remove_cvref_t<First>;
  if constexpr (std::is_same_v<F, base::slog::Attr>) {
    out.push_back(std::forward<First>(first));
    AppendAttrs(out, std::forward<Rest>(rest)...);
  } else if constexpr (std::is_same_v<F, std::vector<base::slog::Attr>>) {
    out.insert(out.end(), first.begin(), first.end());
    AppendAttrs(out, std::forward<Rest>(rest)...);
  } else {
    static_assert(sizeof...(Rest) >= 1, "a key needs a value");
    AppendPair(out, std::forward<First>(first), std::forward<Rest>(rest)...);
  }
}

template <typename... Args>
std::vector<base::slog::Attr> Attrs(Args&&... args) {
  std::vector<base::slog::Attr> out;
  out.reserve(sizeof...(Args));
  AppendAttrs(out, std::forward<Args>(args)...);
  return out;
}

}  // namespace internal

// Value files may be named by outside text; a name is one plain file name.
inline const base::Error& ErrBadValFileName =
    base::Error::Sentinel("value file name must not hold '/', '\\' or '..'");

class AgentLog {
 public:
  using Attr = base::slog::Attr;
  using Event = morvex::machine::Event;

  AgentLog();
  ~AgentLog();

  // The first call opens the log at cfg.Agent.LogPath(false) with the
  // configured level; every call takes the configuration's switches.
  base::Result<void> Start(const shared::Config& cfg);
  // Forwarding to WarnLog and ErrLog and value-file tasks use the machine
  // from now on. The machine must outlive its attachment (Detach before).
  void AttachMachine(std::shared_ptr<morvex::machine::Machine> mach);
  void DetachMachine();
  // The JSON logger; a logger that drops everything before Start.
  base::slog::Logger Logger() const;
  // Where Start put the log; empty before.
  std::string Path() const;

  template <typename... A>
  void Log(std::string_view msg, A&&... attrs) {
    Write(base::slog::kLevelInfo, msg, {}, internal::Attrs(std::forward<A>(attrs)...), {});
  }
  template <typename... A>
  void LogDebug(std::string_view msg, A&&... attrs) {
    Write(base::slog::kLevelDebug, msg, {}, internal::Attrs(std::forward<A>(attrs)...), {});
  }
  template <typename... A>
  void LogTrace(std::string_view msg, A&&... attrs) {
    if (!verbose_.load(std::memory_order_relaxed)) return;  // before any attribute is built
    Write(base::slog::kLevelDebug, msg, {Attr("trace", true)},
          internal::Attrs(std::forward<A>(attrs)...), {});
  }
  template <typename... A>
  void LogWarn(std::string_view msg, const base::Error& err, A&&... attrs) {
    Forward(Kind::kWarn);
    Write(base::slog::kLevelWarn, msg, {ErrAttr(err)}, internal::Attrs(std::forward<A>(attrs)...),
          {});
  }
  template <typename... A>
  void LogErr(std::string_view msg, const base::Error& err, A&&... attrs) {
    Forward(Kind::kErr);
    Write(base::slog::kLevelError, msg, {ErrAttr(err)}, internal::Attrs(std::forward<A>(attrs)...),
          {});
  }

  template <typename... A>
  void LogEv(const Event* e, std::string_view msg, A&&... attrs) {
    Write(base::slog::kLevelInfo, msg, {EvAttr(e)}, internal::Attrs(std::forward<A>(attrs)...), {});
  }
  template <typename... A>
  void LogEvDebug(const Event* e, std::string_view msg, A&&... attrs) {
    Write(base::slog::kLevelDebug, msg, {EvAttr(e)}, internal::Attrs(std::forward<A>(attrs)...),
          {});
  }
  template <typename... A>
  void LogEvTrace(const Event* e, std::string_view msg, A&&... attrs) {
    if (!verbose_.load(std::memory_order_relaxed)) return;
    Write(base::slog::kLevelDebug, msg, {Attr("trace", true), EvAttr(e)},
          internal::Attrs(std::forward<A>(attrs)...), {});
  }
  template <typename... A>
  void LogEvWarn(const Event* e, std::string_view msg, const base::Error& err, A&&... attrs) {
    Forward(Kind::kWarn);
    Write(base::slog::kLevelWarn, msg, {EvAttr(e), ErrAttr(err)},
          internal::Attrs(std::forward<A>(attrs)...), {});
  }
  template <typename... A>
  void LogEvErr(const Event* e, std::string_view msg, const base::Error& err, A&&... attrs) {
    Forward(Kind::kErr);
    Write(base::slog::kLevelError, msg, {ErrAttr(err), EvAttr(e)},
          internal::Attrs(std::forward<A>(attrs)...), {});
  }

  template <typename... A>
  void LogCtx(const base::Context& ctx, std::string_view msg, A&&... attrs) {
    Write(base::slog::kLevelInfo, msg, {}, internal::Attrs(std::forward<A>(attrs)...),
          CtxAttrs(ctx));
  }
  template <typename... A>
  void LogCtxDebug(const base::Context& ctx, std::string_view msg, A&&... attrs) {
    Write(base::slog::kLevelDebug, msg, {}, internal::Attrs(std::forward<A>(attrs)...),
          CtxAttrs(ctx));
  }
  template <typename... A>
  void LogCtxTrace(const base::Context& ctx, std::string_view msg, A&&... attrs) {
    if (!verbose_.load(std::memory_order_relaxed)) return;
    Write(base::slog::kLevelDebug, msg, {Attr("trace", true)},
          internal::Attrs(std::forward<A>(attrs)...), CtxAttrs(ctx));
  }
  template <typename... A>
  void LogCtxWarn(const base::Context& ctx, std::string_view msg, const base::Error& err,
                  A&&... attrs) {
    Forward(Kind::kWarn);
    Write(base::slog::kLevelWarn, msg, {ErrAttr(err)}, internal::Attrs(std::forward<A>(attrs)...),
          CtxAttrs(ctx));
  }
  template <typename... A>
  void LogCtxErr(const base::Context& ctx, std::string_view msg, const base::Error& err,
                 A&&... attrs) {
    Forward(Kind::kErr);
    Write(base::slog::kLevelError, msg, {ErrAttr(err)}, internal::Attrs(std::forward<A>(attrs)...),
          CtxAttrs(ctx));
  }

  // Writes a snapshot of `value` to vals/<name>.<ext> under the agent
  // directory, in a task, when Debug.ValFiles is on: "yaml" as YAML, "dump"
  // and "txt" as indented text, anything else as JSON. Failures become
  // "dbg_file" error lines; a name holding '/', '\' or ".." is refused.
  // Writes of one file coalesce: one task at a time writes its newest
  // snapshot, and a snapshot equal to the last one written is not written
  // again.
  template <typename T>
  void ValFile(const base::Context* ctx, std::string_view name, const T& value,
               const shared::ValEnc& enc) {
    if (!val_files_.load(std::memory_order_relaxed)) return;
    base::Result<std::string> json = base::EncodeJson(value);
    if (!json.ok()) {
      LogErr("dbg_file", json.error());
      return;
    }
    ValFileJson(ctx, name, *json, enc);
  }
  void ValFileJson(const base::Context* ctx, std::string_view name, std::string_view json,
                   const shared::ValEnc& enc);

  // Library text lines: the process-wide plain logger's sink. Lines go to
  // the log at DEBUG with "source" = "stdlib/log" only while Debug.Verbose
  // is on; otherwise they are dropped.
  void WriteStdLog(std::string_view line);

  // The terminal the program printed its splash on. Pages whose address
  // carries an access path made when they start (the REPL and log pages)
  // tell it there, since the splash, printed before, names only their
  // ports. No console (the default) drops the lines.
  void SetConsole(std::function<void(std::string_view line)> print);
  void Console(std::string_view line) const;

 private:
  enum class Kind { kWarn, kErr };
  static Attr ErrAttr(const base::Error& err);
  static Attr EvAttr(const Event* e);
  std::vector<Attr> CtxAttrs(const base::Context& ctx) const;
  void Forward(Kind kind);
  void Write(base::slog::Level level, std::string_view msg, std::vector<Attr> first,
             std::vector<Attr> attrs, std::vector<Attr> last);

  mutable std::mutex mu_;
  std::shared_ptr<RotatingWriter> writer_;          // guarded by mu_; shared with the sink
  std::shared_ptr<base::slog::Logger> logger_;      // guarded by mu_; set once by Start
  std::shared_ptr<morvex::machine::Machine> mach_;  // guarded by mu_
  std::string dir_;                                 // guarded by mu_; the agent directory
  std::string path_;                                // guarded by mu_
  std::function<void(std::string_view)> console_;   // guarded by mu_
  bool has_config_ = false;                         // guarded by mu_
  bool fwd_err_ = false, fwd_warn_ = false;         // guarded by mu_
  // Read on every trace call without the lock; relaxed: a switch on its
  // own, nothing else is published with it.
  std::atomic<bool> verbose_{false};
  std::atomic<bool> val_files_{false};
  // Value files being written; shared with the writing tasks, which may
  // outlive this log.
  struct ValFileQueue;
  std::shared_ptr<ValFileQueue> val_queue_;
};

}  // namespace vantic
