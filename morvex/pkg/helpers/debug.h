#pragma once
// Machine set-up from the environment: log level and printing, the logger's
// detail switches, the debugger's telemetry feed and a periodic health
// check, all read from the SM_ keys once, right after a machine is made.
//
//   std::shared_ptr<Machine> mach = ...;
//   if (base::Error err = MachDebugEnv(mach)) base::Println("debug set-up:", err);
//
// Keys: SM_DBG_ADDR (the debugger, "1" for kDefaultDbgAddr), SM_LOG (level
// 0-5), SM_LOG_PRINT (print lines, else only record them), SM_LOG_FULL and
// SM_LOG_STEPS, _GRAPH, _CHECKS, _QUEUED, _STATE_CTX, _WHEN, _ARGS (detail
// switches), SM_HEALTHCHECK (health check while a debugger is attached),
// SM_TEST_RUNNER (leave every machine alone). "Set" means present and not
// empty.
//
// The telemetry feed itself belongs to the debugger's subsystem, which
// installs its connector with SetDebugFeed; until it does, asking for a
// debugger fails with ErrNoDebugFeed.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/slog/handler.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/sem_logger.h"

namespace morvex::helpers {

// The debugger's telemetry server when SM_DBG_ADDR is "1".
inline constexpr std::string_view kDefaultDbgAddr = "127.0.0.1:6831";
// Between two additions of Healthcheck.
inline constexpr std::chrono::seconds kHealthcheckInterval{30};

// Returned by MachDebug when a debugger address is given but no feed has
// been installed.
inline const base::Error ErrNoDebugFeed = base::Error::New("no debugger feed installed");

// Connects a machine to the debugger at `addr`: attaches the tracer that
// sends its schema and transitions (at most once per machine and address).
// Unreachable servers are the feed's own business: only the error of
// binding the tracer comes back.
using DebugFeedFn =
    std::function<base::Error(const std::shared_ptr<machine::Api>& mach, const std::string& addr)>;

// Installs the feed connector for the whole process; empty removes it.
void SetDebugFeed(DebugFeedFn feed);

// The process-wide settings of the SM_ keys. setenv races with getenv on
// other threads, so a program that changes a key once threads run sets it
// here instead; the set-up below reads a key here first, then from the
// environment. Values are only ever set (an empty value reads as unset).
// Programs started afterwards get the settings in their environment
// (base/process/child_env.h).
void SetEnvSetting(std::string_view key, std::string_view value);
// The setting of `key`, else its environment value, else empty.
std::string EnvSetting(std::string_view key);
// Drops the process-wide setting of `key`, so that its environment value
// applies again. An empty setting is still a setting: it hides the
// environment's value until it is cleared.
void ClearEnvSetting(std::string_view key);

// Sets `key` process-wide for one scope (a test, say), or clears it when
// `value` is none, and puts back what was there before, a setting or none,
// when the scope ends. A setting left behind would hide the environment
// from every later user in the process.
//
//   ScopedEnvSetting runner("SM_TEST_RUNNER", "1");
class ScopedEnvSetting {
 public:
  ScopedEnvSetting(std::string key, std::optional<std::string_view> value);
  ~ScopedEnvSetting();
  ScopedEnvSetting(const ScopedEnvSetting&) = delete;
  ScopedEnvSetting& operator=(const ScopedEnvSetting&) = delete;

 private:
  std::string key_;
  std::optional<std::string> previous_;
};

// The detail switches from the environment: all but `full` when `full` is
// given or SM_LOG_FULL is set, else one per set key.
machine::SemConfig SemConfigEnv(bool full = false);

// MachDebug with SM_DBG_ADDR, SM_LOG, SM_LOG_PRINT and SemConfigEnv(false).
base::Error MachDebugEnv(const std::shared_ptr<machine::Api>& mach);

// Nothing under SM_TEST_RUNNER. Otherwise sets the level (printing only
// with `print`; without it an empty log function replaces any other, and
// lines are only recorded); then, with an address ("1" is kDefaultDbgAddr),
// turns on the given switches, attaches the debugger feed and, with
// SM_HEALTHCHECK set, starts Healthcheck.
base::Error MachDebug(const std::shared_ptr<machine::Api>& mach, std::string addr,
                      machine::LogLevel level, bool print, const machine::SemConfig& config);

// Adds Healthcheck every kHealthcheckInterval, from a task that ends with
// the machine's context; nothing when the schema lacks Healthcheck.
void Healthcheck(const std::shared_ptr<machine::Api>& mach);

// Options for a structured text logger that writes into a machine's log
// through SlogToMachLog: the "time" and "level" attributes are dropped at
// any depth, all others kept.
base::slog::HandlerOptions MachLogTextOpts();

// The output of a structured text logger: each line goes to the machine's
// log without its leading "msg=".
struct SlogToMachLog {
  std::shared_ptr<machine::Api> mach;

  // Takes every byte.
  size_t Write(std::string_view text) const;
  // Write as a logger sink.
  base::slog::Sink AsSink() const;
};

}  // namespace morvex::helpers
