#pragma once
// The options and settings of a `Machine` that callers name: `Opts` for New
// and NewCommon, the error and change callbacks, IsQueued's position and
// answer, the environment keys the engine reads and the settings' defaults.
//
//   Opts opts{.id = "worker", .handler_timeout = std::chrono::milliseconds(50)};
//   std::shared_ptr<Machine> mach = Machine::New(ctx, schema, opts);
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/fwd.h"
#include "morvex/pkg/machine/mutation.h"

namespace morvex::machine {

class RelationsResolver;

using Duration = std::chrono::nanoseconds;

// Called when an error is recorded on the machine, on the recording thread.
using HandlerError = std::function<void(Machine* machine, const base::Error& err)>;
// Called after every transition that is not a check, with the ticks before
// and after (canceled transitions included).
using HandlerChange =
    std::function<void(Machine* machine, const machine::Time& before, const machine::Time& after)>;

// Options of New and NewCommon; zero values keep the defaults.
struct Opts {
  std::string id;  // empty: 16 random hex digits
  Duration handler_timeout{0};
  Duration handler_deadline{0};
  bool dont_log_stack_trace = false;
  bool dont_panic_to_exception = false;
  bool dont_log_id = false;
  std::shared_ptr<RelationsResolver> resolver;
  LogLevel log_level = LogLevel::kNothing;
  std::vector<std::shared_ptr<Tracer>> tracers;
  LogArgsMapperFn log_args;
  std::shared_ptr<Api> parent;
  std::string parent_id;  // used when no parent is given
  std::vector<std::string> tags;
  uint16_t queue_limit = 0;
  bool detect_eval = false;
  Duration handler_backoff{0};
};

// Where IsQueued looks.
enum class Position : uint8_t { kAny = 0, kFront = 1, kLast = 2 };

// The answer of IsQueued.
struct QueuedMatch {
  bool found = false;
  uint16_t index = 0;  // within the searched range
  uint64_t queue_tick = 0;
};

// Names of the environment keys the engine reads.
inline constexpr const char* kEnvDebug = "SM_DEBUG";
inline constexpr const char* kEnvTestRunner = "SM_TEST_RUNNER";
inline constexpr const char* kEnvLog = "SM_LOG";
inline constexpr const char* kEnvDetectEval = "SM_DETECT_EVAL";

// Defaults of the public settings.
inline constexpr uint16_t kDefaultQueueLimit = 1000;
// Negotiation passes of one transition before it is canceled.
inline constexpr int kMaxNegotiationPasses = 100;
// Running pooled tasks of one machine by default.
inline constexpr int32_t kDefaultPoolGlobalLimit = 1000;

}  // namespace morvex::machine
