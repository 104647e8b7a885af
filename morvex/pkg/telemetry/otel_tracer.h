#pragma once
// `OtelMachTracer`: a tree of machines mirrored into OpenTelemetry spans. A
// span per machine ("mach:<n>:<id>") with group spans for its states, its
// transitions and its submachines; a span per activation of a state (open
// while the state is active) and a span per transition, with handler calls
// as events and links between transitions, the states they touched and the
// transitions that caused them. One tracer serves a top-level machine and
// binds itself to every submachine created under it.
//
//   auto tracer = OtelMachTracer::New(*mach, root_span, otel_tracer, opts);
//   TRY(mach->BindTracer(tracer));
//   tracer->MachineInit(*mach);
//   ...
//   tracer->Dispose();  // ends every span, newest machines first
//
// Lock order: machines_mx_ (the registry), then a record's mx, then
// parent_spans_mx_; parents_mx_, then parent_spans_mx_. parents_mx_ is never
// held while a record or the registry is locked. No lock is held while
// calling into a machine (binding, its log).
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/tracer.h"
#include "morvex/pkg/telemetry/otel/trace.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace morvex::telemetry {

// A transition's span kept for links from the transitions it caused.
inline constexpr size_t kOtelTxHistory = 300;

using OtelLogf = std::function<void(std::string_view format, const machine::LogValues& values)>;

struct OtelMachTracerOpts {
  // No transitions group, transition spans, handler events or transition
  // attributes (state spans are still made).
  bool SkipTransitions = false;
  // Also trace transitions that call Healthcheck or Heartbeat.
  bool IncludeHealth = false;
  bool SkipLogArgs = false;  // no "args." attributes
  bool SkipAuto = false;     // no span for automatic mutations
  // Entries: a state name, or a machine id, ":" and a state name.
  std::vector<std::string> AllowStates;
  std::shared_ptr<const re2::RE2> AllowStatesRe;  // searched in "<machine id>:<state>"
  std::vector<std::string> SkipStates;
  // Searched in "<machine id>:<state>", and in a new submachine's bare id.
  std::shared_ptr<const re2::RE2> SkipStatesRe;
  OtelLogf Logf;  // the tracer's own diagnostics; none: see OtelMachTracer::New
};

// A transition among its machine's latest: what a link to its span takes.
// The span itself is not kept, so it goes as soon as it ends.
struct OtelTxHist {
  std::string Id;
  otel::SpanContext Context;
};

// The spans of one state: its name span, made at its first traced
// activation, and the span of its current activation.
struct OtelStateSpans {
  std::shared_ptr<otel::Span> name;
  std::shared_ptr<otel::Span> instance;  // or none while inactive
};

// What the tracer keeps of one machine. Spans are held as spans (a context
// carrying one is made where a child starts). A state's spans sit at its
// position among `names`, so a transition finds them by the positions it
// carries.
struct OtelMachineData {
  std::string ID;
  int Index = 0;
  bool Ended = false;  // guarded by mx
  std::mutex mx;
  std::shared_ptr<otel::Span> machTrace;   // guarded by mx
  std::shared_ptr<otel::Span> txTrace;     // guarded by mx; or none
  std::shared_ptr<otel::Span> stateGroup;  // guarded by mx
  std::shared_ptr<otel::Span> txGroup;     // guarded by mx; or none
  // The latest transitions, oldest at txHistNext once the ring is full;
  // written only in TransitionInit.
  std::vector<OtelTxHist> txHist;  // guarded by mx
  size_t txHistNext = 0;           // guarded by mx

  // The machine's state names, read again when a transition's time is
  // longer than the names (the schema grew) or the schema changed.
  machine::S names;  // guarded by mx
  // By position in names: spans, whether Multi, the filter's answer
  // (0 not asked yet, 1 allowed, 2 not) and the span name once made.
  std::vector<OtelStateSpans> states;  // guarded by mx
  std::vector<bool> multi;             // guarded by mx
  std::vector<uint8_t> allowed;        // guarded by mx
  std::vector<std::string> spanNames;  // guarded by mx
  // Spans of states the schema no longer has, by name; ended at disposal.
  std::map<std::string, OtelStateSpans, std::less<>> gone;  // guarded by mx
  int exceptionAt = -1;  // guarded by mx: the position of "Exception", or -1
  // guarded by mx: the positions of "Healthcheck" and "Heartbeat", or -1
  std::array<int, 2> healthAt{-1, -1};
  uint64_t namesGen = 0;  // guarded by mx: counts the times names changed

  // The latest mutation texts, by kind and called positions over the names
  // of generation `gen`: the same few mutations come again and again.
  struct KnownText {
    machine::MutationType type{};
    std::vector<int> called;
    uint64_t gen = 0;
    int index = 0;  // the machine's index the name was made with
    std::string text;
    std::string name;  // the transition span's name: "<index>: <text>"
  };
  static constexpr size_t kKnownTexts = 4;
  std::vector<KnownText> knownTexts;  // guarded by mx; at most kKnownTexts
  size_t knownTextsNext = 0;          // guarded by mx: the slot to refill next

  // The transition whose span is in txTrace, and its mutation text over the
  // names of generation txNamesGen (compared, never dereferenced).
  const machine::Transition* txOf = nullptr;  // guarded by mx
  std::string txMutation;                     // guarded by mx
  uint64_t txNamesGen = 0;                    // guarded by mx

  // The span of a state's current activation, or of its name; none when
  // there is none. Call with mx held. These spans take no lock of their own
  // (the tracer calls them only under mx): outside the tracer, read only
  // their Context().
  std::shared_ptr<otel::Span> Instance(std::string_view state) const;
  std::shared_ptr<otel::Span> NameSpan(std::string_view state) const;
};

class OtelMachTracer final : public machine::TracerNoOp,
                             public std::enable_shared_from_this<OtelMachTracer> {
  struct Passkey {};

 public:
  // `root`, when given, is ended here; `tracer` must be given. Without
  // opts.Logf the diagnostics go to the machine's log when SM_LOG is 4 or
  // more, else nowhere.
  static std::shared_ptr<OtelMachTracer> New(machine::Api& mach, std::shared_ptr<otel::Span> root,
                                             std::shared_ptr<otel::Tracer> tracer,
                                             std::optional<OtelMachTracerOpts> opts);
  OtelMachTracer(Passkey, std::shared_ptr<otel::Span> root, std::shared_ptr<otel::Tracer> tracer,
                 OtelMachTracerOpts opts, OtelLogf logf);

  bool Inheritable() const override { return false; }
  // The phases, not the queue; the states before, the target and the ticks
  // are all it reads of a transition, never the engine's own lists.
  machine::TracerUses Uses() const override {
    return {.queue = false, .phases = true, .lists = false};
  }
  std::optional<base::Context> MachineInit(machine::Api& machine) override;
  void NewSubmachine(machine::Api& parent, machine::Api& child) override;
  void TransitionInit(const std::shared_ptr<machine::Transition>& tx) override;
  void TransitionFinals(const std::shared_ptr<machine::Transition>& tx) override;
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override;
  void HandlerEnd(const std::shared_ptr<machine::Transition>& tx, std::string_view binding_id,
                  std::string_view method) override;
  void MachineDispose(std::string_view mach_id) override;
  // The machine's state names, as kept for naming transitions, read again:
  // a submachine's are ordered only after NewSubmachine bound the tracer.
  void VerifyStates(machine::Api& machine) override;
  void SchemaChange(machine::Api& machine, const machine::Schema& old) override;

  // Ends every record, the newest machines first; the tracer is then ended
  // for good.
  void Dispose();
  bool Ended() const { return ended_.load(); }
  // The state filter.
  bool AllowedState(std::string_view mach_id, std::string_view state) const;
  // The record of a machine, if there is one.
  std::shared_ptr<OtelMachineData> Record(std::string_view mach_id) const;

 private:
  std::shared_ptr<OtelMachineData> GetMachineData(const std::string& id);
  // The registered record of a machine, registered now when it has none;
  // with machines_mx_ held and the tracer not ended. The reference holds
  // while the lock does.
  const std::shared_ptr<OtelMachineData>& RegisteredRecord(const std::string& id);
  // Locks the record of a transition's machine: the one its TransitionInit
  // found on this thread while that has not ended (`found` left empty), else
  // the one a lookup finds (kept in `found`).
  std::unique_lock<std::mutex> LockTxRecord(const machine::Transition& tx,
                                            std::shared_ptr<OtelMachineData>& found,
                                            OtelMachineData*& record);
  void DoDispose(const std::string& id);  // with machines_mx_ held
  // Whether a transition calls Healthcheck or Heartbeat. Call with the
  // record's lock.
  bool Health(const machine::Transition& tx, const OtelMachineData& record) const;
  void Diag(std::string_view format, const machine::LogValues& values) const;

  const std::shared_ptr<otel::Tracer> tracer_;
  const std::shared_ptr<otel::Span> root_;
  const OtelMachTracerOpts opts_;
  const OtelLogf logf_;

  mutable std::mutex machines_mx_;
  std::map<std::string, std::shared_ptr<OtelMachineData>, std::less<>> machines_;  // machines_mx_
  std::vector<std::string> machines_order_;                                        // machines_mx_
  std::atomic<bool> ended_{false};  // set under machines_mx_, read without it
  // The record found last, by its id: a machine's hooks come in runs.
  std::string last_id_;                           // guarded by machines_mx_
  std::shared_ptr<OtelMachineData> last_record_;  // guarded by machines_mx_; a registered one

  std::mutex parents_mx_;
  std::map<std::string, std::string> parents_;  // guarded by parents_mx_: child id to parent id
  int next_index_ = 0;                          // guarded by parents_mx_

  std::mutex parent_spans_mx_;
  std::map<std::string, std::shared_ptr<otel::Span>> parent_spans_;  // guarded by parent_spans_mx_
};

// The parent trace from SM_OTEL_TRACE_ID (32 lower-case hexadecimal digits,
// not all zero) and SM_OTEL_SPAN_ID (16), the trace id read first.
base::Result<std::pair<otel::TraceId, otel::SpanId>> OtelTraceIdFromEnv();

}  // namespace morvex::telemetry
