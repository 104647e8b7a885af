#pragma once
// The debugger feed: a machine tracer that streams its machine's schema,
// queued mutations and transitions to a telemetry server.
//
//   TRY(TransitionsToDbg(mach, "127.0.0.1:6831"));  // once per address
//   InstallDebugFeed();  // lets SM_DBG_ADDR attach machines (helpers/debug.h)
//
// The machine never waits for the network: every send is an entry in the
// outbox (kOutboxCapacity), carried out in order by the tracer's one sender
// task; only a full outbox makes a hook wait, until the sender has brought
// it down to kOutboxResumeAt. A hook takes its values into a TxValues entry
// (fixed room for the usual message, so a hook touches a few cache lines),
// and the sender makes the message from it. After more than kMaxFailedSends
// failed sends the tracer detaches itself (tracer id "dbg"). It never
// reconnects: a failed dial, a failed schema at connect time and the
// detach are written to the machine's log instead, and LastErr keeps the
// latest failure.
//
// Lock order: a transition's internal_log_entries_lock, then mx_; under
// mx_ only the leaf spare_mx_ is taken. Every outbox push happens under
// mx_ (so messages leave in hook order) and may wait while the outbox is
// full. Pushes therefore never overlap: the outbox is a queue for one
// producer at a time (the hook holding mx_) and one consumer (the sender
// task).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/debug/stack_trace.h"
#include "base/errors/error.h"
#include "base/queue/single_producer_queue.h"
#include "base/sync/lean_mutex.h"
#include "base/sync/shared_cell.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/tracer.h"
#include "morvex/pkg/telemetry/dbg/client.h"
#include "morvex/pkg/telemetry/dbg/msgs.h"

namespace morvex::telemetry::dbg {

inline constexpr std::string_view kTracerId = "dbg";
// A send of a tracer whose dial failed.
inline const base::Error& ErrNoConnection = base::Error::Sentinel("no connection");
// Pending sends before a hook waits for room.
inline constexpr size_t kOutboxCapacity = 1000;
// Pending sends a hook that found the outbox full waits down to: a machine
// that outruns the network wakes once per 500 sends, not after each one.
inline constexpr size_t kOutboxResumeAt = 500;
// Failed sends a tracer puts up with; one more and it detaches.
inline constexpr int32_t kMaxFailedSends = 10;
// Spent transaction messages a tracer keeps for its next hooks, and the
// room one may hold to be kept (its texts, lists and their elements), so a
// busy machine builds its messages without the heap while what is kept
// stays bounded.
inline constexpr size_t kMaxSpareMsgs = 256;
inline constexpr size_t kMaxSpareMsgRoom = 4096;
// What a hook's entry holds in place: ids up to kInlineIdChars characters
// (a transition's is 16; a longer one goes with the entry's rare parts),
// clocks of up to kInlineTicks states and up to kInlineCalled called states
// (more take a heap block).
inline constexpr size_t kInlineIdChars = 16;
inline constexpr size_t kInlineTicks = 4;
inline constexpr size_t kInlineCalled = 2;
// The outbox makes its slots as it first fills and keeps them for the
// tracer's life: at most this much per traced machine.
inline constexpr size_t kOutboxKeptBytes = 256 * 1024;
// Call chains whose frames the hooks hold and whose stack texts the sender
// keeps, the ones seen last: a machine toggled from one loop alternates two
// chains (its add and its remove).
inline constexpr size_t kKeptStackTexts = 8;
// Between the machine's dispose and closing the connection.
inline constexpr auto kCloseDelay = std::chrono::milliseconds(100);
// The prefix of a machine's log lines: "[", at most 5 characters of the
// id, "] ".
inline constexpr size_t kMaxLogPrefix = 8;

class Tracer final : public machine::TracerNoOp, public std::enable_shared_from_this<Tracer> {
 public:
  // A tracer with its outbox and its sender task, which runs until the
  // machine's context ends.
  static std::shared_ptr<Tracer> New(const std::shared_ptr<machine::Api>& mach, std::string addr);

  const std::string Addr;
  std::atomic<bool> Ws{false};  // set before MachineInit

  machine::TracerUses Uses() const override {
    return {.queue = true, .phases = false, .lists = false};
  }
  bool Inheritable() const override { return false; }
  void MachineDispose(std::string_view mach_id) override;
  std::optional<base::Context> MachineInit(machine::Api& machine) override;
  void MutationQueued(machine::Api& machine,
                      const std::shared_ptr<machine::Mutation>& mutation) override;
  void SchemaChange(machine::Api& machine, const machine::Schema& old_schema) override;
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override;

  // Failed sends so far; never reset.
  int32_t ErrCount() const { return err_count_.load(std::memory_order_relaxed); }
  // Whether detaching has started.
  bool Exited() const { return exited_.load(std::memory_order_relaxed); }
  // Whether the connect task made a connection (it may have broken since).
  bool Connected() const { return client_.load() != nullptr; }
  // The latest failure of the dial or of a send; none before the first.
  base::Error LastErr() const;
  // Sends the schema message, then `tx` when given; see the .cpp.
  base::Error SendMsgSchema(machine::Api& machine, const std::optional<DbgMsgTx>& tx);
  // Pending sends, for tests and benchmarks.
  size_t OutboxLen() const { return outbox_.Size(); }
  // Whether every send queued so far has been carried out.
  bool Idle() const {
    return sends_done_.load(std::memory_order_acquire) ==
           sends_queued_.load(std::memory_order_acquire);
  }

 private:
  Tracer(const std::shared_ptr<machine::Api>& mach, std::string addr);
  // The values of one transaction message that change from message to
  // message, as a hook took them. The parts most messages lack (steps, log
  // lines, a partial list, tags, arguments, an id too long for its room,
  // values too wide for theirs) go to the entry's EntryRare, already in
  // message form; the message's own MachineID is the tracer's. Packed, with
  // the rest of an Outgoing, into kEntryBytes.
  struct TxValues {
    base::SmallList<uint64_t, kInlineTicks> clocks;
    base::SmallList<int32_t, kInlineCalled> called;  // a machine's state numbers are ints
    uint64_t queue_tick = 0;
    uint64_t mut_queue_tick = 0;
    uint64_t mut_queue_token = 0;
    // A queued mutation's, after its id and "-"; the mutation type and the
    // queue length. Wider values go with the rare parts (wide_in_rare).
    uint32_t counter = 0;
    uint16_t queue = 0;
    int8_t type = 0;
    uint8_t id_size = 0;
    bool id_in_rare : 1 = false;
    bool wide_in_rare : 1 = false;  // the type and the queue length are the rare message's
    bool numbered : 1 = false;      // the id takes "-" and the counter
    bool accepted : 1 = false;
    bool is_check : 1 = false;
    bool is_auto : 1 = false;
    bool is_queued : 1 = false;
    std::array<char, kInlineIdChars> id{};
  };
  // What few entries carry: the rare parts of a message, the frames
  // held_frames_ let go for the entry's (every entry that points at them is
  // ahead of this one, so the sender drops them, and their text, with it),
  // or a task. Kept for the next entries once sent (spare_), as a message.
  struct EntryRare {
    DbgMsgTx msg;
    std::shared_ptr<const base::StackFrames> released_frames;
    std::function<void()> task;  // rare: connecting and schema changes
  };
  // One pending send: a task when its rare part holds one, else a
  // transaction message (a queued mutation's with the frames its stack text
  // is made of, which held_frames_ holds). Aligned so an entry spans exactly
  // its cache lines.
  struct alignas(64) Outgoing {
    // Written out, not defaulted: the outbox makes each entry as
    // Outgoing(), which for a defaulted constructor first zeroes all of its
    // lines in one string store before the members' own initializers run.
    // NOLINTNEXTLINE(modernize-use-equals-default)
    Outgoing() {}
    TxValues tx;
    const base::StackFrames* frames = nullptr;
    std::unique_ptr<EntryRare> rare;
  };
  // Two cache lines, so a hook writes two lines of the ring (which the
  // sender read last) rather than three.
  static constexpr size_t kEntryBytes = 2 * 64;
  static_assert(sizeof(Outgoing) == kEntryBytes, "an outbox entry outgrew its lines");
  // What a hook took for its entry before the wait for room: the
  // mutation, its transition (none for a queued mutation), the machine's
  // queue tick, the caller's frames (a queued mutation's, when stacks are
  // traced) and the rare parts (none for most messages).
  struct RareValues;
  struct HookValues {
    const machine::Mutation* mutation = nullptr;
    const machine::Transition* tx = nullptr;
    uint64_t queue_tick = 0;
    const std::shared_ptr<const base::StackFrames>* frames = nullptr;
    RareValues* rare = nullptr;
  };
  // Queues the send that `build(Outgoing&)` makes in the outbox's slot;
  // waits while the outbox is full (and then builds nothing once the
  // machine's context has ended). Call with mx_ held: it is what makes the
  // hooks one producer at a time.
  template <typename Build>
  void EnqueueBuilt(Build&& build);
  void Enqueue(std::function<void()> task);
  // Queues the entry of either hook: one builder for both, so a traced
  // machine runs one copy of it. Under mx_.
  void EnqueueHook(const HookValues& hook);
  // What a hook whose message has rare parts takes of them before the
  // wait for room (the log prefix, the shown arguments). Under mx_.
  std::unique_ptr<RareValues> TakeRareValues(const HookValues& hook, machine::SemLogger& logger,
                                             bool tags_changed);
  // Builds the entry in its slot: the last transition's id and clocks, the
  // mutation's values, then the rest.
  void BuildEntry(Outgoing& send, const HookValues& hook);
  // Adds the rare parts to an entry.
  void TakeRare(Outgoing& send, const HookValues& hook);
  // Starts detaching, once: false when that was done before.
  bool DetachOnce();
  // Takes the machine's tags when they differ from those sent last; true
  // then. Under mx_.
  bool TakeTags(machine::Api& mach, uint64_t version);
  // A zero rare part to build the next send in: a spent one when there is
  // one.
  std::unique_ptr<EntryRare> NewRare();
  // Keeps a sent entry's rare part for NewRare, within kMaxSpareMsgs and
  // kMaxSpareMsgRoom.
  void Recycle(std::unique_ptr<EntryRare> rare);
  // The entry's rare part, made on first use.
  EntryRare& Rare(Outgoing& send);
  // Takes `id` into the entry, in place when it fits.
  void TakeId(Outgoing& send, std::string_view id);
  // Keeps `id` as the last transition's, and takes it into an entry. Under mx_.
  void KeepLastTx(std::string_view id);
  void TakeLastTx(Outgoing& send);
  // Takes a type, queue length or counter too wide for the entry's room
  // into its rare part.
  void TakeWide(Outgoing& send, int64_t type, int64_t queue);
  // The entry's pointer to `frames`, which held_frames_ holds from now on;
  // frames it lets go for them go to `send`. Under mx_.
  void HoldFrames(const std::shared_ptr<const base::StackFrames>& frames, Outgoing& send);
  // HoldFrames for frames not held yet.
  void HoldNewFrames(const std::shared_ptr<const base::StackFrames>& frames, Outgoing& send);
  // Sends the message of one hook's entry. Sender task only.
  void SendEntry(Outgoing& send);
  // The send task of one transaction message.
  void SendTx(const DbgMsgTx& msg);
  // Keeps `err` as the latest failure.
  void KeepErr(base::Error err);
  // Counts a failed send and keeps its error.
  void SendFailed(base::Error err);
  // The text of a queued mutation's stack. Sender task only.
  const std::string& StackTraceText(const base::StackFrames& frames);
  // Drops the text kept for `frames`, which are about to go. Sender task only.
  void ForgetStackText(const base::StackFrames* frames);
  void Run(base::Context ctx);

  std::weak_ptr<machine::Api> mach_;
  const std::string mach_id_;  // a machine's id never changes
  base::Context ctx_;          // the machine's, taken once
  // Queued mutations carry their caller's stack unless SM_DBG_NO_TRACE was
  // set when the tracer was made, and without every occurrence of
  // SM_TRACE_FILTER as it was then (read once: a lookup for each send
  // costs the sender a lock and a walk of the environment).
  bool trace_stacks_ = true;
  std::string stack_filter_;  // set before the sender task starts
  // Pushed only under mx_ (Enqueue), popped only by the sender task. Never
  // closed, so every entry built is published, then sent or destroyed with
  // the tracer: the frames an entry lets go (EntryRare::released_frames)
  // stay held until the entries before it are done.
  base::SingleProducerQueue<Outgoing> outbox_{kOutboxCapacity, kOutboxResumeAt};
  std::mutex spare_mx_;
  std::vector<std::unique_ptr<EntryRare>> spare_;  // guarded by spare_mx_
  // The message the sender makes from an entry without rare parts.
  DbgMsgTx made_;
  // Written by the sender task, closed by the dispose task.
  base::SharedCell<DbgClient> client_;
  // What a send without a connection fails with: the dial's cause, made
  // once by the connect task. Sender task only.
  base::Error no_conn_err_;
  std::atomic<int32_t> err_count_{0};  // the sender writes, hooks read
  // Written by the sender task on a failure, read by anyone; a leaf lock.
  mutable std::mutex last_err_mx_;
  base::Error last_err_;  // guarded by last_err_mx_
  std::atomic<bool> exited_{false};
  // Counted for Idle: done by the sender after each send. It opens the
  // sender's lines, apart from what the hooks write.
  alignas(64) std::atomic<uint64_t> sends_done_{0};
  // The stack texts made last, for the frames they were made of (shared
  // per call chain, so a machine queued to from a few places looks each
  // chain up once; held until ForgetStackText). Sender task only.
  struct StackText {
    const base::StackFrames* frames = nullptr;
    std::string text;
  };
  std::array<StackText, kKeptStackTexts> stack_texts_;
  size_t next_stack_text_ = 0;  // the one replaced next

  // What the hooks write, on lines the sender does not write. Taken by
  // both hooks of every traced transition, rarely by two at once.
  alignas(64) base::LeanMutex mx_;
  // Counted for Idle: queued under mx_ (so written by one hook at a time).
  std::atomic<uint64_t> sends_queued_{0};
  // The frames queued entries point at, one per call chain, so that a
  // chain queued from again costs no count the sender also writes. Guarded
  // by mx_, as is the index of the one replaced next.
  std::array<std::shared_ptr<const base::StackFrames>, kKeptStackTexts> held_frames_;
  size_t next_held_frames_ = 0;
  // The last transition's id, which a queued mutation's id starts with: in
  // place when it fits, as an entry holds it, else in last_tx_long_.
  std::array<char, kInlineIdChars> last_tx_{};  // guarded by mx_
  uint8_t last_tx_size_ = 0;                    // guarded by mx_
  std::string last_tx_long_;                    // guarded by mx_
  int64_t queued_ = 0;                          // guarded by mx_
  // The machine's clocks after the last transition (or at the schema's
  // change); kept as an entry holds them, so a copy is a few words.
  base::SmallList<uint64_t, kInlineTicks> last_mtime_;  // guarded by mx_
  std::vector<std::string> tags_;                       // guarded by mx_
  // The machine's TagsVersion when tags_ was last compared; none before.
  std::optional<uint64_t> tags_version_;  // guarded by mx_
};

// Binds a feed tracer to `mach` for `addr` (kDefaultDbgAddr when empty)
// unless one is bound for that address, and connects it.
base::Error TransitionsToDbg(const std::shared_ptr<machine::Api>& mach, std::string addr,
                             std::optional<bool> websocket = std::nullopt);

// The log entries without the machine-id prefix of each line. A line
// shorter than the prefix is kept as it is; a missing entry is left out.
std::vector<DbgLogEntry> RemoveLogPrefix(
    machine::Api& mach, const std::vector<std::shared_ptr<machine::LogEntry>>& entries);
// The same into `out`, which is emptied first and keeps its room.
void RemoveLogPrefixInto(machine::Api& mach,
                         const std::vector<std::shared_ptr<machine::LogEntry>>& entries,
                         std::vector<DbgLogEntry>& out);
// The prefix a machine's log lines carry, as its settings are at the call.
struct LogPrefix {
  bool strip = false;  // the lines carry it (the logger shows the id)
  size_t size = 0;
};
LogPrefix LogPrefixOf(machine::Api& mach);
// The same from the machine's logger and its id.
LogPrefix LogPrefixOf(machine::SemLogger& logger, std::string_view mach_id);
// RemoveLogPrefixInto with a prefix read earlier.
void RemoveLogPrefixInto(LogPrefix prefix,
                         const std::vector<std::shared_ptr<machine::LogEntry>>& entries,
                         std::vector<DbgLogEntry>& out);

// Sets `msg` to the zero message; its texts and lists keep their room, for
// the next message built in it.
void ResetForReuse(DbgMsgTx& msg);

// Installs TransitionsToDbg as the process's debugger feed (helpers/debug.h).
void InstallDebugFeed();

}  // namespace morvex::telemetry::dbg
