#pragma once
// The semantic logger: where a machine's logging is configured (level, a
// custom log function, the args mapper, the id prefix, detail switches and
// the recorded state pipes), and `ExceptionHandler`, whose `ExceptionState`
// logs the error of the Exception state.
//
//   mach.SemLogger().SetLevel(LogLevel::kChanges);
//   mach.SemLogger().SetArgsMapper(LogArgsMapper);
//   struct Handlers : ExceptionHandler {  // gets the default ExceptionState
//     LARIMO_METHODS(Handlers, LARIMO_INHERIT(ExceptionHandler))
//   };
//
// Any thread may call any operation. Switches are atomic flags; the log
// function and the args mapper are each replaced whole in a shared cell.
// Setting the mapper raises a flag that readers check first, so that a
// machine without one (the common case, asked on every traced transition)
// pays one load and no lock. The pipe list has its own mutex, never held
// while a line is logged.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/record/record.h"
#include "base/sync/shared_cell.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/fwd.h"
#include "morvex/pkg/machine/mutation.h"

namespace morvex::machine {

// A custom log writer: the line's level, its template (with the line's prefix)
// and the values for it.
using LoggerFn =
    std::function<void(LogLevel level, std::string_view tmpl, const LogValues& values)>;
// A printf-style sink for SetSimple.
using SimpleLoggerFn = std::function<void(std::string_view tmpl, const LogValues& values)>;
// The machine's leveled log (it filters by level, prefixes, prints and keeps
// the line).
using InternalLogFunc =
    std::function<void(LogLevel level, std::string_view format, LogValues values)>;

// The template formatted with the values by the library's printf subset; an
// error value wraps as "%w" expects.
std::string SprintfValues(std::string_view tmpl, const LogValues& values);

// The values boxed for a log line (C strings become std::string).
template <typename... Args>
LogValues MakeLogValues(const Args&... args) {
  LogValues values;
  values.reserve(sizeof...(Args));
  (
      [&] {
        if constexpr (std::is_convertible_v<const Args&, std::string_view> &&
                      !std::is_same_v<Args, std::string>) {
          values.emplace_back(std::string(std::string_view(args)));
        } else {
          values.emplace_back(args);
        }
      }(),
      ...);
  return values;
}

// One recorded state pipe between two machines. An outbound pipe fills
// source_state and target_mach, an inbound one target_state and source_mach.
struct Pipe {
  bool is_add = false;  // the pipe adds its target state; else removes it
  std::string source_state;
  std::string target_mach;
  std::string target_state;
  std::string source_mach;
};

// Detail switches asked for by the debug set-up helpers.
struct SemConfig {
  bool full = false;  // enables nothing by itself
  bool steps = false;
  bool graph = false;
  bool can = false;
  bool queued = false;
  bool args = false;
  bool when = false;
  bool state_ctx = false;
};

class SemLogger {
 public:
  virtual ~SemLogger() = default;

  virtual void AddPipeIn(bool is_add, std::string_view target_state,
                         std::string_view source_mach) = 0;
  virtual void AddPipeOut(bool is_add, std::string_view source_state,
                          std::string_view target_mach) = 0;
  // Empty when none is installed.
  virtual LogArgsMapperFn ArgsMapper() const = 0;
  // The installed mapper's answer for `args` into `out`, the mapper called
  // where it is kept; false, with `out` untouched, when none is installed.
  virtual bool MapArgs(const A& args,
                       std::optional<std::map<std::string, std::string>>& out) const {
    LogArgsMapperFn mapper = ArgsMapper();
    if (!mapper) return false;
    out = mapper(args);
    return true;
  }
  virtual void EnableArgs(bool enable) = 0;
  virtual void EnableCan(bool enable) = 0;
  virtual void EnableGraph(bool enable) = 0;
  virtual void EnableId(bool enable) = 0;
  virtual void EnableQueued(bool enable) = 0;
  virtual void EnableStateCtx(bool enable) = 0;  // does nothing
  virtual void EnableSteps(bool enable) = 0;
  virtual void EnableWhen(bool enable) = 0;  // does nothing
  virtual bool IsArgs() const = 0;
  virtual bool IsCan() const = 0;
  virtual bool IsGraph() const = 0;
  virtual bool IsId() const = 0;
  virtual bool IsQueued() const = 0;
  virtual bool IsStateCtx() const = 0;  // always false
  virtual bool IsSteps() const = 0;
  virtual bool IsWhen() const = 0;  // always false
  virtual LogLevel Level() const = 0;
  // Empty when none is installed.
  virtual LoggerFn Logger() const = 0;
  // One entry per recorded pipe at level ops; empty while Graph is off.
  virtual std::vector<std::shared_ptr<LogEntry>> Pipes() const = 0;
  // Forgets the pipes to and from the machine.
  virtual void RemovePipes(std::string_view mach_id) = 0;
  // An empty mapper removes it.
  virtual void SetArgsMapper(LogArgsMapperFn mapper) = 0;
  // The default mapper over kLogArgs and these names.
  virtual void SetArgsMapperDef(std::vector<std::string> names) = 0;
  // Lines up to the level are kept for tracers but printed nowhere.
  virtual void SetEmpty(LogLevel level) = 0;
  virtual void SetLevel(LogLevel level) = 0;
  // An empty function brings back printing to standard output.
  virtual void SetLogger(LoggerFn logger) = 0;
  // Throws Panic("logf cannot be nil") for an empty function.
  virtual void SetSimple(SimpleLoggerFn logf, LogLevel level) = 0;
  // Logs the machine's tags while Graph is on.
  virtual void SetTags() = 0;

  // The machine's leveled log, for lines that belong to the machine's log
  // (ExceptionState writes through it).
  virtual void Log(LogLevel level, std::string_view format, LogValues values) = 0;
  // Whether the machine captures and logs stack traces with errors.
  virtual bool IsLogStackTrace() const = 0;
};

// What the logger reads of its machine.
struct SemLoggerHost {
  InternalLogFunc log;                             // the machine's leveled log
  std::function<std::vector<std::string>()> tags;  // the machine's current tags
  std::function<bool()> log_stack_trace;           // the machine's LogStackTrace
};

// The machine's logger: level nothing, id prefix on, no log function, the
// given args mapper, every switch off, no pipes.
class MachineSemLogger final : public SemLogger {
 public:
  explicit MachineSemLogger(SemLoggerHost host, LogArgsMapperFn mapper = nullptr);

  void AddPipeIn(bool is_add, std::string_view target_state, std::string_view source_mach) override;
  void AddPipeOut(bool is_add, std::string_view source_state,
                  std::string_view target_mach) override;
  LogArgsMapperFn ArgsMapper() const override;
  bool MapArgs(const A& args,
               std::optional<std::map<std::string, std::string>>& out) const override;
  void EnableArgs(bool enable) override { args_.store(enable); }
  void EnableCan(bool enable) override { can_.store(enable); }
  void EnableGraph(bool enable) override { graph_.store(enable); }
  void EnableId(bool enable) override { log_id_.store(enable); }
  void EnableQueued(bool enable) override { queued_.store(enable); }
  void EnableStateCtx(bool) override {}
  void EnableSteps(bool enable) override { steps_.store(enable); }
  void EnableWhen(bool) override {}
  bool IsArgs() const override { return args_.load(); }
  bool IsCan() const override { return can_.load(); }
  bool IsGraph() const override { return graph_.load(); }
  bool IsId() const override { return log_id_.load(); }
  bool IsQueued() const override { return queued_.load(); }
  bool IsStateCtx() const override { return false; }
  bool IsSteps() const override { return steps_.load(); }
  bool IsWhen() const override { return false; }
  LogLevel Level() const override { return LogLevel{level_.load()}; }
  LoggerFn Logger() const override;
  std::vector<std::shared_ptr<LogEntry>> Pipes() const override;
  void RemovePipes(std::string_view mach_id) override;
  void SetArgsMapper(LogArgsMapperFn mapper) override;
  void SetArgsMapperDef(std::vector<std::string> names) override;
  void SetEmpty(LogLevel level) override;
  void SetLevel(LogLevel level) override { level_.store(level.value); }
  void SetLogger(LoggerFn logger) override;
  void SetSimple(SimpleLoggerFn logf, LogLevel level) override;
  void SetTags() override;
  void Log(LogLevel level, std::string_view format, LogValues values) override;
  bool IsLogStackTrace() const override;

 private:
  SemLoggerHost host_;  // set once at construction
  // The switches publish single flags; nothing else is ordered by them.
  std::atomic<bool> steps_{false};
  std::atomic<bool> graph_{false};
  std::atomic<bool> queued_{false};
  std::atomic<bool> args_{false};
  std::atomic<bool> can_{false};
  std::atomic<bool> log_id_{true};
  std::atomic<int64_t> level_{0};
  base::SharedCell<const LoggerFn> logger_;  // null: print to stdout
  // Lock order: mapper_set_mu_, then the cell's own. The setters hold
  // mapper_set_mu_ so that the flag and the cell change together; readers
  // never take it.
  std::mutex mapper_set_mu_;
  base::SharedCell<const LogArgsMapperFn> args_mapper_;  // null: none
  // Whether args_mapper_ may hold a mapper: raised (release) after the
  // cell is filled and lowered before it is emptied, so a reader that sees
  // it down may skip the cell, and one that sees it up reads the cell.
  std::atomic<bool> has_args_mapper_{false};
  mutable std::mutex pipes_mu_;
  std::vector<Pipe> pipes_;  // guarded by pipes_mu_; in recording order
};

// Embedded in a handler record, gives it the default final handler of the
// Exception state, which logs the error of the state's arguments.
struct ExceptionHandler {
  void ExceptionState(Event* event);

  LARIMO_METHODS(ExceptionHandler, LARIMO_METHOD(ExceptionState))
};

}  // namespace morvex::machine
